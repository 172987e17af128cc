#include "ntfs/mft_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "volume/platform/platform.h"

namespace fernquill {

void CMftModel::Clear() {
  m_arrMftEntries.clear();
  m_strNames.clear();
  m_runs.clear();
  m_mftRuns.clear();
  m_initialized.clear();
  m_orphans.clear();
  m_byParent.clear();
  m_stats = {};
  m_lateRows = false;
}

void* AllocatePool(std::size_t bytes) { return platform::AllocatePoolBlock(bytes); }

void FreePool(void* p) noexcept { platform::FreePoolBlock(p); }

void CMftModel::BuildParentIndex() {
  const std::size_t n = m_arrMftEntries.size();
  // The parents side by side for the passes that only need them (the entries are 56 bytes
  // apiece); freed before the index is allocated, so that the two are never held at once.
  PoolVector<std::uint32_t> parents(n);
  std::uint32_t maxParent = 0;
  for (std::size_t i = 0; i < n; ++i) {
    parents[i] = m_arrMftEntries[i].parentNo;
    maxParent = std::max(maxParent, parents[i]);
  }
  if (maxParent <= 4 * n + 64) {
    // Parents are record numbers, so a counting sort fits; it keeps model order among siblings.
    PoolVector<std::uint32_t> start(std::size_t{maxParent} + 2, 0);
    for (std::uint32_t p : parents) ++start[p + 1];
    PoolVector<std::uint32_t>().swap(parents);
    for (std::size_t p = 1; p < start.size(); ++p) start[p] += start[p - 1];
    m_byParent.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) m_byParent[start[m_arrMftEntries[i].parentNo]++] = static_cast<std::uint32_t>(i);
    PutLateRowsBack();
    return;
  }
  // Damaged parents far beyond the MFT: sort (parent, index) pairs packed in one number.
  std::vector<std::uint64_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = (std::uint64_t{parents[i]} << 32) | i;
  PoolVector<std::uint32_t>().swap(parents);
  std::sort(keys.begin(), keys.end());
  m_byParent.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) m_byParent[i] = static_cast<std::uint32_t>(keys[i]);
  PutLateRowsBack();
}

void CMftModel::PutLateRowsBack() {
  if (!m_lateRows) return;
  // Rows appended after the scan went to the end of their parent's siblings; a stable sort by
  // record number puts each beside its file's other rows, and leaves the rest in model order.
  auto byRecord = [this](std::uint32_t a, std::uint32_t b) {
    return m_arrMftEntries[a].recordNo < m_arrMftEntries[b].recordNo;
  };
  for (std::size_t lo = 0; lo < m_byParent.size();) {
    const std::uint32_t parent = m_arrMftEntries[m_byParent[lo]].parentNo;
    std::size_t hi = lo + 1;
    while (hi < m_byParent.size() && m_arrMftEntries[m_byParent[hi]].parentNo == parent) ++hi;
    if (!std::is_sorted(m_byParent.begin() + lo, m_byParent.begin() + hi, byRecord))
      std::stable_sort(m_byParent.begin() + lo, m_byParent.begin() + hi, byRecord);
    lo = hi;
  }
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
         (m_runs.size() + m_mftRuns.size()) * sizeof(_tagClusterList) +
         m_initialized.size() * sizeof(InitializedSize) +
         (m_byParent.size() + m_orphans.size()) * sizeof(std::uint32_t);
}

std::uint64_t CMftModel::Initialized(std::uint32_t index) const {
  const _tagMFTDir& e = m_arrMftEntries[index];
  auto it = std::lower_bound(m_initialized.begin(), m_initialized.end(), index,
                             [](const InitializedSize& x, std::uint32_t i) { return x.entry < i; });
  return it != m_initialized.end() && it->entry == index ? std::min(it->bytes, e.size) : e.size;
}

bool CMftModel::IsOrphan(std::uint32_t index) const {
  return !m_orphans.empty() && std::binary_search(m_orphans.begin(), m_orphans.end(), index);
}

std::string_view CMftModel::StreamName(const _tagMFTDir& e) const {
  if (!e.isStream) return {};
  const std::string_view name = Name(e);
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(colon + 1);
}

std::uint32_t ResidentHash(ByteSpan value) {
  // Four lanes of eight bytes, each word mixed in by a multiply and a shift; four lanes so
  // that the multiplies do not wait on each other. The words' byte order does not matter as
  // long as the scan and the copy agree, so they are taken as the machine has them.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  auto mix = [](std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * kMul;
    return h ^ (h >> 29);
  };
  auto word = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, value.data() + at, 8);
    return w;
  };
  std::uint64_t lane[4] = {value.size(), 1, 2, 3};
  std::size_t i = 0;
  for (; value.size() - i >= 32; i += 32) {
    for (std::size_t k = 0; k < 4; ++k) lane[k] = mix(lane[k], word(i + 8 * k));
  }
  std::uint64_t h = mix(mix(mix(lane[0], lane[1]), lane[2]), lane[3]);
  for (; value.size() - i >= 8; i += 8) h = mix(h, word(i));
  if (i < value.size()) {
    std::uint64_t w = 0;
    std::memcpy(&w, value.data() + i, value.size() - i);
    h = mix(h, w);
  }
  h *= kMul;
  return static_cast<std::uint32_t>(h >> 32);
}

// Reads MFT slot `slot` through the MFT's runs; a record can straddle two runs when clusters
// are smaller than records.
ResidentRead ReadSlot(Volume& vol, const _tagNtfsBoot& boot, std::span<const _tagClusterList> runs,
                      std::uint64_t slot, std::span<std::byte> rec) {
  const std::uint64_t cs = boot.clusterSize, rs = rec.size();
  if (cs == 0) return ResidentRead::kChanged;
  std::uint64_t pos = slot * rs;  // stream offset of the bytes still to read; slot < 2^32
  std::size_t done = 0;
  for (const _tagClusterList& r : runs) {
    if (done == rec.size()) break;
    const std::uint64_t runBytes = r.clusterCount * cs;  // inside the volume: checked by the scan
    if (pos >= runBytes) {
      pos -= runBytes;
      continue;
    }
    if (r.sparse) return ResidentRead::kChanged;  // no record was ever read from a hole
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(runBytes - pos, rec.size() - done));
    if (!ReadExact(vol, static_cast<std::uint64_t>(r.startLcn) * cs + pos, rec.subspan(done, n)))
      return ResidentRead::kReadError;
    done += n;
    pos = 0;
  }
  return done == rec.size() ? ResidentRead::kOk : ResidentRead::kChanged;
}

ResidentRead ReadResidentData(Volume& vol, const _tagNtfsBoot& boot, const CMftModel& model,
                              const _tagMFTDir& e, std::vector<std::byte>* out) {
  if (!e.isResident || boot.fileRecordSize == 0) return ResidentRead::kChanged;
  std::vector<std::byte> bytes(boot.fileRecordSize);
  const ResidentRead read = ReadSlot(vol, boot, model.m_mftRuns, e.dataOffset, bytes);
  if (read != ResidentRead::kOk) return read;
  CMftRecord rec;
  std::uint32_t recordNo = 0;
  if (!ParseFileRecord(bytes, &rec) || !rec.GetRecordNumber(&recordNo)) return ResidentRead::kChanged;
  // The file's own record; or, for a stream, an extension record of it.
  const std::uint64_t base = rec.GetBaseReference() & 0xFFFFFFFFFFFFull;
  const bool own = recordNo == e.recordNo && base == 0;
  if (!own && !(e.isStream && base == e.recordNo)) return ResidentRead::kChanged;
  const std::uint16_t flags = rec.GetFlags();
  if (flags > 3 || ((flags & 2) != 0) != bool(e.isDirectory) || ((flags & 1) == 0) != bool(e.isDeleted))
    return ResidentRead::kChanged;
  // Decoded as the scan decoded it: a value that does not lie inside its attribute is empty. A
  // stream row's value is the named $DATA that still holds what the scan saw.
  _tagMftData data;
  if (e.isStream) {
    const std::string_view want = model.StreamName(e);
    std::string name;
    for (ByteSpan a : rec.m_arrAttributes) {
      if (AttributeTypeOf(a) != kAttrData || !AttributeNameOf(a, &name) || name != want) continue;
      if (DataInfoOf(a, &data) && data.isResident && data.size == e.size &&
          ResidentHash(data.residentData) == e.dataCount) {
        out->assign(data.residentData.begin(), data.residentData.end());
        return ResidentRead::kOk;
      }
    }
    return ResidentRead::kChanged;
  }
  if (!rec.GetDataInfo(&data) || !data.isResident || data.size != e.size ||
      ResidentHash(data.residentData) != e.dataCount)
    return ResidentRead::kChanged;
  out->assign(data.residentData.begin(), data.residentData.end());
  return ResidentRead::kOk;
}

}  // namespace fernquill
