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
  // Sorting (parent, index) pairs packed in one number keeps model order among siblings.
  std::vector<std::uint64_t> keys(m_arrMftEntries.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    keys[i] = (std::uint64_t{m_arrMftEntries[i].parentNo} << 32) | i;
  std::sort(keys.begin(), keys.end());
  m_byParent.resize(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) m_byParent[i] = static_cast<std::uint32_t>(keys[i]);
  m_byParent.shrink_to_fit();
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
  return sizeof(*this) + m_arrMftEntries.capacity() * sizeof(_tagMFTDir) + m_strNames.capacity() +
         m_residentBytes.capacity() + m_runs.capacity() * sizeof(_tagClusterList) +
         m_byParent.capacity() * sizeof(std::uint32_t);
}

}  // namespace fernquill
