// What the scan can only do once the whole MFT has been read: join what the extension records
// of attribute-list files hold (names, $DATA extents, streams, further names) to their base
// entries, and tell which entries' parents are gone.
#include "ntfs/mft_records.h"

namespace fernquill {
namespace {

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
  for (std::size_t i = 0; i < v.size(); ++i) keep[i] = v[i].nameLength != 0 || v[i].isNameless;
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

// Gives entry `index` a name (empty for a nameless one) and parent; the stream rows right after
// it, named after the name it had, follow.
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
    v[j].isNameless = v[index].isNameless;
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
  e->badRuns = !ok || !RunsFitVolume(merged, boot.totalClusters);
  ++model->m_stats.runListsRead;
  if (e->badRuns) ++model->m_stats.runListsBad;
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

}  // namespace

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
    // were never found): the file is kept, known by its record, with no parent, so that it is
    // listed among the orphans.
    if (e.nameLength == 0 && e.recordNo != kRootRecordNo) {
      e.isNameless = 1;
      Rename(b.entry, {}, 0, 0, s, model);
    }
    if (e.nameLength == 0 && !e.isNameless) dropSome = true;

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

}  // namespace fernquill
