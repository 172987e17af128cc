// Where the MFT lies: the runs of record 0's $DATA, and of the extension records its
// $ATTRIBUTE_LIST names when the MFT is fragmented past what one record maps.
#include "ntfs/mft_runs.h"

#include <algorithm>

#include "ntfs/file_record.h"
#include "ntfs/mft_model.h"

namespace fernquill {
namespace {

// The $DATA extents of the MFT that record 0's $ATTRIBUTE_LIST places in other records: the
// list's value, resident or in clusters of its own (read whole, within a bound).
bool MftAttributeList(Volume& vol, const _tagNtfsBoot& boot, ByteSpan attr, std::vector<std::byte>* out) {
  ByteSpan value;
  if (ResidentValue(attr, &value)) {
    out->assign(value.begin(), value.end());
    return true;
  }
  ByteReader r(attr);
  if (r.u8at(0x08).value_or(0) != 1) return false;
  const std::uint64_t size = r.u64at(0x30).value_or(0);
  const auto pairsAt = r.u16at(0x20);
  if (size == 0 || size > (std::uint64_t{1} << 24) || !pairsAt || *pairsAt >= attr.size()) return false;
  std::vector<_tagClusterList> runs;
  if (!ParseDataRuns(attr.subspan(*pairsAt), runs) || !RunsFitVolume(runs, boot.totalClusters)) return false;
  out->clear();
  for (const _tagClusterList& run : runs) {
    if (out->size() >= size) break;
    if (run.sparse) return false;
    const std::uint64_t bytes = std::min<std::uint64_t>(run.clusterCount * boot.clusterSize, size - out->size());
    const std::size_t at = out->size();
    out->resize(at + static_cast<std::size_t>(bytes));
    if (!ReadExact(vol, static_cast<std::uint64_t>(run.startLcn) * boot.clusterSize,
                   std::span(*out).subspan(at)))
      return false;
  }
  return out->size() >= size;
}

// Follows record 0's $ATTRIBUTE_LIST: the unnamed $DATA extents it names in other records, in
// VCN order, each read through the runs known so far and appended where the one before ended.
// A list that cannot be read, or an extent that is missing or does not fit, ends the MFT there.
void FollowMftExtents(Volume& vol, const _tagNtfsBoot& boot, ByteSpan listAttr, std::vector<_tagClusterList>* runs) {
  std::vector<std::byte> list;
  if (!MftAttributeList(vol, boot, listAttr, &list)) return;
  struct Extent {
    std::uint64_t vcn;
    std::uint64_t record;
  };
  std::vector<Extent> extents;
  ByteReader r{ByteSpan(list)};
  for (std::size_t p = 0; p + 0x1A <= list.size();) {
    const std::uint32_t type = r.u32at(p).value_or(0);
    const std::uint16_t length = r.u16at(p + 4).value_or(0);
    if (length < 0x1A || length > list.size() - p) break;
    const std::uint64_t record = r.u64at(p + 0x10).value_or(0) & 0xFFFFFFFFFFFFull;
    if (type == kAttrData && r.u8at(p + 6).value_or(1) == 0 && record != 0)
      extents.push_back({r.u64at(p + 8).value_or(0), record});
    p += length;
  }
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.vcn < b.vcn; });
  std::uint64_t next = 0;
  for (const _tagClusterList& run : *runs) next += run.clusterCount;
  std::vector<std::byte> bytes(boot.fileRecordSize);
  std::vector<_tagClusterList> more;
  CMftRecord rec;
  _tagMftData d;
  for (const Extent& x : extents) {
    if (x.vcn < next) continue;  // already mapped
    if (x.vcn > next) return;    // a gap: what follows cannot be placed
    if (ReadSlot(vol, boot, *runs, x.record, bytes) != ResidentRead::kOk) return;
    rec.Clear();
    if (!ParseFileRecord(bytes, &rec) || (rec.GetBaseReference() & 0xFFFFFFFFFFFFull) != 0) return;
    d = _tagMftData();
    if (!DataInfoOf(rec.GetDataAttribute(), &d) || d.isResident || !d.runsOk || d.lowestVcn != next) return;
    more.assign(d.clusters.begin(), d.clusters.end());
    if (more.empty() || !RunsFitVolume(more, boot.totalClusters)) return;
    for (const _tagClusterList& run : more) next += run.clusterCount;
    runs->insert(runs->end(), more.begin(), more.end());
  }
}

}  // namespace

ScanError MftRuns(Volume& vol, std::span<std::byte> rec0, const _tagNtfsBoot& boot,
                  std::vector<_tagClusterList>* runs, bool* resident) {
  CMftRecord mft;
  if (!ParseFileRecord(rec0, &mft)) return ScanError::kParseMft;
  if (mft.GetAttribute(kAttrData).empty()) return ScanError::kAttr80;
  bool isResident = false;
  if (mft.IsDataResident(&isResident) && isResident) {
    *resident = true;
    return ScanError::kOk;
  }
  ByteSpan pairs = mft.GetDataRuns();
  if (pairs.empty()) return ScanError::kRunListEmpty;
  if (!ParseDataRuns(pairs, *runs) || !RunsFitVolume(*runs, boot.totalClusters))
    return ScanError::kParseRunList;
  if (runs->empty()) return ScanError::kRunListEmpty;
  const ByteSpan list = mft.GetAttribute(kAttrAttributeList);
  if (!list.empty()) FollowMftExtents(vol, boot, list, runs);
  return ScanError::kOk;
}

}  // namespace fernquill
