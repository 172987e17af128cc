#include "deep/deep_scan.h"

#include <algorithm>

namespace fernquill {

ScanError RunDeepScan(const VolumeSource& source, const Engine* current, const ScanControl& ctl,
                      DeepScanResult* out) {
  *out = {};
  std::unique_ptr<Volume> vol = OpenVolume(source);
  if (!vol) return ScanError::kReadBoot;

  std::vector<std::unique_ptr<TraceSearch>> searches;
  searches.push_back(MakeNtfsTraceSearch());
  searches.push_back(MakeFatTraceSearch());
  searches.push_back(MakeExfatTraceSearch());
  Carver carver(0, 512);
  std::vector<SweepConsumer*> consumers;
  for (auto& s : searches) consumers.push_back(s.get());
  consumers.push_back(&carver.HeaderScan());

  // The pass is the long part; putting traces together and carving read only what they found.
  out->sweep = Sweep(*vol, 0, UINT64_MAX, consumers, ctl);

  std::vector<ByteRange> listed;
  if (current) current->ClaimedRanges(&listed);
  const ScanControl quiet{ctl.stop, {}};
  for (auto& s : searches) {
    for (FoundVolume& f : s->Solve(source, listed, quiet)) out->volumes.push_back(std::move(f));
  }
  std::sort(out->volumes.begin(), out->volumes.end(),
            [](const FoundVolume& a, const FoundVolume& b) { return a.start < b.start; });

  std::vector<ByteRange> claimed = listed;
  for (const FoundVolume& f : out->volumes) claimed.insert(claimed.end(), f.claimed.begin(), f.claimed.end());
  out->carved = carver.Carve(*vol, std::move(claimed), quiet);
  return out->sweep.stopped || ctl.stopped() ? ScanError::kStopped : ScanError::kOk;
}

}  // namespace fernquill
