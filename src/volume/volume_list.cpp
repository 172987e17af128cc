#include "volume/volume_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <blkid/blkid.h>

#include "volume/partitions.h"
#include <fcntl.h>
#include <unistd.h>

namespace fernquill {
namespace {

std::string ReadFirstLine(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

// udev keeps "E:KEY=VALUE" lines per device in /run/udev/data/b<major>:<minor>.
void KindFromUdev(const std::string& devnum, std::string* type, std::string* version,
                  std::string* label) {
  std::ifstream in("/run/udev/data/b" + devnum);
  std::string line;
  while (std::getline(in, line)) {
    auto take = [&](const char* key, std::string* out) {
      std::string k = std::string("E:") + key + "=";
      if (line.rfind(k, 0) == 0) *out = line.substr(k.size());
    };
    take("ID_FS_TYPE", type);
    take("ID_FS_VERSION", version);
    take("ID_FS_LABEL", label);
  }
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// Whether the kernel maps partitions of this disk (sysfs lists them as subfolders).
bool HasKernelPartitions(const std::filesystem::path& sys) {
  std::error_code ec;
  for (const auto& d : std::filesystem::directory_iterator(sys, ec))
    if (std::filesystem::exists(d.path() / "partition", ec)) return true;
  return false;
}

}  // namespace

std::string DeviceModel(const std::string& device) {
  namespace fs = std::filesystem;
  if (device.rfind("/dev/", 0) != 0) return {};
  std::error_code ec;
  fs::path sys = fs::path("/sys/class/block") / device.substr(5);
  if (!fs::exists(sys, ec)) return {};
  // A partition's sysfs folder sits inside its disk's.
  if (fs::exists(sys / "partition", ec)) sys = fs::canonical(sys, ec).parent_path();
  std::string vendor, model;
  std::getline(std::ifstream(sys / "device" / "vendor"), vendor);
  std::getline(std::ifstream(sys / "device" / "model"), model);
  vendor = Trim(vendor);
  model = Trim(model);
  if (vendor.empty() && model.empty()) {
    // A loop device is known by the image behind it.
    std::string backing;
    std::getline(std::ifstream(sys / "loop" / "backing_file"), backing);
    return fs::path(Trim(backing)).filename().string();
  }
  if (vendor.empty() || vendor == "ATA" || model.rfind(vendor, 0) == 0) return model;
  return model.empty() ? vendor : vendor + " " + model;
}

std::string KindFromBlkid(const std::string& type, const std::string& version) {
  if (type == "ntfs") return kKindNtfs;
  if (type == "exfat") return kKindExfat;
  if (type == "vfat" || type == "msdos") {
    if (version == "FAT32") return kKindFat32;
    return kKindFat;  // FAT12 and FAT16; msdos carries no version
  }
  return {};
}

std::string ProbeFsKind(const std::string& path, std::string* label, std::uint64_t offset, std::uint64_t length) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string kind;
  if (blkid_probe pr = blkid_new_probe()) {
    if (blkid_probe_set_device(pr, fd, static_cast<blkid_loff_t>(offset), static_cast<blkid_loff_t>(length)) == 0) {
      blkid_probe_enable_superblocks(pr, 1);
      blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION |
                                                BLKID_SUBLKS_LABEL | BLKID_SUBLKS_SECTYPE);
      blkid_probe_enable_partitions(pr, 0);
      auto take = [&] {
        const char* type = nullptr;
        const char* version = nullptr;
        const char* lab = nullptr;
        blkid_probe_lookup_value(pr, "TYPE", &type, nullptr);
        blkid_probe_lookup_value(pr, "VERSION", &version, nullptr);
        kind = KindFromBlkid(type ? type : "", version ? version : "");
        if (!kind.empty() && label && blkid_probe_lookup_value(pr, "LABEL", &lab, nullptr) == 0) *label = lab;
      };
      const int rc = blkid_do_safeprobe(pr);
      if (rc == 0) take();
      if (kind.empty() && (rc == 0 || rc == -2)) {
        // Two signatures (ambivalent), or another one that blkid puts first (a RAID member's):
        // walk them one by one and keep the first of our kinds.
        blkid_reset_probe(pr);
        while (kind.empty() && blkid_do_probe(pr) == 0) take();
      }
    }
    blkid_free_probe(pr);
  }
  ::close(fd);
  return kind;
}

std::vector<VolumeEntry> ListVolumes(bool* ok, const std::string& sys_block) {
  namespace fs = std::filesystem;
  std::vector<VolumeEntry> out;
  std::error_code ec;
  fs::directory_iterator devices(sys_block, ec);
  if (ok) *ok = !ec;
  for (const auto& dirent : devices) {
    const std::string name = dirent.path().filename().string();
    const fs::path sys = dirent.path();
    std::uint64_t sectors = 0;
    try {
      sectors = std::stoull(ReadFirstLine(sys / "size"));
    } catch (...) {
      continue;
    }
    if (sectors == 0) continue;  // empty loop devices, card readers without a card
    VolumeEntry e;
    e.path = "/dev/" + name;
    e.size = sectors * 512;  // sysfs counts 512-byte units whatever the sector size
    e.kind = ProbeFsKind(e.path, &e.label);
    if (!e.kind.empty()) {
      e.readable = true;
    } else if (::access(e.path.c_str(), R_OK) != 0) {
      std::string type, version;
      KindFromUdev(ReadFirstLine(sys / "dev"), &type, &version, &e.label);
      e.kind = KindFromBlkid(type, version);
    }
    e.model = DeviceModel(e.path);
    if (e.kind.empty() && e.readable == false && ::access(e.path.c_str(), R_OK) == 0 &&
        !fs::exists(sys / "partition", ec) && !HasKernelPartitions(sys)) {
      // A whole disk whose partitions the kernel does not map (a loop device set up without
      // partition scanning): its partitions are listed as "/dev/loop0@N".
      PartitionTable table;
      if (ReadPartitionTable(VolumeSource(e.path), &table) == PartitionReadError::kOk) {
        for (const auto& p : table.parts) {
          if (p.container || p.problem != PartitionProblem::kNone) continue;
          VolumeEntry pe;
          pe.path = e.path + "@" + std::to_string(p.number);
          pe.partition = p.number;
          pe.size = p.length;
          pe.model = e.model;
          pe.kind = ProbeFsKind(e.path, &pe.label, p.offset, p.length);
          pe.readable = true;
          if (!pe.kind.empty()) out.push_back(std::move(pe));
        }
      }
    }
    if (!e.kind.empty()) out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(),
            [](const VolumeEntry& a, const VolumeEntry& b) { return a.path < b.path; });
  return out;
}

}  // namespace fernquill
