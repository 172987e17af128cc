#include "volume/volume_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <blkid/blkid.h>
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

}  // namespace

std::string KindFromBlkid(const std::string& type, const std::string& version) {
  if (type == "ntfs") return kKindNtfs;
  if (type == "vfat" || type == "msdos") {
    if (version == "FAT32") return kKindFat32;
    return kKindFat;  // FAT12 and FAT16; msdos carries no version
  }
  return {};
}

std::string ProbeFsKind(const std::string& path, std::string* label) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string kind;
  if (blkid_probe pr = blkid_new_probe()) {
    if (blkid_probe_set_device(pr, fd, 0, 0) == 0) {
      blkid_probe_enable_superblocks(pr, 1);
      blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION |
                                                BLKID_SUBLKS_LABEL | BLKID_SUBLKS_SECTYPE);
      blkid_probe_enable_partitions(pr, 0);
      if (blkid_do_safeprobe(pr) == 0) {
        const char* type = nullptr;
        const char* version = nullptr;
        const char* lab = nullptr;
        blkid_probe_lookup_value(pr, "TYPE", &type, nullptr);
        blkid_probe_lookup_value(pr, "VERSION", &version, nullptr);
        if (blkid_probe_lookup_value(pr, "LABEL", &lab, nullptr) == 0 && label) *label = lab;
        kind = KindFromBlkid(type ? type : "", version ? version : "");
      }
    }
    blkid_free_probe(pr);
  }
  ::close(fd);
  return kind;
}

std::vector<VolumeEntry> ListVolumes() {
  namespace fs = std::filesystem;
  std::vector<VolumeEntry> out;
  std::error_code ec;
  for (const auto& dirent : fs::directory_iterator("/sys/class/block", ec)) {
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
    if (!e.kind.empty()) out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(),
            [](const VolumeEntry& a, const VolumeEntry& b) { return a.path < b.path; });
  return out;
}

}  // namespace fernquill
