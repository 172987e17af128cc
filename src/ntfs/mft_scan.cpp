#include "ntfs/mft_scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>


namespace fernquill {
namespace {

constexpr std::size_t kChunk = 1u << 20;  // bytes per MFT read

// Scratch reused from record to record so the hot path does not allocate; and what the
// extension records of files with an $ATTRIBUTE_LIST hold for their base records, joined to
// those once the whole MFT has been read (an extension may come before its base).
struct ExtentPiece {
  std::uint32_t baseNo = 0;
  std::uint16_t baseSeq = 0;
  std::uint32_t order = 0;  // 0: the base record's own $DATA extent; else MFT order
  int nameSpace = -1;       // a $FILE_NAME found here, by its name space
  std::uint32_t parentNo = 0;
  std::uint16_t parentSeq = 0;
  std::uint32_t nameOffset = 0, nameLength = 0;  // in RecordScratch::names
  bool hasData = false;
  bool compressed = false;
  bool runsOk = true;
  std::uint8_t unit = 0;
  std::uint64_t lowestVcn = 0, size = 0, initialized = 0;
  std::uint32_t runOffset = 0, runCount = 0;  // in RecordScratch::runs
  // A named $DATA (an alternate stream) rather than the file's own: its name in
  // RecordScratch::names; a resident one lies in the record at `slot`, fingerprinted by `hash`.
  bool stream = false;
  bool resident = false;
  std::uint32_t streamOffset = 0, streamLength = 0;
  std::uint64_t slot = 0;
  std::uint32_t hash = 0;
};

struct AttrListBase {
  std::uint32_t entry = 0;  // index in the model
  std::uint16_t seq = 0;
  int nameSpace = -1;       // of the name found in the base record itself
};

struct RecordScratch {
  CMftRecord record;
  _tagMftAttributes attributes;
  _tagMftFileName fileName;
  _tagMftData data;
  std::vector<ExtentPiece> pieces;
  std::vector<AttrListBase> bases;
  std::string names;
  std::vector<_tagClusterList> runs;
  std::uint32_t order = 0;
  // To tell orphans once the whole MFT is known: per entry of the model, its parent
  // reference's sequence number; per directory (few), its index and its record's own.
  std::vector<std::uint16_t> parentSeqs;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> dirSeqs;
  // For the few records with more than one name or with named streams.
  _tagMftFileName otherName;
  _tagMftData streamData;
  std::string streamName, rowName;
};

inline void SetParentSeq(RecordScratch& s, std::uint32_t index, std::uint16_t parentSeq) {
  auto& v = s.parentSeqs;
  if (index == v.size()) {  // the scan's case: the entry just appended
    v.push_back(parentSeq);
    return;
  }
  if (index > v.size()) v.resize(std::size_t{index} + 1);
  v[index] = parentSeq;
}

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

constexpr std::size_t kMaxPool = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kReserveCap = std::uint64_t{1} << 30;  // bytes reserved up front per pool

// Moves a pool into a new buffer of the given capacity.
template <class Pool>
void Reallocate(Pool& pool, std::size_t capacity) {
  Pool fresh;
  fresh.reserve(capacity);
  fresh.assign(pool.begin(), pool.end());
  pool.swap(fresh);
}

// Makes room for n more elements at the end of a pool, growing it as push_back would.
template <class Pool>
void Grow(Pool& pool, std::size_t n) {
  if (pool.capacity() - pool.size() < n) Reallocate(pool, std::max(pool.size() + n, 2 * pool.capacity()));
}

std::uint32_t AppendName(std::string_view name, CMftModel* model) {
  if (model->m_strNames.size() > kMaxPool - name.size()) throw std::bad_alloc();
  Grow(model->m_strNames, name.size());
  const auto offset = static_cast<std::uint32_t>(model->m_strNames.size());
  model->m_strNames.append(name);
  return offset;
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
  e.badRuns = !d.runsOk || !RunsInsideVolume(d.clusters, boot.totalClusters);
  e.hasSparse = std::any_of(d.clusters.begin(), d.clusters.end(), [](const _tagClusterList& r) { return r.sparse; });
  if (model->m_runs.size() > kMaxPool - d.clusters.size()) throw std::bad_alloc();
  Grow(model->m_runs, d.clusters.size());
  e.dataOffset = static_cast<std::uint32_t>(model->m_runs.size());
  e.dataCount = static_cast<std::uint32_t>(d.clusters.size());
  model->m_runs.insert(model->m_runs.end(), d.clusters.begin(), d.clusters.end());
  if (d.initializedSize < d.size) model->m_initialized.push_back({index, d.initializedSize});
}

// A row like entry `of`, appended to the model; its index.
std::uint32_t AppendRow(std::uint32_t of, RecordScratch& s, CMftModel* model) {
  Grow(model->m_arrMftEntries, 1);
  const auto index = static_cast<std::uint32_t>(model->m_arrMftEntries.size());
  model->m_arrMftEntries.push_back(model->m_arrMftEntries[of]);
  SetParentSeq(s, index, of < s.parentSeqs.size() ? s.parentSeqs[of] : 0);
  return index;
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

// Whether an extension naming base sequence number pieceSeq belongs to a base record now
// numbered baseSeq. Deleting a file moves its base record's number on by one (skipping 0),
// while its extensions keep naming the old one.
bool SameFile(std::uint16_t pieceSeq, std::uint16_t baseSeq, bool deleted) {
  if (pieceSeq == 0 || baseSeq == 0 || pieceSeq == baseSeq) return true;
  const std::uint16_t next = pieceSeq == 0xFFFF ? 1 : static_cast<std::uint16_t>(pieceSeq + 1);
  return deleted && next == baseSeq;
}

// Removes the entries that found no name, keeping the side tables on the same entries.
void DropNameless(RecordScratch& s, CMftModel* model) {
  auto& v = model->m_arrMftEntries;
  auto& init = model->m_initialized;
  std::size_t out = 0, k = 0, kOut = 0;
  std::vector<bool> keep(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) keep[i] = v[i].nameLength != 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    for (; k < init.size() && init[k].entry == i; ++k) {
      if (keep[i]) init[kOut++] = {static_cast<std::uint32_t>(out), init[k].bytes};
    }
    if (!keep[i]) continue;
    if (i < s.parentSeqs.size()) s.parentSeqs[out] = s.parentSeqs[i];
    v[out++] = v[i];
  }
  v.resize(out);
  init.resize(kOut);
  if (s.parentSeqs.size() > out) s.parentSeqs.resize(out);
  // The directories' indices, kept in step (both lists are in index order).
  std::size_t d = 0, kept = 0, index = 0;
  for (std::size_t i = 0; i < keep.size(); ++i) {
    for (; d < s.dirSeqs.size() && s.dirSeqs[d].first == i; ++d) {
      if (keep[i]) s.dirSeqs[kept++] = {static_cast<std::uint32_t>(index), s.dirSeqs[d].second};
    }
    if (keep[i]) ++index;
  }
  s.dirSeqs.resize(kept);
}

// Gives entry `index` a name and parent; the stream rows right after it, named after the name
// it had, follow.
void Rename(std::uint32_t index, std::string_view name, std::uint32_t parentNo, std::uint16_t parentSeq,
            RecordScratch& s, CMftModel* model) {
  if (name.size() > UINT16_MAX) return;
  auto& v = model->m_arrMftEntries;
  const std::size_t oldLength = v[index].nameLength;
  v[index].nameOffset = AppendName(name, model);
  v[index].nameLength = static_cast<std::uint16_t>(name.size());
  v[index].parentNo = parentNo;
  SetParentSeq(s, index, parentSeq);
  for (std::size_t j = index + 1; j < v.size() && v[j].recordNo == v[index].recordNo && v[j].isStream; ++j) {
    s.rowName.assign(name);
    s.rowName += model->Name(v[j]).substr(std::min<std::size_t>(oldLength, v[j].nameLength));
    if (s.rowName.size() > UINT16_MAX) continue;
    v[j].nameOffset = AppendName(s.rowName, model);
    v[j].nameLength = static_cast<std::uint16_t>(s.rowName.size());
    v[j].parentNo = parentNo;
    SetParentSeq(s, static_cast<std::uint32_t>(j), parentSeq);
  }
}

// The data of extents in VCN order, each continuing where the one before ended, into entry e:
// the runs joined into the model's pool, badRuns set when one is missing or damaged.
void SetJoinedData(const std::vector<const ExtentPiece*>& extents, const _tagNtfsBoot& boot, const RecordScratch& s,
                   std::vector<_tagClusterList>& merged, CMftModel* model, _tagMFTDir* e) {
  merged.clear();
  bool ok = extents.front()->lowestVcn == 0;
  std::uint64_t next = 0;
  for (const ExtentPiece* p : extents) {
    if (p->lowestVcn < next) continue;  // the same extent seen twice
    if (p->lowestVcn > next) {
      ok = false;
      break;
    }
    ok = ok && p->runsOk;
    for (std::uint32_t i = 0; i < p->runCount; ++i) {
      const _tagClusterList& r = s.runs[p->runOffset + i];
      if (r.clusterCount > UINT64_MAX - next) ok = false;
      next += r.clusterCount;
      merged.push_back(r);
    }
  }
  const ExtentPiece& first = *extents.front();
  e->isResident = false;
  e->size = first.lowestVcn == 0 ? first.size : 0;
  e->isCompressed = first.compressed;
  e->compressionUnit = first.unit;
  e->badRuns = !ok || !RunsInsideVolume(merged, boot.totalClusters);
  e->hasSparse = std::any_of(merged.begin(), merged.end(), [](const _tagClusterList& r) { return r.sparse; });
  if (model->m_runs.size() > kMaxPool - merged.size()) throw std::bad_alloc();
  Grow(model->m_runs, merged.size());
  e->dataOffset = static_cast<std::uint32_t>(model->m_runs.size());
  e->dataCount = static_cast<std::uint32_t>(merged.size());
  model->m_runs.insert(model->m_runs.end(), merged.begin(), merged.end());
}

// Row `to` reads what row `from` reads.
void ShareData(const _tagMFTDir& from, _tagMFTDir& to) {
  to.isResident = from.isResident;
  to.size = from.size;
  to.isCompressed = from.isCompressed;
  to.compressionUnit = from.compressionUnit;
  to.badRuns = from.badRuns;
  to.hasSparse = from.hasSparse;
  to.dataOffset = from.dataOffset;
  to.dataCount = from.dataCount;
}

// The named streams and further names an attribute-list file keeps in extension records: a
// stream that goes on past the base record gets all its extents; one found only in extension
// records, and each further long name, gets a row of its own, appended to the model (the
// parent index puts such rows back beside their file). Each further name takes the file's data
// and its stream rows, as the names found in the base record do.
void AddExtensionRows(const AttrListBase& b, const std::vector<const ExtentPiece*>& mine, const _tagNtfsBoot& boot,
                      RecordScratch& s, CMftModel* model, bool* unsorted) {
  auto& v = model->m_arrMftEntries;
  const std::uint32_t recordNo = v[b.entry].recordNo;
  if (v[b.entry].isDirectory) return;
  auto streamOf = [&](const ExtentPiece* p) { return std::string_view(s.names).substr(p->streamOffset, p->streamLength); };
  // Rows of this file so far: the block after its entry (streams, names found in the base
  // record and their streams), then any appended before for it.
  std::vector<std::uint32_t> rows;
  for (std::size_t j = b.entry + 1; j < v.size() && v[j].recordNo == recordNo; ++j) rows.push_back(static_cast<std::uint32_t>(j));

  std::vector<const ExtentPiece*> streams;
  for (const ExtentPiece* p : mine) {
    if (p->stream) streams.push_back(p);
  }
  std::stable_sort(streams.begin(), streams.end(), [&](const ExtentPiece* x, const ExtentPiece* y) {
    const auto a = streamOf(x), c = streamOf(y);
    return a != c ? a < c : x->lowestVcn < y->lowestVcn;
  });
  std::vector<const ExtentPiece*> group;
  std::vector<_tagClusterList> merged;
  std::vector<std::uint32_t> fileRows = {b.entry};  // the file's entry and its further names
  for (std::uint32_t j : rows) {
    if (!v[j].isStream) fileRows.push_back(j);
  }
  for (std::size_t i = 0; i < streams.size();) {
    group.clear();
    const std::string_view name = streamOf(streams[i]);
    for (; i < streams.size() && streamOf(streams[i]) == name; ++i) group.push_back(streams[i]);
    // The base record's own extent alone: its row is complete already.
    if (group.size() == 1 && group[0]->order == 0) continue;
    const ExtentPiece& first = *group.front();
    _tagMFTDir data{};
    if (first.resident) {
      if (group.size() != 1) continue;
      data.isResident = 1;
      data.size = first.size;
      data.dataOffset = static_cast<std::uint32_t>(std::min<std::uint64_t>(first.slot, UINT32_MAX));
      data.dataCount = first.hash;
    } else {
      SetJoinedData(group, boot, s, merged, model, &data);
    }
    const bool partInit = !first.resident && first.lowestVcn == 0 && first.initialized < first.size;
    auto fill = [&](std::uint32_t index) {
      _tagMFTDir& r = v[index];
      r.isStream = 1;
      r.isDirectory = 0;
      ShareData(data, r);
      if (partInit) {
        model->m_initialized.push_back({index, first.initialized});
        *unsorted = true;
      }
    };
    // Every name of the file has a row for the stream: found (begun in the base record) or made.
    for (std::uint32_t owner : fileRows) {
      s.rowName.assign(model->Name(v[owner]));
      s.rowName += ':';
      s.rowName += name;
      bool found = false;
      for (std::uint32_t j : rows) {
        if (v[j].isStream && v[j].parentNo == v[owner].parentNo && model->Name(v[j]) == s.rowName) {
          fill(j);
          found = true;
        }
      }
      if (found) continue;
      if (s.rowName.size() > UINT16_MAX) continue;
      const std::uint32_t index = AppendRow(owner, s, model);
      const std::uint32_t offset = AppendName(s.rowName, model);
      fill(index);
      v[index].nameOffset = offset;
      v[index].nameLength = static_cast<std::uint16_t>(s.rowName.size());
      rows.push_back(index);
      model->m_lateRows = true;
    }
  }

  // Further long names kept in extension records.
  std::uint64_t initialized = UINT64_MAX;
  for (const InitializedSize& i : model->m_initialized) {
    if (i.entry == b.entry) initialized = i.bytes;
  }
  for (const ExtentPiece* p : mine) {
    if (p->nameSpace < 0 || p->nameSpace == 2) continue;
    const std::string_view name = std::string_view(s.names).substr(p->nameOffset, p->nameLength);
    bool known = false;
    for (std::uint32_t j : fileRows) known = known || (v[j].parentNo == p->parentNo && model->Name(v[j]) == name);
    if (known || name.size() > UINT16_MAX) continue;
    const std::uint32_t index = AppendRow(b.entry, s, model);
    const std::uint32_t offset = AppendName(name, model);
    v[index].nameOffset = offset;
    v[index].nameLength = static_cast<std::uint16_t>(name.size());
    v[index].parentNo = p->parentNo;
    SetParentSeq(s, index, p->parentSeq);
    if (initialized != UINT64_MAX) {
      model->m_initialized.push_back({index, initialized});
      *unsorted = true;
    }
    fileRows.push_back(index);
    model->m_lateRows = true;
    // The file's streams, under this name.
    const std::size_t known_rows = rows.size();
    for (std::size_t k = 0; k < known_rows; ++k) {
      const std::uint32_t j = rows[k];
      const std::string_view own = model->Name(v[b.entry]);
      const std::string_view rowName = model->Name(v[j]);
      if (!v[j].isStream || v[j].parentNo != v[b.entry].parentNo || rowName.size() <= own.size() ||
          rowName.substr(0, own.size()) != own || rowName[own.size()] != ':')
        continue;
      s.rowName.assign(name);
      s.rowName += ':';
      s.rowName += model->StreamName(v[j]);
      if (s.rowName.size() > UINT16_MAX) continue;
      const std::uint32_t row = AppendRow(j, s, model);
      const std::uint32_t rowOffset = AppendName(s.rowName, model);
      v[row].nameOffset = rowOffset;
      v[row].nameLength = static_cast<std::uint16_t>(s.rowName.size());
      v[row].parentNo = p->parentNo;
      SetParentSeq(s, row, p->parentSeq);
      for (const InitializedSize& i : model->m_initialized) {
        if (i.entry == j) {
          model->m_initialized.push_back({row, i.bytes});
          *unsorted = true;
          break;
        }
      }
    }
  }
}

// Joins the extension records' names and $DATA extents to their base entries; entries still
// without a name are dropped.
void MergeExtents(const _tagNtfsBoot& boot, RecordScratch& s, CMftModel* model) {
  if (s.bases.empty()) return;
  std::stable_sort(s.pieces.begin(), s.pieces.end(), [](const ExtentPiece& a, const ExtentPiece& b) {
    return a.baseNo != b.baseNo ? a.baseNo < b.baseNo : a.order < b.order;
  });
  std::vector<const ExtentPiece*> mine, extents;
  std::vector<_tagClusterList> merged;
  bool dropSome = false, unsorted = false;
  for (const AttrListBase& b : s.bases) {
    _tagMFTDir& e = model->m_arrMftEntries[b.entry];
    auto lo = std::partition_point(s.pieces.begin(), s.pieces.end(),
                                   [&](const ExtentPiece& p) { return p.baseNo < e.recordNo; });
    mine.clear();
    for (auto it = lo; it != s.pieces.end() && it->baseNo == e.recordNo; ++it) {
      if (it->order == 0 || SameFile(it->baseSeq, b.seq, e.isDeleted)) mine.push_back(&*it);
    }
    // The name: a long (Win32, POSIX) name wins over a DOS 8.3 one, the base record's first.
    if (b.nameSpace < 0 || b.nameSpace == 2) {
      const ExtentPiece* best = nullptr;
      for (const ExtentPiece* p : mine) {
        if (p->nameSpace < 0) continue;
        if (p->nameSpace != 2) {
          best = p;
          break;
        }
        if (best == nullptr && b.nameSpace < 0) best = p;
      }
      if (best != nullptr && e.recordNo != kRootRecordNo)
        Rename(b.entry, std::string_view(s.names).substr(best->nameOffset, best->nameLength), best->parentNo,
               best->parentSeq, s, model);
    }
    // No name left anywhere (a delete that removed the $FILE_NAME, or extension records that
    // were never found): the file is kept, named after its record, with no parent, so that it
    // is listed among the orphans.
    if (e.nameLength == 0 && e.recordNo != kRootRecordNo)
      Rename(b.entry, std::string(kNamelessFilePrefix) + std::to_string(e.recordNo), 0, 0, s, model);
    if (e.nameLength == 0) dropSome = true;

    // The content: extents in VCN order, each continuing where the one before ended.
    extents.clear();
    for (const ExtentPiece* p : mine) {
      if (p->hasData && !p->stream) extents.push_back(p);
    }
    if (extents.empty() || (extents.size() == 1 && extents[0]->order == 0)) continue;
    std::stable_sort(extents.begin(), extents.end(),
                     [](const ExtentPiece* a, const ExtentPiece* b) { return a->lowestVcn < b->lowestVcn; });
    SetJoinedData(extents, boot, s, merged, model, &e);
    const ExtentPiece& first = *extents.front();
    if (first.lowestVcn == 0 && first.initialized < first.size) {
      model->m_initialized.push_back({b.entry, first.initialized});
      unsorted = true;
    }
    // The file's other names share its data.
    auto& v = model->m_arrMftEntries;
    for (std::size_t j = b.entry + 1; j < v.size() && v[j].recordNo == e.recordNo; ++j) {
      if (!v[j].isStream) ShareData(e, v[j]);
    }
  }
  for (const AttrListBase& b : s.bases) {
    const std::uint32_t recordNo = model->m_arrMftEntries[b.entry].recordNo;
    auto lo = std::partition_point(s.pieces.begin(), s.pieces.end(),
                                   [&](const ExtentPiece& p) { return p.baseNo < recordNo; });
    mine.clear();
    bool more = false;
    for (auto it = lo; it != s.pieces.end() && it->baseNo == recordNo; ++it) {
      if (it->order == 0 || SameFile(it->baseSeq, b.seq, model->m_arrMftEntries[b.entry].isDeleted)) {
        mine.push_back(&*it);
        more = more || it->stream || (it->nameSpace >= 0 && it->nameSpace != 2);
      }
    }
    if (more) AddExtensionRows(b, mine, boot, s, model, &unsorted);
  }
  if (unsorted) {
    std::stable_sort(model->m_initialized.begin(), model->m_initialized.end(),
                     [](const InitializedSize& a, const InitializedSize& b) { return a.entry < b.entry; });
  }
  if (dropSome) DropNameless(s, model);
  s.pieces.clear();
  s.bases.clear();
  s.names.clear();
  s.runs.clear();
}

// The entries whose parent reference no longer names their directory: no directory has the
// parent's number, or its sequence number moved on past the reference's (the record was freed
// and used again, by a file or another directory); a directory naming itself is one too. One
// pass in model order over the entries, the directories looked up in a small sorted table and
// the last one found kept, as the files of a directory mostly lie side by side in the MFT.
void FindOrphans(const RecordScratch& s, CMftModel* model) {
  const auto& v = model->m_arrMftEntries;
  model->m_orphans.clear();
  // record number << 32 | deleted << 16 | sequence number, by record number.
  std::vector<std::uint64_t> dirs;
  dirs.reserve(s.dirSeqs.size());
  for (const auto& [index, seq] : s.dirSeqs) {
    if (index < v.size()) dirs.push_back(std::uint64_t{v[index].recordNo} << 32 | std::uint64_t{v[index].isDeleted} << 16 | seq);
  }
  if (!std::is_sorted(dirs.begin(), dirs.end())) std::sort(dirs.begin(), dirs.end());
  // Lookups by parent number, remembered in a small direct-mapped cache: files of a few
  // directories written in turn interleave in the MFT.
  const std::uint64_t kNone = ~std::uint64_t{0};
  struct Slot {
    std::uint32_t parent = UINT32_MAX;
    std::uint64_t dir = ~std::uint64_t{0};
  };
  std::vector<Slot> cache(1024);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const _tagMFTDir& e = v[i];
    if (e.recordNo == kRootRecordNo) continue;
    Slot& slot = cache[e.parentNo & 1023];
    if (slot.parent != e.parentNo) {
      auto it = std::lower_bound(dirs.begin(), dirs.end(), std::uint64_t{e.parentNo} << 32);
      slot.parent = e.parentNo;
      slot.dir = it != dirs.end() && (*it >> 32) == e.parentNo ? *it : kNone;
    }
    const std::uint64_t lastDir = slot.dir;
    const bool ok = lastDir != kNone && e.parentNo != e.recordNo && i < s.parentSeqs.size() &&
                    SameFile(s.parentSeqs[i], static_cast<std::uint16_t>(lastDir), ((lastDir >> 16) & 1) != 0);
    if (!ok) model->m_orphans.push_back(static_cast<std::uint32_t>(i));
  }
}

// Reads the MFT's runs in chunks on a second thread, a few chunks ahead of the decoder, so that
// copying bytes from the device and decoding them overlap. Pieces come out in stream order:
// chunks of clusters (unreadable clusters read as zeros and are counted) and holes.
class ChunkReader {
 public:
  struct Piece {
    std::span<std::byte> bytes;  // empty for a hole
    std::uint64_t hole = 0;      // bytes of a hole in the stream
    std::uint64_t clusters = 0;  // MFT clusters this piece covers
    std::uint64_t unreadable = 0;
  };

  ChunkReader(Volume& vol, const _tagNtfsBoot& boot, const std::vector<_tagClusterList>& runs,
              const ScanControl& ctl)
      : vol_(vol), boot_(boot), runs_(runs), ctl_(ctl) {
    const std::size_t cs = boot.clusterSize;
    // A chunk is never longer than the MFT: a small volume's scan allocates (and zeroes) little.
    std::uint64_t mftClusters = 0;
    for (const auto& r : runs) mftClusters += r.clusterCount;  // inside the volume: no overflow
    perChunk_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(mftClusters, 1, std::max<std::size_t>(kChunk / cs, 1)));
    // One block for every slot, on huge pages where the kernel grants them: the first read into
    // each slot otherwise faults its pages in one by one, 256 faults a slot.
    block_.reset(static_cast<std::byte*>(AllocatePool(kSlots * perChunk_ * cs)));
    for (std::size_t i = 0; i < kSlots; ++i) slots_[i].buf = block_.get() + i * perChunk_ * cs;
    try {
      thread_ = std::thread([this] { Produce(); });
    } catch (const std::system_error&) {
      // No second thread: Next() reads each piece itself.
    }
  }

  ~ChunkReader() {
    {
      std::lock_guard lock(mu_);
      quit_.store(true, std::memory_order_relaxed);
    }
    freed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // The next piece, valid until the next call; false at the end of the stream.
  bool Next(Piece* out) {
    std::unique_lock lock(mu_);
    if (taken_) {  // the piece handed out last time is done with
      taken_ = false;
      head_ = (head_ + 1) % kSlots;
      --filled_;
      freed_.notify_one();
    }
    if (!thread_.joinable()) {
      lock.unlock();
      if (!ReadPiece(&slots_[head_])) return false;
      lock.lock();
      ++filled_;
    }
    ready_.wait(lock, [this] { return filled_ > 0 || ended_; });
    if (filled_ == 0) return false;
    taken_ = true;
    *out = slots_[head_].piece;
    return true;
  }

 private:
  static constexpr std::size_t kSlots = 4;
  struct Slot {
    std::byte* buf = nullptr;  // perChunk_ clusters of block_, written by the reads before use
    Piece piece;
  };
  struct Free {
    void operator()(std::byte* p) const { FreePool(p); }
  };

  // Fills one slot with the next piece of the stream; false when there is none.
  bool ReadPiece(Slot* slot) {
    while (left_ == 0) {
      if (next_ >= runs_.size()) return false;
      run_ = next_++;
      left_ = runs_[run_].clusterCount;
      lcn_ = static_cast<std::uint64_t>(runs_[run_].startLcn);
    }
    const std::uint64_t cs = boot_.clusterSize;
    Piece& p = slot->piece;
    p = {};
    if (runs_[run_].sparse) {
      p.hole = left_ * cs;
      p.clusters = left_;
      left_ = 0;
      return true;
    }
    const std::uint64_t n = std::min<std::uint64_t>(left_, perChunk_);
    p.clusters = n;
    if (gone_) {
      // The device no longer answers: the rest of the MFT is unreadable, without asking.
      p.hole = n * cs;
      p.unreadable = n;
    } else {
      p.bytes = std::span(slot->buf, static_cast<std::size_t>(n * cs));
      if (!ReadExact(vol_, lcn_ * cs, p.bytes)) Salvage(p, n);
    }
    lcn_ += n;
    left_ -= n;
    return true;
  }

  // After a failed chunk read: what can be read of it, cluster by cluster. Failing reads of a
  // damaged disk can take long each, so a stop is looked for between them. When not one
  // cluster could be read and the start of the volume no longer reads either, the device is
  // gone (pulled out, an image cut short) and nothing more is asked of it.
  void Salvage(Piece& p, std::uint64_t n) {
    const std::uint64_t cs = boot_.clusterSize;
    for (std::uint64_t c = 0; c < n; ++c) {
      auto one = p.bytes.subspan(static_cast<std::size_t>(c * cs), static_cast<std::size_t>(cs));
      if (quit_.load(std::memory_order_relaxed) || ctl_.stopped()) {
        std::memset(one.data(), 0, one.size());  // never decoded: the scan is ending
      } else if (!ReadCluster(vol_, static_cast<std::int64_t>(lcn_ + c), boot_, one)) {
        std::memset(one.data(), 0, one.size());
        ++p.unreadable;
      }
    }
    std::byte first[512];
    if (p.unreadable == n && !ReadExact(vol_, 0, first)) gone_ = true;
  }

  void Produce() {
    std::unique_lock lock(mu_);
    for (;;) {
      freed_.wait(lock, [this] { return filled_ < kSlots || quit_.load(std::memory_order_relaxed); });
      if (quit_.load(std::memory_order_relaxed) || ctl_.stopped()) break;
      Slot* slot = &slots_[(head_ + filled_) % kSlots];
      lock.unlock();
      const bool more = ReadPiece(slot);
      lock.lock();
      if (!more) break;
      ++filled_;
      ready_.notify_one();
    }
    ended_ = true;
    ready_.notify_one();
  }

  Volume& vol_;
  const _tagNtfsBoot& boot_;
  const std::vector<_tagClusterList>& runs_;
  const ScanControl& ctl_;
  std::size_t perChunk_ = 1;
  // Where the reading stands: the run being read, the next one, what is left of the first.
  std::size_t run_ = 0, next_ = 0;
  std::uint64_t lcn_ = 0, left_ = 0;
  bool gone_ = false;  // the device stopped answering

  std::unique_ptr<std::byte, Free> block_;
  std::array<Slot, kSlots> slots_;
  std::mutex mu_;
  std::condition_variable ready_, freed_;
  std::size_t head_ = 0, filled_ = 0;  // slots [head_, head_ + filled_) hold pieces in order
  bool taken_ = false, ended_ = false;
  std::atomic<bool> quit_{false};  // the decoder is done: read no more
  std::thread thread_;
};

// Decodes the MFT byte stream record by record. A record that spans two runs (clusters
// smaller than records) is put together from both; holes read as zeros, which no record
// survives.
class MftDecoder {
 public:
  MftDecoder(const _tagNtfsBoot& boot, CMftModel* model)
      : boot_(boot), model_(model), partial_(boot.fileRecordSize) {}

  // Decodes the whole records of the next bytes of the stream, in place.
  void Consume(std::span<std::byte> bytes) {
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

  // A hole of the given length in the stream: the records it covers are empty.
  void Skip(std::uint64_t bytes) {
    const std::uint64_t rs = boot_.fileRecordSize;
    slot_ += (carry_ + bytes) / rs;
    carry_ = static_cast<std::size_t>((carry_ + bytes) % rs);
    std::memset(partial_.data(), 0, carry_);
  }

  void Merge() { MergeExtents(boot_, scratch_, model_); }
  void Reserve(std::size_t entries) { scratch_.parentSeqs.reserve(entries); }
  const RecordScratch& scratch() const { return scratch_; }

 private:
  const _tagNtfsBoot& boot_;
  CMftModel* model_;
  std::vector<std::byte> partial_;  // the start of a record cut by the end of a run
  std::size_t carry_ = 0;
  std::uint64_t slot_ = 0;  // the MFT slot of the next record to be completed
  RecordScratch scratch_;
};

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
  if (!ParseDataRuns(attr.subspan(*pairsAt), runs) || !RunsInsideVolume(runs, boot.totalClusters)) return false;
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
    ResetData(d);
    if (!DataInfoOf(rec.GetDataAttribute(), &d) || d.isResident || !d.runsOk || d.lowestVcn != next) return;
    more.assign(d.clusters.begin(), d.clusters.end());
    if (more.empty() || !RunsInsideVolume(more, boot.totalClusters)) return;
    for (const _tagClusterList& run : more) next += run.clusterCount;
    runs->insert(runs->end(), more.begin(), more.end());
  }
}

// The MFT's own runs from its record 0, and from the extension records its $ATTRIBUTE_LIST
// names (an MFT fragmented past what one record maps).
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
  if (!ParseDataRuns(pairs, *runs) || !RunsInsideVolume(*runs, boot.totalClusters))
    return ScanError::kParseRunList;
  if (runs->empty()) return ScanError::kRunListEmpty;
  const ByteSpan list = mft.GetAttribute(kAttrAttributeList);
  if (!list.empty()) FollowMftExtents(vol, boot, list, runs);
  return ScanError::kOk;
}

ScanError ScanRuns(Volume& vol, const _tagNtfsBoot& boot, const std::vector<_tagClusterList>& runs,
                   const ScanControl& ctl, CMftModel* model) {
  std::uint64_t total = 0;
  for (const auto& r : runs) total += r.clusterCount;  // bounded by the volume: no overflow
  std::uint64_t done = 0;
  ScanError result = ScanError::kOk;
  try {
    model->m_mftRuns = runs;
    MftDecoder decoder(boot, model);
    // Room for every record the MFT can hold, so the pools are not copied as they grow. What
    // is never written costs address space only, not memory; the caps keep a huge MFT's
    // reservation within what any machine can map.
    const std::uint64_t slots = std::min<std::uint64_t>(total * boot.clusterSize / boot.fileRecordSize, 1u << 26);
    model->m_arrMftEntries.reserve(static_cast<std::size_t>(slots));
    decoder.Reserve(static_cast<std::size_t>(slots));
    model->m_strNames.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(slots * 48, kReserveCap)));
    model->m_runs.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(slots * 2, kReserveCap / sizeof(_tagClusterList))));
    // The first report comes before any read of the MFT itself (the window's tests cut a
    // device at that moment).
    if (ctl.progress) ctl.progress(0, total);
    {
      // The reader's buffers are handed back before the passes over the whole model below.
      ChunkReader reader(vol, boot, runs, ctl);
      ChunkReader::Piece piece;
      for (;;) {
        if (ctl.stopped()) {
          result = ScanError::kStopped;
          break;
        }
        if (!reader.Next(&piece)) break;
        if (piece.bytes.empty()) {
          decoder.Skip(piece.hole);
        } else {
          decoder.Consume(piece.bytes);
        }
        model->m_stats.clustersUnreadable += piece.unreadable;
        done += piece.clusters;
        if (ctl.progress) ctl.progress(done, total);
      }
    }
    decoder.Merge();
    FindOrphans(decoder.scratch(), model);
  } catch (const std::bad_alloc&) {
    model->Clear();
    return ScanError::kNoMemory;
  }
  return result;
}

ScanError Finish(ScanError e, CMftModel* model) {
  try {
    // The pools keep their spare capacity: it was never written, so it holds no memory, and
    // trimming it would mean copying every pool once more.
    model->BuildParentIndex();
  } catch (const std::bad_alloc&) {
    model->Clear();
    return ScanError::kNoMemory;
  }
  return e;
}

}  // namespace

bool AddMftRecord(std::span<std::byte> record, const _tagNtfsBoot& boot, CMftModel* model) {
  RecordScratch s;
  const std::size_t before = model->m_arrMftEntries.size();
  AddRecord(record, kOwnSlot, boot, s, model);
  MergeExtents(boot, s, model);
  return model->m_arrMftEntries.size() > before;
}

ScanError ScanMft(const std::string& strDrive, const _tagNtfsBoot& boot, const ScanControl& ctl,
                  CMftModel* model) {
  model->Clear();
  std::vector<std::byte> rec0(boot.fileRecordSize);
  if (rec0.empty() || !ReadMftRecord(strDrive, boot, 0, rec0)) return Finish(ScanError::kReadMft, model);
  auto vol = OpenVolume(strDrive);
  if (!vol) return Finish(ScanError::kLoadMft, model);
  std::vector<_tagClusterList> runs;
  bool resident = false;
  ScanError e = MftRuns(*vol, rec0, boot, &runs, &resident);
  if (e != ScanError::kOk || resident) return Finish(e, model);
  return Finish(ScanRuns(*vol, boot, runs, ctl, model), model);
}

ScanError ScanMft(Volume& vol, const _tagNtfsBoot& boot, const ScanControl& ctl, CMftModel* model) {
  model->Clear();
  std::vector<std::byte> rec0(boot.fileRecordSize);
  if (rec0.empty() || !ReadMftRecord(vol, boot, 0, rec0)) return Finish(ScanError::kReadMft, model);
  std::vector<_tagClusterList> runs;
  bool resident = false;
  ScanError e = MftRuns(vol, rec0, boot, &runs, &resident);
  if (e != ScanError::kOk || resident) return Finish(e, model);
  return Finish(ScanRuns(vol, boot, runs, ctl, model), model);
}

}  // namespace fernquill
