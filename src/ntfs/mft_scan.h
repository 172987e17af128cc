// The MFT scan: reads the whole Master File Table run by run and decodes every FILE record
// into the directory model.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "ntfs/boot.h"
#include "ntfs/mft_model.h"
#include "util/work.h"
#include "volume/volume.h"

namespace fernquill {

// Rebuilds *model from the volume. Reads the MFT's own record (opening the volume for that),
// decodes its $DATA runs, then reads the MFT with one handle in large chunks. Progress is in
// MFT clusters, reported per chunk; ctl.stop is checked between chunks. kStopped keeps what was
// decoded. Early failures leave the model empty and name the step that failed.
ScanError ScanMft(const std::string& strDrive, const _tagNtfsBoot& boot, const ScanControl& ctl,
                  CMftModel* model);
// The same on an open volume, which also serves the read of the MFT's own record.
ScanError ScanMft(Volume& vol, const _tagNtfsBoot& boot, const ScanControl& ctl, CMftModel* model);

// The same over MFT runs the caller found (an old MFT whose own record is gone, pieced together
// from its records wherever they lie): runs are clusters of vol, holes where nothing was found.
ScanError ScanMftRuns(Volume& vol, const _tagNtfsBoot& boot, const std::vector<_tagClusterList>& runs,
                      const ScanControl& ctl, CMftModel* model);

// One record's steps: decodes it (fixing its update sequence in place) and appends an entry
// when it is a file or directory record with a name. False when it was dropped.
bool AddMftRecord(std::span<std::byte> record, const _tagNtfsBoot& boot, CMftModel* model);

}  // namespace fernquill
