#include "deep/deep_scan.h"

#include <algorithm>
#include <array>

#include "deep/fat_traces.h"
#include "exfat/exfat_boot.h"
#include "ntfs/boot.h"

namespace fernquill {

namespace {

// The clusters of the volume as it stands, by its boot sector; none when it describes none.
std::vector<ClusterGrid> CurrentGrid(Volume& vol) {
  std::array<std::byte, 512> boot{};
  if (!ReadExact(vol, 0, boot)) return {};
  ExfatGeometry exfat;
  if (ParseExfatBoot(boot, vol.Size(), &exfat))
    return {{std::uint64_t{exfat.heapOffset} << exfat.sectorShift, exfat.clusterBytes()}};
  _tagNtfsBoot ntfs;
  if (ParseNtfsBoot(boot, &ntfs) && ntfs.clusterSize != 0) return {{0, ntfs.clusterSize}};
  FatBootTrace fat;
  if (LooksLikeFatBoot(boot, &fat))
    return {{std::uint64_t{fat.geo.dataStart} * fat.geo.bytesPerSector, fat.geo.clusterBytes()}};
  return {};
}

}  // namespace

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
  // Files begin at clusters of the volume as it stands or of one found; with neither known,
  // at any sector.
  std::vector<ClusterGrid> grids = CurrentGrid(*vol);
  for (const FoundVolume& f : out->volumes) {
    claimed.insert(claimed.end(), f.claimed.begin(), f.claimed.end());
    if (f.cluster_size != 0) grids.push_back({f.cluster_base, f.cluster_size});
  }
  out->carved = carver.Carve(*vol, std::move(claimed), quiet, grids);
  return out->sweep.stopped || ctl.stopped() ? ScanError::kStopped : ScanError::kOk;
}

}  // namespace fernquill
