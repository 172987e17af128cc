// The volume label of a FAT volume. Two places keep one:
//   the root directory: a short entry with attribute bit 0x08 (and not the long-name value
//     0x0F), its 11 name bytes the label; what Windows writes and reads
//   the boot sector: 11 bytes after the extended boot signature 0x29 (FAT12/16: signature at
//     0x26, label at 0x2B; FAT32: 0x42, 0x47); formatters write it too, Windows leaves it
//     as it was made
// "NO NAME" in either means none. Labels are code page 936 bytes, padded with blanks.
#pragma once

#include <string>

#include "fat/fat_boot.h"

namespace fernquill {

class Volume;

// The label in the root directory, read through the checked geometry (FAT32: along the root's
// chain, no further than a directory can reach). Empty when it has none or cannot be read.
std::string FatRootLabel(Volume& vol, const FatGeometry& g);

// The label the boot sector keeps; empty when it keeps none.
std::string FatBootLabel(BootSector boot, bool fat32);

}  // namespace fernquill
