// An NTFS volume found by its traces (a deep scan): the engine of a volume reads it through a
// geometry and an MFT put together from what was found, and judges its files by what the volume
// as it stands uses now.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "ntfs/boot.h"
#include "ntfs/data_runs.h"

namespace fernquill {

// A folder as its parent's index names it (an INDX block found), for a folder whose own FILE
// record is gone.
struct FoundFolderName {
  std::uint32_t recordNo = 0;
  std::uint32_t parentNo = 0;
  std::string name;
};

struct FoundNtfsLayout {
  _tagNtfsBoot boot;  // as found, or inferred: cluster and record size, clusters, MFT start
  // The MFT's runs, pieced together from where its records were found (holes where none
  // were); empty: read from the MFT's own record at boot.mftLcn, as an ordinary load does.
  std::vector<_tagClusterList> mftRuns;
  // A bit per cluster of the found volume (bit k of byte k / 8) that the file system as it
  // stands now uses: a file reading any of those is not intact.
  std::vector<std::uint8_t> inUse;
  // Folders named by index blocks: one whose record is not found but whose files are comes back
  // as a (deleted) folder of that name, so they keep their path.
  std::vector<FoundFolderName> folderNames;
};

// window: the source cut to the found volume. Every file, deleted or not, gets a
// recoverability; ClaimedRanges gives the MFT and every file's runs. Load before listing.
std::unique_ptr<Engine> MakeFoundNtfsEngine(const VolumeSource& window, FoundNtfsLayout layout);

}  // namespace fernquill
