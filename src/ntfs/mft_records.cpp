// Decoding FILE records into the model, record by record as the MFT streams in: each record's
// entry, its named streams and further names as rows of their own, and what an attribute-list
// file keeps in extension records, set aside for the join once the whole MFT has been read.
#include "ntfs/mft_records.h"

#include <algorithm>
#include <cstring>

#include "ntfs/mft_scan.h"

namespace fernquill {
namespace {

void ResetData(_tagMftData& d) {
  d.isResident = false;
  d.residentData = {};
  d.clusters.clear();
  d.runsOk = true;
  d.size = 0;
  d.initializedSize = 0;
  d.lowestVcn = 0;
  d.isCompressed = false;
  d.compressionUnit = 0;
}

void KeepExtent(const _tagMftData& d, ExtentPiece* p, RecordScratch& s) {
  p->hasData = true;
  p->lowestVcn = d.lowestVcn;
  p->size = d.size;
  p->initialized = d.initializedSize;
  p->compressed = d.isCompressed;
  p->unit = d.compressionUnit;
  p->runsOk = d.runsOk;
  p->runOffset = static_cast<std::uint32_t>(s.runs.size());
  p->runCount = static_cast<std::uint32_t>(d.clusters.size());
  s.runs.insert(s.runs.end(), d.clusters.begin(), d.clusters.end());
}

// A $FILE_NAME found in an extension record.
void KeepName(const _tagMftFileName& fn, ExtentPiece* p, RecordScratch& s) {
  p->nameSpace = fn.nameSpace;
  p->parentNo = fn.parentNo;
  p->parentSeq = fn.parentSeq;
  p->nameOffset = static_cast<std::uint32_t>(s.names.size());
  p->nameLength = static_cast<std::uint32_t>(fn.name.size());
  s.names += fn.name;
}

// A named $DATA: the extent as KeepExtent keeps it, or where a resident value lies.
void KeepStream(const _tagMftData& d, const std::string& name, std::uint64_t slot, ExtentPiece* p, RecordScratch& s) {
  if (d.isResident) {
    p->hasData = true;
    p->resident = true;
    p->size = d.size;
    p->initialized = d.size;
    p->slot = slot;
    p->hash = ResidentHash(d.residentData);
  } else {
    KeepExtent(d, p, s);
  }
  p->stream = true;
  p->streamOffset = static_cast<std::uint32_t>(s.names.size());
  p->streamLength = static_cast<std::uint32_t>(name.size());
  s.names += name;
}

// What an extension record holds beside the name and the unnamed extent its piece `first`
// took: each further $FILE_NAME (a name of a hard link) and each named $DATA, a piece apiece.
void KeepOtherPieces(const CMftRecord& rec, ByteSpan chosen, const ExtentPiece& first, std::uint64_t slot,
                     RecordScratch& s) {
  for (ByteSpan a : rec.m_arrAttributes) {
    const std::uint32_t type = AttributeTypeOf(a);
    ExtentPiece p;
    p.baseNo = first.baseNo;
    p.baseSeq = first.baseSeq;
    p.order = first.order;
    if (type == kAttrFileName && a.data() != chosen.data()) {
      _tagMftFileName& fn = s.otherName;
      fn.name.clear();
      if (!FileNameOf(a, &fn) || fn.name.empty()) continue;
      KeepName(fn, &p, s);
      s.pieces.push_back(p);
    } else if (type == kAttrData && AttributeNameOf(a, &s.streamName) && !s.streamName.empty()) {
      _tagMftData& d = s.streamData;
      ResetData(d);
      if (!DataInfoOf(a, &d)) continue;
      KeepStream(d, s.streamName, slot, &p, s);
      s.pieces.push_back(p);
    }
  }
}

// A record's MFT slot when it is not known (a record handed in on its own): its own number.
constexpr std::uint64_t kOwnSlot = ~std::uint64_t{0};

// Fills entry e (at index) with data d: runs into the pool, or where a resident value lies.
[[gnu::always_inline]] inline void SetData(_tagMFTDir& e, std::uint32_t index, const _tagMftData& d, std::uint64_t slot,
             const _tagNtfsBoot& boot, CMftModel* model) {
  e.size = d.size;
  e.isResident = d.isResident;
  e.isCompressed = d.isCompressed;
  e.compressionUnit = d.compressionUnit;
  if (e.isResident) {
    // The bytes stay on the volume; the copy reads the record again and checks it is unchanged.
    // A slot past 32 bits (an MFT of over 4 TB) is never found again: its copy is refused.
    e.dataOffset = static_cast<std::uint32_t>(std::min<std::uint64_t>(slot, UINT32_MAX));
    e.dataCount = ResidentHash(d.residentData);
    return;
  }
  e.badRuns = !d.runsOk || !RunsFitVolume(d.clusters, boot.totalClusters);
  ++model->m_stats.runListsRead;
  if (e.badRuns) ++model->m_stats.runListsBad;
  e.hasSparse = std::any_of(d.clusters.begin(), d.clusters.end(), [](const _tagClusterList& r) { return r.sparse; });
  if (model->m_runs.size() > kMaxPool - d.clusters.size()) throw std::bad_alloc();
  Grow(model->m_runs, d.clusters.size());
  e.dataOffset = static_cast<std::uint32_t>(model->m_runs.size());
  e.dataCount = static_cast<std::uint32_t>(d.clusters.size());
  model->m_runs.insert(model->m_runs.end(), d.clusters.begin(), d.clusters.end());
  if (d.initializedSize < d.size) model->m_initialized.push_back({index, d.initializedSize});
}

// One row per named $DATA of the record, after entry owner: "name:stream", the stream's data.
// A stream's extents in other records are not followed: only one that starts here is listed.
void AddStreams(std::uint32_t owner, const CMftRecord& rec, std::uint64_t slot, const _tagNtfsBoot& boot,
                RecordScratch& s, CMftModel* model) {
  for (ByteSpan a : rec.m_arrAttributes) {
    if (AttributeTypeOf(a) != kAttrData || !AttributeNameOf(a, &s.streamName) || s.streamName.empty()) continue;
    _tagMftData& d = s.streamData;
    ResetData(d);
    if (!DataInfoOf(a, &d) || (!d.isResident && d.lowestVcn != 0)) continue;
    const std::uint32_t index = AppendRow(owner, s, model);
    _tagMFTDir& row = model->m_arrMftEntries[index];
    row.isDirectory = 0;
    row.isStream = 1;
    row.size = 0;
    row.isResident = row.isCompressed = row.hasSparse = row.badRuns = 0;
    row.compressionUnit = 0;
    row.dataOffset = row.dataCount = 0;
    SetData(row, index, d, slot, boot, model);
    s.rowName.assign(model->Name(model->m_arrMftEntries[owner]));
    s.rowName += ':';
    s.rowName += s.streamName;
    if (s.rowName.size() > UINT16_MAX) continue;
    const std::uint32_t offset = AppendName(s.rowName, model);
    _tagMFTDir& r = model->m_arrMftEntries[index];
    r.nameOffset = offset;
    r.nameLength = static_cast<std::uint16_t>(s.rowName.size());
  }
}

// The further names of a hard-linked file: each long name other than the entry's own becomes a
// row of its own in its directory, with the same data (and the same streams after it).
void AddLinks(std::uint32_t first, const CMftRecord& rec, ByteSpan chosen, bool streams, std::uint64_t slot,
              const _tagNtfsBoot& boot, RecordScratch& s, CMftModel* model) {
  if (model->m_arrMftEntries[first].isDirectory) return;
  std::uint64_t initialized = UINT64_MAX;
  for (auto it = model->m_initialized.rbegin(); it != model->m_initialized.rend() && it->entry >= first; ++it) {
    if (it->entry == first) initialized = it->bytes;
  }
  for (ByteSpan a : rec.m_arrAttributes) {
    if (AttributeTypeOf(a) != kAttrFileName || a.data() == chosen.data()) continue;
    _tagMftFileName& fn = s.otherName;
    fn.name.clear();
    if (!FileNameOf(a, &fn) || fn.name.empty() || fn.nameSpace == 2) continue;
    const _tagMFTDir& main = model->m_arrMftEntries[first];
    if (fn.parentNo == main.parentNo && fn.name == model->Name(main)) continue;
    const std::uint32_t index = AppendRow(first, s, model);
    if (initialized != UINT64_MAX) model->m_initialized.push_back({index, initialized});
    const std::uint32_t offset = AppendName(fn.name, model);
    _tagMFTDir& row = model->m_arrMftEntries[index];
    row.parentNo = fn.parentNo;
    row.nameOffset = offset;
    row.nameLength = static_cast<std::uint16_t>(fn.name.size());
    SetParentSeq(s, index, fn.parentSeq);
    if (streams) AddStreams(index, rec, slot, boot, s, model);
  }
}

// slot: where the record lies in the MFT, in records from its start.
bool AddRecord(std::span<std::byte> bytes, std::uint64_t slot, const _tagNtfsBoot& boot,
               RecordScratch& s, CMftModel* model) {
  CMftRecord& rec = s.record;
  rec.Clear();
  ++model->m_stats.recordsRead;
  if (!ParseFileRecord(bytes, &rec)) {
    if (rec.m_nSignature != 0) ++model->m_stats.recordsBad;
    return false;
  }
  const std::uint16_t flags = rec.GetFlags();
  std::uint32_t recordNo = 0;
  if (!rec.GetRecordNumber(&recordNo)) return false;
  // Only files and directories, deleted or in use; other flag bits mark system index files.
  if (flags > 3) return false;

  _tagMftFileName& fn = s.fileName;
  fn.name.clear();
  fn.parentNo = 0;
  _tagMftAttributes& at = s.attributes;
  rec.FindAttributes(&at);
  const bool named = FileNameOf(at.fileName, &fn) && !fn.name.empty();
  _tagMftData& d = s.data;
  ResetData(d);
  const bool hasData = DataInfoOf(at.data, &d);

  // An extension record is never an entry of its own: what it holds belongs to its base.
  const std::uint64_t baseRef = rec.GetBaseReference();
  if ((baseRef & 0xFFFFFFFFFFFFull) != 0) {
    ExtentPiece p;
    p.baseNo = static_cast<std::uint32_t>(baseRef);
    p.baseSeq = static_cast<std::uint16_t>(baseRef >> 48);
    p.order = ++s.order;
    if (named) KeepName(fn, &p, s);
    if (hasData && !d.isResident) KeepExtent(d, &p, s);
    if (p.nameSpace >= 0 || p.hasData) s.pieces.push_back(p);
    // Rare: a file with many names or streams keeps some of them here.
    if (at.longNames > 1 || at.namedData) KeepOtherPieces(rec, at.fileName, p, slot, s);
    return false;
  }
  const bool attrList = !at.attributeList.empty();

  std::string_view name = named ? std::string_view(fn.name) : std::string_view();
  if (recordNo == kRootRecordNo) name = "\\";
  // A file with an attribute list may keep its names in extension records; it waits for them.
  if (name.empty() && !attrList) return false;

  // The entry is filled where it lies in the pool: built aside and copied in, its fields went
  // out to the stack piece by piece and came back in wider loads, which stall.
  Grow(model->m_arrMftEntries, 1);
  const auto index = static_cast<std::uint32_t>(model->m_arrMftEntries.size());
  _tagMFTDir& e = model->m_arrMftEntries.emplace_back();
  e.recordNo = recordNo;
  e.isDirectory = (flags & 2) != 0;
  e.isDeleted = (flags & 1) == 0;
  _tagMftTimes times;
  if (StandardTimesOf(at.standardInformation, &times)) {
    e.createTime = times.createTime;
    e.modifyTime = times.modifyTime;
    e.accessTime = times.accessTime;
  }
  e.parentNo = fn.parentNo;
  if (slot == kOwnSlot) slot = recordNo;
  if (hasData) SetData(e, index, d, slot, boot, model);
  e.nameOffset = AppendName(name, model);
  e.nameLength = static_cast<std::uint16_t>(name.size());
  const std::uint16_t seq = rec.GetSequenceNumber();
  SetParentSeq(s, index, fn.parentSeq);
  if (e.isDirectory) s.dirSeqs.emplace_back(index, seq);
  // Rare: streams after the entry, then each further name of a hard-linked file with its own.
  if (at.namedData) AddStreams(index, rec, slot, boot, s, model);
  if (at.longNames > 1) AddLinks(index, rec, at.fileName, at.namedData, slot, boot, s, model);
  if (attrList) {
    AttrListBase b;
    b.entry = index;
    b.seq = seq;
    b.nameSpace = named ? fn.nameSpace : -1;
    s.bases.push_back(b);
    if (hasData && !d.isResident) {
      ExtentPiece own;
      own.baseNo = recordNo;
      own.baseSeq = b.seq;
      KeepExtent(d, &own, s);
      s.pieces.push_back(own);
    }
    // Its streams' first extents, which may go on in extension records.
    if (at.namedData) {
      for (ByteSpan a : rec.m_arrAttributes) {
        if (AttributeTypeOf(a) != kAttrData || !AttributeNameOf(a, &s.streamName) || s.streamName.empty()) continue;
        _tagMftData& sd = s.streamData;
        ResetData(sd);
        if (!DataInfoOf(a, &sd) || sd.isResident) continue;
        ExtentPiece own;
        own.baseNo = recordNo;
        own.baseSeq = b.seq;
        KeepStream(sd, s.streamName, slot, &own, s);
        s.pieces.push_back(own);
      }
    }
  }
  return true;
}

}  // namespace

std::uint32_t AppendName(std::string_view name, CMftModel* model) {
  if (model->m_strNames.size() > kMaxPool - name.size()) throw std::bad_alloc();
  Grow(model->m_strNames, name.size());
  const auto offset = static_cast<std::uint32_t>(model->m_strNames.size());
  model->m_strNames.append(name);
  return offset;
}

std::uint32_t AppendRow(std::uint32_t of, RecordScratch& s, CMftModel* model) {
  Grow(model->m_arrMftEntries, 1);
  const auto index = static_cast<std::uint32_t>(model->m_arrMftEntries.size());
  model->m_arrMftEntries.push_back(model->m_arrMftEntries[of]);
  SetParentSeq(s, index, of < s.parentSeqs.size() ? s.parentSeqs[of] : 0);
  return index;
}

void MftDecoder::Consume(std::span<std::byte> bytes) {
  const std::size_t rs = boot_.fileRecordSize;
  if (carry_ != 0) {
    const std::size_t n = std::min(rs - carry_, bytes.size());
    std::memcpy(partial_.data() + carry_, bytes.data(), n);
    carry_ += n;
    bytes = bytes.subspan(n);
    if (carry_ < rs) return;
    AddRecord(partial_, slot_++, boot_, scratch_, model_);
    carry_ = 0;
  }
  std::size_t k = 0;
  for (; bytes.size() - k >= rs; k += rs) {
    // The bytes were written by the reading thread: ask for the next record's lines early.
    if (bytes.size() - k >= 9 * rs) {
      for (std::size_t line = 0; line < rs; line += 64) __builtin_prefetch(bytes.data() + k + 8 * rs + line);
    }
    AddRecord(bytes.subspan(k, rs), slot_++, boot_, scratch_, model_);
  }
  carry_ = bytes.size() - k;
  if (carry_ != 0) std::memcpy(partial_.data(), bytes.data() + k, carry_);
}

void MftDecoder::Skip(std::uint64_t bytes) {
  const std::uint64_t rs = boot_.fileRecordSize;
  slot_ += (carry_ + bytes) / rs;
  carry_ = static_cast<std::size_t>((carry_ + bytes) % rs);
  std::memset(partial_.data(), 0, carry_);
}

bool AddMftRecord(std::span<std::byte> record, const _tagNtfsBoot& boot, CMftModel* model) {
  RecordScratch s;
  const std::size_t before = model->m_arrMftEntries.size();
  AddRecord(record, kOwnSlot, boot, s, model);
  MergeExtents(boot, s, model);
  return model->m_arrMftEntries.size() > before;
}

}  // namespace fernquill
