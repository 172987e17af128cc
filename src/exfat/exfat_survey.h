// What decides how much of a deleted stream is still its own.
//
// Before the whole volume has been walked, only the allocation bitmap speaks: a cluster set in
// it belongs to something in use now. The walk adds the claims of the deleted entries on each
// other: a cluster that two deleted entries read belongs to the newer of them (by last-write
// time, to the 10 ms), and to neither when they are equally new.
//
// Those claims are firm: the clusters of a NoFatChain run, of a chain still in the FAT, of a
// deleted directory. A deleted file whose chain is gone claims softly the free clusters from
// its first one on that nothing claims firmly, as many in a row as it needs; the copy of
// such a file then passes over what others claim (firmly, or softly from their own first
// cluster), where a writer filling free space in order would have put those others.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "exfat/exfat_copy.h"

namespace fernquill {

enum class ExfatVerdict : std::uint8_t { kIntact, kPartial, kOverwritten, kUnknown };

// A deleted entry's time for the claims: date << 24 | time << 8 | 10 ms (0: unknown).
inline std::uint64_t ExfatStamp(std::uint32_t modified, std::uint8_t tens) {
  return static_cast<std::uint64_t>(modified) << 8 | tens;
}

class ExfatClaims {
 public:
  void Add(const ExfatPlan& plan, std::uint64_t stamp);
  // Whether another deleted entry as new or newer also claims cluster c, for an entry of stamp
  // that claimed c itself.
  bool Taken(std::uint32_t c, std::uint64_t stamp) const;
  bool empty() const { return claims_.empty(); }
  bool Firm(std::uint32_t c) const { return claims_.count(c) != 0; }
  // The soft claim of a file whose chain is gone (after every firm claim is in).
  void AddSoft(std::uint32_t first, std::uint64_t clusters, const AllocationBitmap& bitmap);
  // Whether the copy of a file whose chain is gone, starting at first, passes over c.
  bool Blocks(std::uint32_t c, std::uint32_t first) const {
    if (Firm(c)) return true;
    auto it = soft_.find(c);
    return it != soft_.end() && it->second != first;
  }

 private:
  struct Claim {
    std::uint64_t stamp = 0;  // the newest claimer's
    std::uint32_t newest = 0;  // claimers with that stamp
  };
  std::unordered_map<std::uint32_t, Claim> claims_;
  std::unordered_map<std::uint32_t, std::uint32_t> soft_;  // cluster → first cluster of its claimer
};

// The verdict on a deleted stream's plan: no clusters needed → intact; its chain gone → already
// overwritten when its first cluster is in use, else unknown; otherwise by the clusters in use
// (bitmap) or taken by newer deleted entries (claims, may be null): none → intact, all →
// overwritten, some (or a plan that falls short) → partial.
ExfatVerdict JudgeExfatPlan(const ExfatPlan& plan, std::uint64_t read_bytes, const AllocationBitmap& bitmap,
                            const ExfatClaims* claims, std::uint64_t stamp);

}  // namespace fernquill
