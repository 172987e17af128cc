// The NTFS engine: loading scans the whole MFT into the model and reads the cluster bitmap;
// directories are then listed from the model by parent record number (entries whose parent is
// gone, in the orphan folder at the root), and files and streams copied from their resident
// bytes or runs. A deleted file's recoverability is how many of its clusters the bitmap shows
// allocated again; one whose clusters are all free is intact only when its first bytes do not
// contradict its name.
#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "engine/content_check.h"
#include "engine/engines.h"
#include "engine/ntfs_found.h"
#include "ntfs/boot.h"
#include "ntfs/mft_model.h"
#include "ntfs/mft_scan.h"
#include "ntfs/ntfs_copy.h"
#include "volume/volume_list.h"

namespace fernquill {
namespace {

class NtfsEngine : public Engine {
 public:
  NtfsEngine(VolumeSource source, const _tagNtfsBoot& boot, bool backupBoot = false)
      : Engine(std::move(source)), boot_(boot), backupBoot_(backupBoot) {}
  // A volume found by a deep scan: its MFT read through the runs given (or from its own record
  // when none are), its files judged against the clusters the volume as it stands uses.
  NtfsEngine(VolumeSource source, FoundNtfsLayout layout)
      : Engine(std::move(source)), boot_(layout.boot), found_(true), foundRuns_(std::move(layout.mftRuns)),
        foundInUse_(std::move(layout.inUse)), foundNames_(std::move(layout.folderNames)) {}

  const std::string& Kind() const override { return kind_; }
  EngineAbilities Abilities() const override { return {.long_load = true, .survey = false, .orphan_search = false, .streams = true}; }

  ScanError Load(const ScanControl& ctl) override {
    model_.Clear();
    bitmap_.clear();
    auto vol = OpenVolume(Source());
    if (!vol) return ScanError::kReadMft;
    // A volume cut short (an image or partition smaller than its boot sector says): clusters
    // past the end cannot be read, so what lies there cannot be judged.
    readableClusters_ = boot_.clusterSize == 0 ? 0 : vol->Size() / boot_.clusterSize;
    if (found_) {
      const ScanError e = foundRuns_.empty() ? ScanMft(*vol, boot_, ctl, &model_)
                                             : ScanMftRuns(*vol, boot_, foundRuns_, ctl, &model_);
      bitmap_ = foundInUse_;
      AdoptRootless();
      NameLostFolders();
      if (e == ScanError::kOk) CheckContent(*vol, ctl);
      return e;
    }
    const ScanError e = ScanMft(*vol, boot_, ctl, &model_);
    if (e == ScanError::kOk) {
      LoadBitmap(*vol);
      CheckContent(*vol, ctl);
    }
    return e;
  }

  bool UsedBackupBoot() const override { return backupBoot_; }

  void ClaimedRanges(std::vector<ByteRange>* out) const override {
    const std::uint64_t cs = boot_.clusterSize;
    auto add = [&](std::span<const _tagClusterList> runs) {
      for (const _tagClusterList& r : runs) {
        if (r.sparse || r.startLcn < 0) continue;
        const auto lcn = static_cast<std::uint64_t>(r.startLcn);
        if (lcn > boot_.totalClusters || r.clusterCount > boot_.totalClusters - lcn) continue;
        if (r.clusterCount != 0) out->push_back({lcn * cs, (lcn + r.clusterCount) * cs});
      }
    };
    add(model_.m_mftRuns);
    if (!found_) {
      // Clusters in use, a range per run of set bits.
      const std::uint64_t n = std::min<std::uint64_t>(boot_.totalClusters, std::uint64_t{bitmap_.size()} * 8);
      for (std::uint64_t c = 0; c < n;) {
        if (bitmap_[c >> 3] == 0 && (c & 7) == 0) {
          c += 8;
          continue;
        }
        if (((bitmap_[c >> 3] >> (c & 7)) & 1) == 0) {
          ++c;
          continue;
        }
        const std::uint64_t first = c;
        while (c < n && ((bitmap_[c >> 3] >> (c & 7)) & 1) != 0) ++c;
        out->push_back({first * cs, c * cs});
      }
    }
    // What the listing hands out beside them: deleted files' runs (a found volume: every file's).
    for (const _tagMFTDir& e : model_.m_arrMftEntries) {
      if (e.isResident || e.badRuns || e.isDirectory || !(e.isDeleted || found_)) continue;
      add(model_.Clusters(e));
    }
  }

  Entry Root() const override {
    Entry root;
    root.directory = true;
    root.ref.id = kRootRecordNo;
    root.parent.id = kRootRecordNo;
    return root;
  }

  bool List(const Entry& dir, std::vector<Entry>* out, const ListOptions& opt) const override {
    if (dir.ref.id == kOrphanFolderId) {
      out->reserve(out->size() + model_.m_orphans.size());
      for (std::uint32_t index : model_.m_orphans) Add(index, dir, opt, true, out);
      return true;
    }
    if (dir.ref.id > UINT32_MAX) return true;
    const auto dirNo = static_cast<std::uint32_t>(dir.ref.id);
    const auto children = model_.Children(dirNo);
    out->reserve(out->size() + children.size() + 1);
    const bool orphans = !model_.m_orphans.empty();
    for (std::uint32_t index : children) {
      const _tagMFTDir& e = model_.m_arrMftEntries[index];
      if (dirNo == kRootRecordNo && e.recordNo == kRootRecordNo) continue;  // the root's own entry
      if (orphans && model_.IsOrphan(index)) continue;  // listed in the orphan folder
      Add(index, dir, opt, false, out);
    }
    if (dirNo == kRootRecordNo && orphans) {
      Entry& folder = out->emplace_back(OrphanFolderEntry());
      folder.parent = dir.ref;
    }
    return true;
  }

  CopyOutcome Copy(const Entry& file, ByteSink& out, const CopyControl& ctl) const override {
    NtfsCopySource src;
    std::uint32_t index = 0;
    if (!SourceOf(file, &src, &index)) return {CopyStatus::kBadRecord, 0};
    auto vol = OpenVolume(Source());
    if (!vol) return {CopyStatus::kReadError, 0};
    if (src.isResident) {
      std::vector<std::byte> bytes;
      const CopyStatus read = ResidentBytes(*vol, index, &bytes);
      if (read != CopyStatus::kOk) return {read, 0};
      return WriteResidentData(bytes, out, ctl);
    }
    return CopyNtfsData(*vol, boot_, src, out, ctl);
  }

  // The volume and the file's runs (or its resident bytes), found by the first read and kept.
  class Reader final : public FileReader {
   public:
    Reader(const NtfsEngine& engine, Entry file) : engine_(engine), file_(std::move(file)) {}
    ReadAtOutcome Read(std::uint64_t offset, std::span<std::byte> buf) override {
      return ReadThroughCopy(file_, offset, buf, [&](ByteSink& sink, const CopyControl& ctl) -> CopyOutcome {
        if (!vol_) {
          std::uint32_t index = 0;
          if (!engine_.SourceOf(file_, &src_, &index)) return {CopyStatus::kBadRecord, 0};
          // A volume that cannot be opened now, or a record that cannot be read, may be at the
          // next read: nothing is kept.
          auto vol = OpenVolume(engine_.Source());
          if (!vol) return {CopyStatus::kReadError, 0};
          if (src_.isResident) {
            const CopyStatus read = engine_.ResidentBytes(*vol, index, &resident_);
            if (read != CopyStatus::kOk) return {read, 0};
          }
          vol_ = std::move(vol);
        }
        if (src_.isResident) return WriteResidentData(resident_, sink, ctl);
        return CopyNtfsData(*vol_, engine_.boot_, src_, sink, ctl);
      });
    }

   private:
    const NtfsEngine& engine_;
    Entry file_;
    std::unique_ptr<Volume> vol_;
    NtfsCopySource src_;
    std::vector<std::byte> resident_;
  };

  std::unique_ptr<FileReader> OpenReader(const Entry& file) const override {
    return std::make_unique<Reader>(*this, file);
  }

  std::uint64_t UnreadableClusters() const override { return model_.m_stats.clustersUnreadable; }
  DamageCounts Damage() const override {
    const MftScanStats& s = model_.m_stats;
    DamageCounts d;
    d.fileRecords.corrupt = s.recordsBad;
    d.fileRecords.fine = s.recordsRead - s.recordsBad;
    d.fileRecords.unreadable = s.clustersUnreadable * boot_.clusterSize / std::max<std::uint64_t>(boot_.fileRecordSize, 1);
    d.runLists.corrupt = s.runListsBad;
    d.runLists.fine = s.runListsRead - s.runListsBad;
    return d;
  }

  const CMftModel& model() const { return model_; }

 private:
  // What a copy of file reads, from the model; false when the reference names no record of it.
  bool SourceOf(const Entry& file, NtfsCopySource* src, std::uint32_t* index) const {
    if (file.ref.slot >= model_.m_arrMftEntries.size() || model_.m_arrMftEntries[file.ref.slot].recordNo != file.ref.id)
      return false;
    *index = static_cast<std::uint32_t>(file.ref.slot);
    const _tagMFTDir& e = model_.m_arrMftEntries[*index];
    src->size = e.size;
    src->initialized = model_.Initialized(*index);
    src->isResident = e.isResident;
    src->clusters = model_.Clusters(e);
    src->isCompressed = e.isCompressed;
    src->compressionUnit = e.compressionUnit;
    src->badRuns = e.badRuns;
    return true;
  }

  // The model keeps no resident bytes: the record is read again from its MFT slot.
  CopyStatus ResidentBytes(Volume& vol, std::uint32_t index, std::vector<std::byte>* bytes) const {
    const ResidentRead r = ReadResidentData(vol, boot_, model_, model_.m_arrMftEntries[index], bytes);
    if (r == ResidentRead::kOk) return CopyStatus::kOk;
    return r == ResidentRead::kReadError ? CopyStatus::kReadError : CopyStatus::kBadRecord;
  }

  void Add(std::uint32_t index, const Entry& dir, const ListOptions& opt, bool orphan, std::vector<Entry>* out) const {
    const _tagMFTDir& e = model_.m_arrMftEntries[index];
    if (opt.deleted_files_only && !e.isDirectory && !e.isDeleted) return;
    if (MetadataStream(e)) return;
    Entry& x = out->emplace_back();
    x.name = model_.Name(e);
    if (e.isNameless) {
      x.name_source = NameSource::kRecordNumber;
      x.name_number = e.recordNo;
    }
    x.deleted = e.isDeleted;
    x.directory = e.isDirectory;
    x.size = e.size;
    x.created = e.createTime;
    x.modified = e.modifyTime;
    x.accessed = e.accessTime;
    x.ref.id = e.recordNo;
    x.ref.slot = index;
    x.parent = dir.ref;
    x.orphan = orphan || dir.orphan;  // what lies below an orphan is one too
    if (e.isStream) x.stream = model_.StreamName(e);
    if ((e.isDeleted || found_) && !e.isDirectory) x.recoverability = RecoverabilityOf(index);
  }

  // The named streams of the file system's own files ($BadClus:$Bad, $UpCase:$Info, $Extend's
  // $UsnJrnl:$J, …) are no user's data: they are not listed, while their files are. Those files
  // are the first 16 records, and the $-named files whose streams are $-named too.
  bool MetadataStream(const _tagMFTDir& e) const {
    if (!e.isStream) return false;
    if (e.recordNo < kFirstUserRecordNo) return true;
    return model_.Name(e).starts_with('$') && model_.StreamName(e).starts_with('$');
  }
  static constexpr std::uint32_t kFirstUserRecordNo = 16;

  // The cluster bitmap ($Bitmap, record 6), read once: a bit a cluster, set when allocated.
  // Left empty when it cannot be read whole; recoverability is then unknown.
  void LoadBitmap(Volume& vol) {
    const std::uint64_t need = (boot_.totalClusters + 7) / 8;
    const auto& v = model_.m_arrMftEntries;
    for (std::uint32_t i = 0; i < v.size() && i < 64; ++i) {
      const _tagMFTDir& e = v[i];
      if (e.recordNo != 6 || e.isStream || e.isDirectory || e.isDeleted) continue;
      if (need == 0 || e.size < need || need > (std::uint64_t{1} << 32)) return;
      // Takes the bitmap's first `need` bytes and then ends the copy: a damaged record may
      // claim a stream far longer than the volume's clusters need.
      struct Sink : ByteSink {
        std::vector<std::uint8_t>* bytes;
        std::size_t need = 0;
        bool Write(std::span<const std::byte> data) override {
          const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
          const std::size_t n = std::min(data.size(), need - bytes->size());
          bytes->insert(bytes->end(), p, p + n);
          return bytes->size() < need;
        }
      } sink;
      sink.bytes = &bitmap_;
      sink.need = static_cast<std::size_t>(need);
      bitmap_.reserve(sink.need);
      CopyOutcome r;
      if (e.isResident) {
        std::vector<std::byte> bytes;
        if (ReadResidentData(vol, boot_, model_, e, &bytes) == ResidentRead::kOk) r = WriteResidentData(bytes, sink, {});
        else r.status = CopyStatus::kReadError;
      } else {
        NtfsCopySource src;
        src.size = e.size;
        src.initialized = model_.Initialized(i);
        src.clusters = model_.Clusters(e);
        src.isCompressed = e.isCompressed;
        src.compressionUnit = e.compressionUnit;
        src.badRuns = e.badRuns;
        r = CopyNtfsData(vol, boot_, src, sink, {});
      }
      // Whole, or not at all (a copy stopped by the full sink reports a write error).
      const bool full = bitmap_.size() == need;
      if (!full || (r.status != CopyStatus::kOk && r.status != CopyStatus::kWriteError)) bitmap_ = {};
      return;
    }
  }

  // Allocated clusters among [lcn, lcn + count); the bitmap covers them (runs lie inside the
  // volume).
  std::uint64_t Allocated(std::uint64_t lcn, std::uint64_t count) const {
    std::uint64_t n = 0;
    const std::uint64_t end = lcn + count;
    while (lcn < end && (lcn & 7) != 0) n += (bitmap_[lcn >> 3] >> (lcn & 7)) & 1, ++lcn;
    for (; end - lcn >= 64; lcn += 64) {
      std::uint64_t w;
      std::memcpy(&w, bitmap_.data() + (lcn >> 3), 8);
      n += static_cast<std::uint64_t>(std::popcount(w));
    }
    for (; lcn < end; ++lcn) n += (bitmap_[lcn >> 3] >> (lcn & 7)) & 1;
    return n;
  }

  // A deleted file's (or stream's) clusters the copy reads, judged by the bitmap: none of them
  // allocated now, some, or all.
  Recoverability RecoverabilityOf(std::uint32_t index) const {
    const Recoverability r = ClusterVerdict(model_.m_arrMftEntries[index]);
    return r == Recoverability::kIntact && contentMismatch_.count(index) != 0 ? Recoverability::kContentMismatch : r;
  }

  Recoverability ClusterVerdict(const _tagMFTDir& e) const {
    if (e.isResident) return Recoverability::kIntact;
    if (bitmap_.empty() || e.badRuns || boot_.clusterSize == 0) return Recoverability::kUnknown;
    // A compressed file reads whole units; any other the clusters its size covers.
    std::uint64_t left = e.isCompressed ? UINT64_MAX : (e.size + boot_.clusterSize - 1) / boot_.clusterSize;
    std::uint64_t total = 0, used = 0;
    for (const _tagClusterList& r : model_.Clusters(e)) {
      if (left == 0) break;
      const std::uint64_t take = std::min<std::uint64_t>(left, r.clusterCount);
      left -= take;
      if (r.sparse) continue;
      const auto lcn = static_cast<std::uint64_t>(r.startLcn);
      if (lcn > boot_.totalClusters || take > boot_.totalClusters - lcn) return Recoverability::kUnknown;
      if (lcn > readableClusters_ || take > readableClusters_ - lcn) return Recoverability::kUnknown;
      total += take;
      used += Allocated(lcn, take);
    }
    if (used == 0) return Recoverability::kIntact;
    return used == total ? Recoverability::kOverwritten : Recoverability::kPartial;
  }

  // Reads the first bytes of every file the listing will judge (deleted ones; a found volume's
  // all) whose clusters are all free, in the order they lie on the volume, and keeps those whose
  // bytes contradict their names. Named streams (their name is their file's), compressed files
  // (their first bytes are not the file's) and files starting with a hole are left as the
  // clusters judge them.
  void CheckContent(Volume& vol, const ScanControl& ctl) {
    contentMismatch_.clear();
    const auto& v = model_.m_arrMftEntries;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> heads;  // (first cluster, entry)
    for (std::uint32_t i = 0; i < v.size(); ++i) {
      const _tagMFTDir& e = v[i];
      if (e.isDirectory || e.isStream || e.isResident || e.isCompressed || e.size == 0 || !(e.isDeleted || found_))
        continue;
      if ( ClusterVerdict(e) != Recoverability::kIntact) continue;
      const auto runs = model_.Clusters(e);
      if (runs.empty() || runs.front().sparse || runs.front().startLcn < 0) continue;
      heads.emplace_back(static_cast<std::uint64_t>(runs.front().startLcn), i);
    }
    std::sort(heads.begin(), heads.end());
    std::vector<std::byte> head;
    for (const auto& [lcn, i] : heads) {
      if (ctl.stopped()) return;
      const _tagMFTDir& e = v[i];
      head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(e.size, kContentHeadBytes)));
      if (!ReadExact(vol, lcn * boot_.clusterSize, head)) continue;
      if (ContentContradictsName(model_.Name(e), head)) contentMismatch_.insert(i);
    }
  }

  // A found volume whose root record is gone (a new MFT took it): its top folders still name
  // the root as their parent and are listed there, not as orphans.
  void AdoptRootless() {
    const auto& v = model_.m_arrMftEntries;
    if (std::any_of(v.begin(), v.end(), [](const _tagMFTDir& e) { return e.recordNo == kRootRecordNo; })) return;
    auto& o = model_.m_orphans;
    o.erase(std::remove_if(o.begin(), o.end(), [&](std::uint32_t i) { return v[i].parentNo == kRootRecordNo; }), o.end());
  }

  // Folders of a found volume whose records are gone while files in them were found: where an
  // index block names one, it comes back as a deleted folder of that name (under its own parent,
  // named so in turn where it can be), and its files are listed in it instead of as orphans.
  void NameLostFolders() {
    if (foundNames_.empty() || model_.m_orphans.empty()) return;
    auto& v = model_.m_arrMftEntries;
    std::unordered_set<std::uint32_t> known;
    for (const _tagMFTDir& e : v) known.insert(e.recordNo);
    std::unordered_map<std::uint32_t, const FoundFolderName*> names;
    for (const FoundFolderName& n : foundNames_) names.emplace(n.recordNo, &n);
    const bool rootless = !known.count(kRootRecordNo);
    std::vector<std::uint32_t> wanted;
    for (std::uint32_t i : model_.m_orphans) wanted.push_back(v[i].parentNo);
    std::unordered_set<std::uint32_t> added;
    const std::size_t first = v.size();
    while (!wanted.empty()) {
      const std::uint32_t no = wanted.back();
      wanted.pop_back();
      if (known.count(no) || no == kRootRecordNo) continue;
      auto it = names.find(no);
      if (it == names.end()) continue;
      known.insert(no);
      added.insert(no);
      const FoundFolderName& n = *it->second;
      if (n.name.size() > UINT16_MAX) continue;
      _tagMFTDir d;
      d.recordNo = no;
      d.parentNo = n.parentNo;
      d.isDirectory = 1;
      d.isDeleted = 1;
      d.nameOffset = static_cast<std::uint32_t>(model_.m_strNames.size());
      d.nameLength = static_cast<std::uint16_t>(n.name.size());
      model_.m_strNames.append(n.name);
      v.push_back(d);
      wanted.push_back(n.parentNo);
    }
    if (added.empty()) return;
    auto& o = model_.m_orphans;
    o.erase(std::remove_if(o.begin(), o.end(), [&](std::uint32_t i) { return added.count(v[i].parentNo) != 0; }), o.end());
    for (std::size_t i = first; i < v.size(); ++i) {
      const std::uint32_t p = v[i].parentNo;
      const bool placed = (p == kRootRecordNo && rootless) || (known.count(p) && p != v[i].recordNo);
      if (!placed) o.push_back(static_cast<std::uint32_t>(i));
    }
    model_.BuildParentIndex();
  }

  std::string kind_ = kKindNtfs;
  _tagNtfsBoot boot_;
  bool backupBoot_ = false;
  bool found_ = false;
  std::vector<_tagClusterList> foundRuns_;
  std::vector<std::uint8_t> foundInUse_;
  std::vector<FoundFolderName> foundNames_;
  CMftModel model_;
  std::vector<std::uint8_t> bitmap_;
  std::uint64_t readableClusters_ = UINT64_MAX;  // clusters the image or partition holds
  std::unordered_set<std::uint32_t> contentMismatch_;  // entries whose first bytes contradict their names
};

}  // namespace

std::unique_ptr<Engine> MakeNtfsEngine(const VolumeSource& source, std::span<const std::byte, 512> boot,
                                       bool backup) {
  _tagNtfsBoot b;
  if (!ParseNtfsBoot(boot, &b)) return nullptr;
  return std::make_unique<NtfsEngine>(source, b, backup);
}

std::unique_ptr<Engine> MakeFoundNtfsEngine(const VolumeSource& window, FoundNtfsLayout layout) {
  return std::make_unique<NtfsEngine>(window, std::move(layout));
}

}  // namespace fernquill
