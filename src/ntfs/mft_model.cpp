#include "ntfs/mft_model.h"

#include <algorithm>

namespace fernquill {

void CMftModel::Clear() {
  m_arrMftEntries.clear();
  m_strNames.clear();
  m_residentBytes.clear();
  m_runs.clear();
  m_byParent.clear();
  m_stats = {};
}

void CMftModel::BuildParentIndex() {
  const std::size_t n = m_arrMftEntries.size();
  m_byParent.assign(n, 0);
  std::uint32_t maxParent = 0;
  for (const auto& e : m_arrMftEntries) maxParent = std::max(maxParent, e.parentNo);
  if (maxParent <= 4 * n + 64) {
    // Parents are record numbers, so a counting sort fits; it keeps model order among siblings.
    std::vector<std::uint32_t> start(std::size_t{maxParent} + 2, 0);
    for (const auto& e : m_arrMftEntries) ++start[e.parentNo + 1];
    for (std::size_t p = 1; p < start.size(); ++p) start[p] += start[p - 1];
    for (std::size_t i = 0; i < n; ++i) m_byParent[start[m_arrMftEntries[i].parentNo]++] = static_cast<std::uint32_t>(i);
    return;
  }
  // Damaged parents far beyond the MFT: sort (parent, index) pairs packed in one number.
  std::vector<std::uint64_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = (std::uint64_t{m_arrMftEntries[i].parentNo} << 32) | i;
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 0; i < n; ++i) m_byParent[i] = static_cast<std::uint32_t>(keys[i]);
}

std::span<const std::uint32_t> CMftModel::Children(std::uint32_t parentNo) const {
  auto parentOf = [this](std::uint32_t idx) { return m_arrMftEntries[idx].parentNo; };
  auto lo = std::partition_point(m_byParent.begin(), m_byParent.end(),
                                 [&](std::uint32_t i) { return parentOf(i) < parentNo; });
  auto hi = std::partition_point(lo, m_byParent.end(),
                                 [&](std::uint32_t i) { return parentOf(i) == parentNo; });
  return {m_byParent.data() + (lo - m_byParent.begin()), static_cast<std::size_t>(hi - lo)};
}

std::size_t CMftModel::MemoryBytes() const {
  return sizeof(*this) + m_arrMftEntries.size() * sizeof(_tagMFTDir) + m_strNames.size() +
         m_residentBytes.size() + m_runs.size() * sizeof(_tagClusterList) +
         m_byParent.size() * sizeof(std::uint32_t);
}

}  // namespace fernquill
