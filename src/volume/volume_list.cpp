#include "volume/volume_list.h"

namespace fernquill {

std::string KindFromBlkid(const std::string& type, const std::string& version) {
  if (type == "ntfs") return kKindNtfs;
  if (type == "exfat") return kKindExfat;
  if (type == "vfat" || type == "msdos") {
    if (version == "FAT32") return kKindFat32;
    return kKindFat;  // FAT12 and FAT16; msdos carries no version
  }
  return {};
}

}  // namespace fernquill
