// The volume label of a FAT volume: the short entry of the root directory with attribute bit
// 0x08 (and not the long-name value 0x0F), its 11 name bytes (code page 936, padded with
// blanks; a first byte 0xE5 stored as 0x05). That is the label Windows writes and shows. The
// boot sector keeps a copy from when the volume was formatted (after the extended boot
// signature), which Windows neither reads nor updates when the label changes: it is passed over.
#pragma once

#include <string>

#include "fat/fat_boot.h"

namespace fernquill {

class Volume;

// The label, UTF-8; empty when the root holds none before its end entry (or "NO NAME"), or
// cannot be read. Read through the checked geometry; FAT32: along the root's chain, no further
// than a directory can reach.
std::string FatRootLabel(Volume& vol, const FatGeometry& g);

}  // namespace fernquill
