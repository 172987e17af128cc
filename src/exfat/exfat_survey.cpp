/*
 * Records which clusters deleted streams claim and judges from that and the bitmap how much of a
 * plan survives. Add must have taken in every firm claim before AddSoft runs, because a soft claim
 * stops at the first firm cluster it meets.
 */
#include "exfat/exfat_survey.h"

namespace fernquill {

void ExfatClaims::Add(const ExfatPlan& plan, std::uint64_t stamp) {
  for (const ExfatRun& r : plan.runs) {
    for (std::uint32_t k = 0; k < r.count; ++k) {
      Claim& c = claims_[r.first + k];
      // A newest of 0 marks a claim just created, so even stamp 0 is counted. Stamps 5, 9, 9 leave
      // stamp 9 with newest 2, and Taken then answers true for 5 and for both 9s.
      if (c.newest == 0 || stamp > c.stamp) {
        c.stamp = stamp;
        c.newest = 1;
      } else if (stamp == c.stamp) {
        ++c.newest;
      }
    }
  }
}

void ExfatClaims::AddSoft(std::uint32_t first, std::uint64_t clusters, const AllocationBitmap& bitmap) {
  for (std::uint64_t c = first; clusters > 0; ++c, --clusters) {
    if (c > UINT32_MAX || bitmap.used(c) || Firm(static_cast<std::uint32_t>(c))) return;
    // emplace keeps an earlier soft claim on the same cluster, so where two overlap the first call
    // wins.
    soft_.emplace(static_cast<std::uint32_t>(c), first);
  }
}

bool ExfatClaims::Taken(std::uint32_t c, std::uint64_t stamp) const {
  auto it = claims_.find(c);
  if (it == claims_.end()) return false;
  return it->second.stamp > stamp || (it->second.stamp == stamp && it->second.newest > 1);
}

ExfatVerdict JudgeExfatPlan(const ExfatPlan& plan, std::uint64_t read_bytes, const AllocationBitmap& bitmap,
                            const ExfatClaims* claims, std::uint64_t stamp) {
  if (read_bytes == 0) return ExfatVerdict::kIntact;
  if (plan.runs.empty()) return ExfatVerdict::kOverwritten;
  if (!bitmap.loaded()) return ExfatVerdict::kUnknown;
  if (plan.chainGone)
    return bitmap.used(plan.runs.front().first) ? ExfatVerdict::kOverwritten : ExfatVerdict::kUnknown;
  std::uint64_t lost = 0;
  for (const ExfatRun& r : plan.runs) {
    for (std::uint32_t k = 0; k < r.count; ++k) {
      const std::uint32_t c = r.first + k;
      if (bitmap.used(c) || (claims != nullptr && claims->Taken(c, stamp))) ++lost;
    }
  }
  const std::uint64_t total = plan.clusters();
  if (lost == 0) return plan.shortfall ? ExfatVerdict::kPartial : ExfatVerdict::kIntact;
  if (lost >= total) return ExfatVerdict::kOverwritten;
  return ExfatVerdict::kPartial;
}

}  // namespace fernquill
