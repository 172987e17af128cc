// The name of an NTFS volume (its label): the value of the $VOLUME_NAME attribute (0x60, always
// resident, UTF-16LE, no terminator) of $Volume, MFT record 3.
#pragma once

#include <string>

#include "ntfs/boot.h"
#include "volume/volume.h"

namespace fernquill {

// The volume's name in UTF-8; empty when it has none, or record 3 cannot be read or decoded.
std::string ReadNtfsVolumeName(Volume& vol, const _tagNtfsBoot& boot);

}  // namespace fernquill
