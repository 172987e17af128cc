// The volume label of an exFAT volume: the label entry of the root directory.
//   0x00  1  type 0x83 (0x03 once the label is removed)
//   0x01  1  characters, at most 11
//   0x02 22  the characters, UTF-16LE
#pragma once

#include <string>

#include "exfat/exfat_boot.h"

namespace fernquill {

class Volume;

// The label, UTF-8; empty when the root holds none before its end mark, or cannot be read.
// Reads the root along its chain, no further than 2 MiB of it.
std::string ExfatRootLabel(Volume& vol, const ExfatGeometry& g);

}  // namespace fernquill
