// The deep scan: one sequential pass over a whole volume, disk or image (also one no engine
// recognises) that feeds every search for old metadata and the carver's search for file
// starts; then the traces are put together into the volumes they were, and what no file and
// no trace claims is carved. What it found is shown beside the volume as it stands
// (MakeDeepView).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "carve/carver.h"
#include "deep/trace_search.h"
#include "engine/engine.h"
#include "volume/sweep.h"

namespace fernquill {

struct DeepScanResult {
  std::vector<FoundVolume> volumes;  // in the order of where they began
  std::vector<CarvedFile> carved;
  SweepStats sweep;
};

// Runs the pass over source. current: the engine of the volume as it stands, loaded and
// surveyed (its claimed ranges are neither listed again nor carved), or null when none
// recognised it. Progress is in bytes of the pass. kStopped keeps what was found up to then.
ScanError RunDeepScan(const VolumeSource& source, const Engine* current, const ScanControl& ctl,
                      DeepScanResult* out);

// One engine showing the volume as it stands (null when no engine recognised it) with what the
// deep scan found: at its root, after the volume's own entries, one folder per volume found and
// one for the files found by their content. Each entry carries in ref.volume which of them it
// belongs to; listings and copies go to that one.
std::unique_ptr<Engine> MakeDeepView(const VolumeSource& source, std::shared_ptr<Engine> current,
                                     DeepScanResult found);

}  // namespace fernquill
