#include "disks/system_volumes.h"

#include <algorithm>
#include <unordered_set>

#include "engine/probe.h"

namespace fernquill {

std::vector<VolumeEntry> ListVolumes(bool* ok, const std::string& sys_block) {
  std::vector<VolumeEntry> out;
  std::unordered_set<std::string> volumes;  // candidates that are volumes of our kinds
  std::vector<VolumeCandidate> candidates = ListVolumeCandidates(ok, sys_block);
  // Whole disks before their partitions' candidates, so that a disk found to be a volume
  // drops them.
  std::stable_partition(candidates.begin(), candidates.end(), [](const VolumeCandidate& c) { return c.disk.empty(); });
  for (const VolumeCandidate& c : candidates) {
    if (!c.disk.empty() && volumes.count(c.disk) != 0) continue;
    VolumeEntry e;
    e.path = c.path;
    e.size = c.size;
    e.model = c.model;
    e.partition = c.partition;
    if (c.readable) {
      const VolumeProbe p = ProbeVolume(c.source);
      if (!p.readable) continue;
      e.readable = true;
      e.kind = p.kind;
      e.label = p.label;
    } else {
      e.kind = c.system_kind;
    }
    if (e.kind.empty()) continue;
    if (e.label.empty()) e.label = c.system_label;
    volumes.insert(e.path);
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), [](const VolumeEntry& a, const VolumeEntry& b) { return a.path < b.path; });
  return out;
}

}  // namespace fernquill
