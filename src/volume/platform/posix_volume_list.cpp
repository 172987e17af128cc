#include "volume/volume_list.h"

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "volume/partitions.h"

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

std::vector<VolumeCandidate> ListVolumeCandidates(bool* ok, const std::string& sys_block) {
  namespace fs = std::filesystem;
  std::vector<VolumeCandidate> out;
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
    VolumeCandidate c;
    c.path = "/dev/" + name;
    c.source = VolumeSource(c.path);
    c.size = sectors * 512;  // sysfs counts 512-byte units whatever the sector size
    c.readable = ::access(c.path.c_str(), R_OK) == 0;
    c.model = DeviceModel(c.path);
    if (!c.readable) {
      // The udev database keeps what blkid, run as root, found there.
      std::string type, version;
      KindFromUdev(ReadFirstLine(sys / "dev"), &type, &version, &c.system_label);
      c.system_kind = KindFromBlkid(type, version);
    }
    if (c.readable && !fs::exists(sys / "partition", ec) && !HasKernelPartitions(sys)) {
      // A whole disk whose partitions the kernel does not map (a loop device set up without
      // partition scanning): its partitions are candidates as "/dev/loop0@N". A disk that is
      // itself a volume has no table.
      PartitionTable table;
      if (ReadPartitionTable(c.source, &table) == PartitionReadError::kOk) {
        for (const auto& p : table.parts) {
          if (p.container || p.problem != PartitionProblem::kNone) continue;
          VolumeCandidate pc;
          pc.path = c.path + "@" + std::to_string(p.number);
          pc.source = PartitionSource(c.source, p);
          pc.disk = c.path;
          pc.partition = p.number;
          pc.size = p.length;
          pc.model = c.model;
          pc.readable = true;
          out.push_back(std::move(pc));
        }
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace fernquill
