// Where the MFT lies on the volume, from its own record.
#pragma once

#include <span>
#include <vector>

#include "ntfs/boot.h"
#include "ntfs/data_runs.h"
#include "util/work.h"
#include "volume/volume.h"

namespace fernquill {

// The MFT's runs from rec0, its record 0 as read (its update sequence is fixed in place), and
// from the extension records its $ATTRIBUTE_LIST names. *resident is set when the MFT's $DATA
// is resident: nothing to read. The ScanError names what was missing or did not decode.
ScanError MftRuns(Volume& vol, std::span<std::byte> rec0, const _tagNtfsBoot& boot,
                  std::vector<_tagClusterList>* runs, bool* resident);

}  // namespace fernquill
