// The FAT engine: FAT12 and FAT16 (kind "FAT") and FAT32. Nothing is read ahead: each listing
// reads its directory along its cluster chain, and a walk over the tree shares one table cache.
//
// Survey adds what only the whole volume knows: the map of which clusters live files hold and
// where every deleted entry starts (fat_survey.h), which decides the clusters a deleted file is
// copied from and how recoverable it is, and the directories in free space that no walk from
// the root reaches (the orphan folder). Before Survey has ended, a deleted file is judged by
// the table alone: 已覆盖 when its first cluster is in use, else 未知; it is copied from its
// first cluster on over the free clusters, as it always was.
#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "engine/content_check.h"
#include "engine/engines.h"
#include "fat/dir_loader.h"
#include "fat/fat_boot.h"
#include "fat/fat_copy.h"
#include "fat/fat_survey.h"
#include "fat/fat_table.h"
#include "volume/volume.h"
#include "volume/volume_list.h"

namespace fernquill {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

Entry ToEntry(_tagFat12Item&& it, const EntryRef& parent) {
  Entry e;
  // The displayed name; most need no trimming and are moved, not copied.
  std::string& name = it.hasLongName ? it.longName : it.shortName;
  if (name.empty() || (!Blank(name.front()) && !Blank(name.back())))
    e.name = std::move(name);
  else
    e.name = it.DisplayName();
  e.deleted = it.isDeleted;
  e.directory = it.isDirectory;
  e.time_base = TimeBase::kFatLocal;
  e.size = it.isDirectory ? 0 : it.fileSize;
  // Dates that cannot be (month 15, day 0) show no time rather than an impossible one.
  if (ValidFatDate(it.createdDateWord) && ValidFatTime(it.createdTimeWord))
    e.created = static_cast<std::uint64_t>(it.createdHundredths) << 32 |
                static_cast<std::uint64_t>(it.createdDateWord) << 16 | it.createdTimeWord;
  if (ValidFatDate(it.modifiedDateWord) && ValidFatTime(it.modifiedTimeWord))
    e.modified = static_cast<std::uint64_t>(it.modifiedDateWord) << 16 | it.modifiedTimeWord;
  if (ValidFatDate(it.accessedDateWord)) e.accessed = static_cast<std::uint64_t>(it.accessedDateWord) << 16;
  e.ref.id = it.firstCluster;
  e.parent = parent;
  return e;
}

// The orphan pass bounds its work: at most this many directories found in free space are kept
// (a volume whose free space is full of directory-like clusters is listed that far, not
// without end), and at most this many bytes are read at once.
constexpr std::size_t kMaxOrphanDirs = 1 << 16;
constexpr std::size_t kOrphanReadBytes = 4 << 20;

// What Survey learned, handed to listings and copies as a whole once it is complete.
struct SurveyResult {
  ClusterMap map;
  std::vector<Entry> orphans;  // the orphan folder's entries
  // Deleted files (by reference) whose clusters the map gives them but whose first bytes
  // contradict their names: not intact whatever the map says.
  std::set<std::pair<std::uint64_t, std::uint64_t>> contentMismatch;
  // Deleted files whose clusters reach past the end of a volume cut short: cannot be judged.
  std::set<std::pair<std::uint64_t, std::uint64_t>> pastEnd;
  // Files in use whose chain is broken, by first cluster (EntryDamage::kChain).
  std::unordered_set<std::uint32_t> brokenChains;
  DamageCounts damage;
};

// A deleted entry's last-write time as the cluster map orders entries (0 when unknown).
std::uint32_t Stamp(const Entry& e) { return e.modified == kNoStoredTime ? 0 : static_cast<std::uint32_t>(e.modified); }

class FatEngine : public Engine {
 public:
  FatEngine(VolumeSource source, std::string kind, const FatGeometry& geo, bool from_backup)
      : Engine(std::move(source)), kind_(std::move(kind)), geo_(geo), from_backup_(from_backup) {}

  const std::string& Kind() const override { return kind_; }
  EngineAbilities Abilities() const override { return {.long_load = false, .survey = true, .orphan_search = true, .streams = false}; }
  ScanError Load(const ScanControl&) override { return ScanError::kOk; }
  ScanError Survey(const ScanControl& ctl) override;
  bool Surveyed() const override { return Result() != nullptr; }
  void SetOrphanPass(bool on) override { orphan_pass_ = on; }
  bool UsedBackupBoot() const override { return from_backup_; }
  DamageCounts Damage() const override {
    auto survey = Result();
    return survey ? survey->damage : DamageCounts{};
  }

  Entry Root() const override {
    Entry root;
    root.directory = true;
    root.time_base = TimeBase::kFatLocal;
    return root;
  }

  bool List(const Entry& dir, std::vector<Entry>* out, const ListOptions& opt) const override {
    auto vol = OpenVolume(Source());
    if (!vol) return false;
    FatTable table(*vol, geo_);
    std::vector<_tagFat12Item> items;
    return ListWith(table, Result(), dir, out, opt, items);
  }

  CopyOutcome Copy(const Entry& file, ByteSink& out, const CopyControl& ctl) const override {
    if (file.directory || file.ref.id > UINT32_MAX) return {CopyStatus::kBadRecord, 0};
    if (file.size == 0) return {};
    auto vol = OpenVolume(Source());
    if (!vol) return {CopyStatus::kReadError, 0};
    FatTable table(*vol, geo_);
    return CopyPlanned(table, PlanOf(table, file), file.size, out, ctl);
  }

  // The volume, its table cache and the file's clusters, found by the first read and kept.
  class Reader final : public FileReader {
   public:
    Reader(const FatEngine& engine, Entry file) : engine_(engine), file_(std::move(file)) {}
    ReadAtOutcome Read(std::uint64_t offset, std::span<std::byte> buf) override {
      return ReadThroughCopy(file_, offset, buf, [&](ByteSink& sink, const CopyControl& ctl) -> CopyOutcome {
        if (file_.ref.id > UINT32_MAX) return {CopyStatus::kBadRecord, 0};
        if (!table_) {
          // A volume that cannot be opened now may open at the next read: nothing is kept.
          vol_ = OpenVolume(engine_.Source());
          if (!vol_) return {CopyStatus::kReadError, 0};
          table_.emplace(*vol_, engine_.geo_);
          plan_ = engine_.PlanOf(*table_, file_);
        }
        return CopyPlanned(*table_, plan_, file_.size, sink, ctl);
      });
    }

   private:
    const FatEngine& engine_;
    Entry file_;
    std::unique_ptr<Volume> vol_;
    std::optional<FatTable> table_;
    FatCopyPlan plan_;
  };

  std::unique_ptr<FileReader> OpenReader(const Entry& file) const override {
    return std::make_unique<Reader>(*this, file);
  }

  void ClaimedRanges(std::vector<ByteRange>* out) const override {
    // Boot sector, reserved sectors, the tables and (FAT12/16) the fixed root.
    out->push_back({0, geo_.SectorOffset(geo_.dataStart)});
    auto survey = Result();
    if (!survey) return;
    std::vector<ClusterRun> runs;
    survey->map.ClaimedRuns(&runs);
    for (const ClusterRun& r : runs) {
      if (r.count == 0 || r.first < 2 || r.first > geo_.maxCluster()) continue;
      const std::uint32_t last = std::min<std::uint32_t>(r.first + (r.count - 1), geo_.maxCluster());
      out->push_back({geo_.ClusterOffset(r.first), geo_.ClusterOffset(last) + geo_.clusterBytes()});
    }
  }

  void Enumerate(const Entry& from, const DirVisitor& visit, const ScanControl& ctl,
                 const ListOptions& opt) const override {
    // One handle and one table cache for the whole walk.
    auto vol = OpenVolume(Source());
    if (!vol) return VisitUnreadable(from, visit);
    FatTable table(*vol, geo_);
    auto survey = Result();
    std::vector<_tagFat12Item> items;  // reused from directory to directory
    WalkTree(from, [&](const Entry& dir, std::vector<Entry>* out) { return ListWith(table, survey, dir, out, opt, items); },
             visit, ctl);
  }

 private:
  bool fat32() const { return geo_.type == FatType::kFat32; }

  // The clusters a copy of file reads: a deleted file's as the survey's map places them (once
  // it has run), any other along its chain or, with the chain gone, over the free clusters.
  FatCopyPlan PlanOf(FatTable& table, const Entry& file) const {
    _tagFat12Item item;
    item.firstCluster = static_cast<std::uint32_t>(file.ref.id);
    item.fileSize = file.size;
    item.isDeleted = file.deleted;
    if (file.deleted) {
      if (auto survey = Result()) {
        ClusterVerdict verdict;
        return survey->map.Plan(item.firstCluster, file.size, Stamp(file), &verdict);
      }
    }
    return PlanFatCopy(table, item);
  }

  static CopyOutcome CopyPlanned(FatTable& table, const FatCopyPlan& plan, std::uint64_t size, ByteSink& out,
                                 const CopyControl& ctl) {
    if (plan.runs.empty()) return {plan.shortfall == CopyStatus::kOk ? CopyStatus::kBadRecord : plan.shortfall, 0};
    return CopyFatPlan(table, plan, size, out, ctl);
  }

  std::shared_ptr<const SurveyResult> Result() const {
    std::lock_guard<std::mutex> lock(mu_);
    return survey_;
  }

  // items: the caller's scratch for the decoded records. dir_clusters: where a deleted
  // directory's listing puts the clusters it read (Survey's claims). tally: where the listing
  // of a directory in use adds what it met (Survey's count of damage).
  bool ListWith(FatTable& table, const std::shared_ptr<const SurveyResult>& survey, const Entry& dir,
                std::vector<Entry>* out, const ListOptions& opt, std::vector<_tagFat12Item>& items,
                std::vector<std::uint32_t>* dir_clusters = nullptr, FatDirTally* tally = nullptr) const {
    if (dir.ref.id == kOrphanFolderId) {
      if (survey) out->insert(out->end(), survey->orphans.begin(), survey->orphans.end());
      return true;
    }
    if (dir.ref.id > UINT32_MAX) return false;
    const auto c = static_cast<std::uint32_t>(dir.ref.id);
    items.clear();
    // Deleting a directory marks only its own entry: what is inside keeps its first byte, but
    // everything reached through a deleted directory is deleted (and a leaving-out of live
    // files must not leave those out).
    FatDirTarget target{&items, opt.deleted_files_only && !dir.deleted};
    target.dir_clusters = dir_clusters;
    // A deleted directory listed in its parent must name that parent in its "..".
    if (dir.deleted && dir.parent.id <= UINT32_MAX && !(dir.orphan && dir.parent.id == kOrphanFolderId))
      target.parent = static_cast<std::int64_t>(dir.parent.id);
    // A directory in use is counted, so that its entries can tell they were listed from a
    // damaged one; what a deleted directory's clusters hold now is no damage.
    FatDirTally here;
    if (!dir.deleted && !dir.orphan) target.tally = &here;
    const std::size_t table_failures = table.failed_reads();
    const bool ok = LoadFatDirectory(table, c, dir.deleted, target);
    if (tally != nullptr) {
      tally->blocks_fine += here.blocks_fine;
      tally->blocks_unreadable += here.blocks_unreadable;
      tally->blocks_corrupt += here.blocks_corrupt;
      tally->chains_fine += here.chains_fine;
      tally->chains_unreadable += here.chains_unreadable;
      tally->chains_corrupt += here.chains_corrupt;
    }
    if (!ok && opt.problem != nullptr)
      *opt.problem = table.failed_reads() > table_failures ? ListProblem::kTable : ListProblem::kDirectory;
    out->reserve(out->size() + items.size() + 1);
    for (auto& it : items) {
      if (dir.deleted) it.isDeleted = true;
      if (opt.deleted_files_only && !it.isDirectory && !it.isDeleted) continue;
      Entry e = ToEntry(std::move(it), dir.ref);
      e.orphan = dir.orphan;
      if (e.deleted && !e.directory) e.recoverability = Judge(table, survey.get(), e);
      if (here.damaged()) e.damage = EntryDamage::kDirectory;
      else if (survey && !e.deleted && !e.directory && e.size != 0 && e.ref.id <= UINT32_MAX &&
               survey->brokenChains.count(static_cast<std::uint32_t>(e.ref.id)) != 0)
        e.damage = EntryDamage::kChain;
      out->push_back(std::move(e));
    }
    const bool root = c == 0 || (fat32() && c == geo_.rootCluster);
    if (root && !dir.orphan && survey && !survey->orphans.empty()) {
      Entry folder = OrphanFolderEntry();
      folder.time_base = TimeBase::kFatLocal;
      folder.parent = dir.ref;
      out->push_back(std::move(folder));
    }
    return ok;
  }

  // A deleted file's recoverability: by the survey's map, or before it by the table alone.
  Recoverability Judge(FatTable& table, const SurveyResult* survey, const Entry& e) const {
    if (e.ref.id < 2 || e.ref.id > geo_.maxCluster()) return e.size == 0 ? Recoverability::kIntact : Recoverability::kOverwritten;
    const auto first = static_cast<std::uint32_t>(e.ref.id);
    if (e.size == 0) return Recoverability::kIntact;
    if (survey == nullptr) {
      std::uint32_t v = 0;
      if (!table.Entry(first, &v)) return Recoverability::kUnknown;
      return v != 0 ? Recoverability::kOverwritten : Recoverability::kUnknown;
    }
    ClusterVerdict verdict;
    survey->map.Plan(first, e.size, Stamp(e), &verdict);
    switch (verdict) {
      case ClusterVerdict::kIntact:
        if (survey->pastEnd.count({e.ref.id, e.ref.slot}) != 0) return Recoverability::kUnknown;
        return survey->contentMismatch.count({e.ref.id, e.ref.slot}) != 0 ? Recoverability::kContentMismatch
                                                                          : Recoverability::kIntact;
      case ClusterVerdict::kPartial: return Recoverability::kPartial;
      case ClusterVerdict::kOverwritten: return Recoverability::kOverwritten;
      case ClusterVerdict::kDoubtful: return Recoverability::kDoubtful;
    }
    return Recoverability::kUnknown;
  }

  // Collects every deleted entry below the directories of starts (the root, or the orphan
  // directories) into the map; false when ctl stopped it.
  // max_dirs bounds the directories listed (the orphans' trees: free space full of
  // directory-like clusters must not make the pass list the whole volume as directories).
  // damage (when given) receives the count of the directories in use and of their files'
  // chains, broken the first clusters of the files whose chain is broken.
  bool ClaimTree(FatTable& table, const std::vector<Entry>& starts, ClusterMap& map, const ScanControl& ctl,
                 std::unordered_set<std::uint32_t>* reached, std::size_t max_dirs = SIZE_MAX,
                 std::vector<Entry>* files = nullptr, DamageCounts* damage = nullptr,
                 std::unordered_set<std::uint32_t>* broken = nullptr) const;

  // Whether the chain of a file in use holds exactly the clusters its size needs and then ends:
  // fine, unreadable (the table could not be read) or corrupt (a loop, a link off the volume, a
  // free or bad cluster, too short or too long). Walks no further than the size needs.
  enum class ChainState { kFine, kUnreadable, kCorrupt };
  // The walk is WalkChain's, so that a chain the second table copy mends is whole here too.
  ChainState CheckFileChain(FatTable& table, std::uint32_t first, std::uint64_t size) const {
    const std::uint64_t needed = (size + geo_.clusterBytes() - 1) / geo_.clusterBytes();
    std::uint64_t k = 0;
    // One cluster more than the size needs stops the walk: the chain runs past its size.
    const ChainEnd end = WalkChain(table, first, [&](std::uint32_t) { return ++k <= needed; });
    if (end == ChainEnd::kReadError) return ChainState::kUnreadable;
    return end == ChainEnd::kEndMark && k == needed ? ChainState::kFine : ChainState::kCorrupt;
  }

  // Reads the first bytes of every deleted file the finished map calls intact, and keeps those
  // whose bytes contradict their names in result.contentMismatch.
  void CheckContent(Volume& vol, FatTable& table, const std::vector<Entry>& files, SurveyResult& result,
                    const ScanControl& ctl) const {
    std::vector<std::byte> head;
    for (const Entry& e : files) {
      if (ctl.stopped()) return;
      if (e.size == 0 || Judge(table, &result, e) != Recoverability::kIntact) continue;
      ClusterVerdict verdict;
      const FatCopyPlan plan = result.map.Plan(static_cast<std::uint32_t>(e.ref.id), e.size, Stamp(e), &verdict);
      if (plan.runs.empty()) continue;
      const ClusterRun& last = plan.runs.back();
      if (geo_.ClusterOffset(last.first + last.count - 1) + geo_.clusterBytes() > vol.Size()) {
        result.pastEnd.insert({e.ref.id, e.ref.slot});
        continue;
      }
      head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(e.size, kContentHeadBytes)));
      if (!ReadExact(vol, geo_.ClusterOffset(plan.runs.front().first), head)) continue;
      if (ContentContradictsName(e.name, head)) result.contentMismatch.insert({e.ref.id, e.ref.slot});
    }
  }

  // The entries of the loose clusters (candidates no listing has read), as they stand, for the
  // orphan folder: all deleted, their claims in the map (files judged once it is finished).
  // After a format over another geometry (foreign: directories found whose "." names another
  // cluster), only clusters that name a directory this geometry agrees with are taken. False
  // when ctl stopped it.
  bool ListLoose(FatTable& table, const std::vector<std::uint32_t>& loose, std::size_t foreign,
                 std::unordered_set<std::uint32_t>& reached, ClusterMap& map, const ScanControl& ctl,
                 std::vector<Entry>* out) const;

  std::string kind_;
  FatGeometry geo_;
  bool from_backup_ = false;
  bool orphan_pass_ = true;
  mutable std::mutex mu_;
  std::shared_ptr<const SurveyResult> survey_;
};

bool FatEngine::ClaimTree(FatTable& table, const std::vector<Entry>& starts, ClusterMap& map, const ScanControl& ctl,
                          std::unordered_set<std::uint32_t>* reached, std::size_t max_dirs,
                          std::vector<Entry>* files, DamageCounts* damage,
                          std::unordered_set<std::uint32_t>* broken) const {
  FatDirTally tally;
  std::size_t listed = 0;
  std::vector<_tagFat12Item> items;
  std::vector<std::uint32_t> clusters;
  // The claims are made before the survey has a result: listings judge nothing meanwhile.
  const std::shared_ptr<const SurveyResult> none;
  for (const Entry& start : starts) {
    if (ctl.stopped()) return false;
    WalkTree(
        start,
        [&](const Entry& dir, std::vector<Entry>* out) {
          clusters.clear();
          const bool ok = ListWith(table, none, dir, out, {}, items, dir.deleted ? &clusters : nullptr,
                                   damage != nullptr ? &tally : nullptr);
          // A deleted directory counts as reached only when its cluster was read as its own
          // (not when it now holds another directory, which may then be an orphan).
          if (dir.ref.id <= UINT32_MAX && (!dir.deleted || !clusters.empty()))
            reached->insert(static_cast<std::uint32_t>(dir.ref.id));
          if (dir.deleted && dir.ref.id <= UINT32_MAX)
            map.AddDeletedDir(static_cast<std::uint32_t>(dir.ref.id), clusters);
          reached->insert(clusters.begin(), clusters.end());
          for (const Entry& e : *out) {
            if (damage != nullptr && !e.deleted && !e.directory && e.size != 0 && e.ref.id <= UINT32_MAX) {
              const auto first = static_cast<std::uint32_t>(e.ref.id);
              switch (CheckFileChain(table, first, e.size)) {
                case ChainState::kFine: ++damage->clusterChains.fine; break;
                case ChainState::kUnreadable: ++damage->clusterChains.unreadable; break;
                case ChainState::kCorrupt:
                  ++damage->clusterChains.corrupt;
                  if (broken != nullptr) broken->insert(first);
                  break;
              }
            }
            if (!e.deleted || e.ref.id > UINT32_MAX) continue;
            const auto c = static_cast<std::uint32_t>(e.ref.id);
            // A deleted directory claims what its own listing reads; one that cannot be
            // listed any more (its cluster reused) still claims its first cluster.
            if (e.directory) map.AddDeletedDir(c, {});
            else map.AddDeletedFile(c, e.size, Stamp(e));
            if (!e.directory && files != nullptr) files->push_back(e);
          }
          return ok;
        },
        [&](const DirVisit&) { return ++listed < max_dirs; }, ctl);
    if (listed >= max_dirs) break;
  }
  if (damage != nullptr) {
    damage->dirBlocks.fine += tally.blocks_fine;
    damage->dirBlocks.unreadable += tally.blocks_unreadable;
    damage->dirBlocks.corrupt += tally.blocks_corrupt;
    damage->clusterChains.fine += tally.chains_fine;
    damage->clusterChains.unreadable += tally.chains_unreadable;
    damage->clusterChains.corrupt += tally.chains_corrupt;
  }
  return !ctl.stopped();
}

bool FatEngine::ListLoose(FatTable& table, const std::vector<std::uint32_t>& loose, std::size_t foreign,
                          std::unordered_set<std::uint32_t>& reached, ClusterMap& map, const ScanControl& ctl,
                          std::vector<Entry>* out) const {
  std::vector<std::byte> buf(geo_.clusterBytes());
  std::vector<_tagFat12Item> items;
  std::vector<Entry> dirs;
  // Whether cluster c begins the directory that names it in its ".".
  auto agrees = [&](std::uint32_t c) {
    std::array<std::byte, 32> dot {};
    if (c < 2 || c > geo_.maxCluster() || !ReadExact(table.volume(), geo_.ClusterOffset(c), dot)) return false;
    ByteReader r(dot);
    return r.u8at(0) == '.' && r.u8at(11) == 0x10 &&
           (static_cast<std::uint32_t>(r.u16at(20).value_or(0)) << 16 | r.u16at(26).value_or(0)) == c;
  };
  for (std::uint32_t c : loose) {
    if (ctl.stopped()) return false;
    if (reached.count(c) != 0) continue;
    if (!ReadExact(table.volume(), geo_.ClusterOffset(c), buf)) continue;
    items.clear();
    LfnStack stack;
    ListFatDirClusterBytes(table, c, buf, stack, {&items});
    if (items.empty()) continue;
    if (foreign > 0 && std::none_of(items.begin(), items.end(), [&](const _tagFat12Item& it) {
          return it.isDirectory && agrees(it.firstCluster);
        }))
      continue;
    reached.insert(c);
    map.AddDeletedDir(c, {c});
    for (auto& it : items) {
      Entry e = ToEntry(std::move(it), {kOrphanFolderId, 0});
      e.deleted = true;
      e.orphan = true;
      if (e.ref.id <= UINT32_MAX) {
        const auto first = static_cast<std::uint32_t>(e.ref.id);
        if (!e.directory) map.AddDeletedFile(first, e.size, Stamp(e));
        else if (reached.count(first) == 0) map.AddDeletedDir(first, {});
      }
      // A directory already walked (found in free space by its "."): its claims are in.
      if (e.directory && reached.count(static_cast<std::uint32_t>(std::min<std::uint64_t>(e.ref.id, UINT32_MAX))) == 0)
        dirs.push_back(e);
      out->push_back(std::move(e));
    }
  }
  // What the loose directories hold claims clusters too.
  return ClaimTree(table, dirs, map, ctl, &reached, 2 * kMaxOrphanDirs);
}

ScanError FatEngine::Survey(const ScanControl& ctl) {
  auto vol = OpenVolume(Source());
  if (!vol) return ScanError::kLoadRoot;
  auto result = std::make_shared<SurveyResult>();
  ClusterMap& map = result->map;
  // Progress: the table is the first tenth, the free clusters the rest.
  ScanControl table_ctl;
  table_ctl.stop = ctl.stop;
  if (ctl.progress)
    table_ctl.progress = [&](std::uint64_t done, std::uint64_t total) { ctl.progress(done, total ? total * 10 : 1); };
  bool stopped = false;
  FatCopyTally copies;
  if (!map.ReadTable(*vol, geo_, table_ctl, &stopped, &copies)) return stopped ? ScanError::kStopped : ScanError::kLoadRoot;
  result->damage.tableEntries = {copies.alike, copies.unread, copies.differ};

  FatTable table(*vol, geo_);
  std::unordered_set<std::uint32_t> reached;
  std::vector<Entry> loose_entries;
  std::vector<Entry> files;
  if (!ClaimTree(table, {Root()}, map, ctl, &reached, SIZE_MAX, &files, &result->damage, &result->brokenChains))
    return ScanError::kStopped;

  if (orphan_pass_) {
    // Directories in free space: free clusters that begin like a directory ("." and "..")
    // whose cluster no walk reached. Free clusters are read in runs of up to 4 MiB; each
    // directory found is listed from the bytes already read, for the directories it names
    // (those are shown inside it, not beside it).
    const std::size_t cb = geo_.clusterBytes();
    std::size_t run_max = std::max<std::size_t>(1, kOrphanReadBytes / cb);
    // No read goes past the volume's end: a small volume needs no room for more.
    if (const std::uint64_t size = vol->Size(); size != 0)
      run_max = static_cast<std::size_t>(std::min<std::uint64_t>(run_max, std::max<std::uint64_t>(1, (size + cb - 1) / cb)));
    const std::uint64_t free_total = std::max<std::uint64_t>(1, map.free_clusters());
    std::uint64_t free_done = 0;
    std::vector<std::byte> buf;
    std::vector<_tagFat12Item> items;
    struct Found {
      std::uint32_t cluster;
      std::uint32_t up;   // what its ".." names
      _tagFat12Item dot;  // the "." entry: the directory's own times
      bool files = false;  // its first cluster names a file with data
    };
    std::vector<Found> found;
    // Free clusters of entries without "." (LooksLikeDirContinuation): further clusters of
    // deleted directories. Those no listing reads are loose: nothing leads to them any more.
    std::vector<std::uint32_t> loose;
    // Directories found here whose "." names another cluster: a volume of another geometry
    // was here before this one was formatted.
    std::size_t foreign = 0;
    // (parent, child): a found directory naming a subdirectory; the child is shown inside its
    // parent, not beside it, when its ".." names that parent back.
    std::unordered_set<std::uint64_t> named;
    for (std::uint32_t c = 2; c <= geo_.maxCluster() && found.size() < kMaxOrphanDirs;) {
      if (map.used(c)) {
        ++c;
        continue;
      }
      std::uint32_t n = 1;
      while (n < run_max && c + n <= geo_.maxCluster() && !map.used(c + n)) ++n;
      if (ctl.stopped()) return ScanError::kStopped;
      buf.resize(static_cast<std::size_t>(n) * cb);
      const ReadOutcome r = ReadFully(*vol, geo_.ClusterOffset(c), buf);
      const std::size_t whole = r.got / cb;  // clusters read whole; the rest is passed over
      for (std::size_t k = 0; k < whole && found.size() < kMaxOrphanDirs; ++k) {
        const std::uint32_t at = c + static_cast<std::uint32_t>(k);
        ByteSpan cl = ByteSpan(buf).subspan(k * cb, cb);
        ByteReader rd(cl);
        if (!(rd.u8at(0) == '.' && rd.u8at(11) == 0x10 && rd.u8at(32) == '.' && rd.u8at(33) == '.')) {
          if (loose.size() < kMaxOrphanDirs && LooksLikeDirContinuation(geo_, cl)) loose.push_back(at);
          continue;
        }
        if (reached.count(at) != 0) continue;
        // A "." that names another cluster than the one it lies in belongs to a volume of
        // another geometry (formatted over): read here, its files would come from wrong places.
        if ((static_cast<std::uint32_t>(rd.u16at(20).value_or(0)) << 16 | rd.u16at(26).value_or(0)) != at) {
          ++foreign;
          continue;
        }
        items.clear();
        LfnStack stack;
        ListFatDirClusterBytes(table, at, cl, stack, {&items});
        // A cluster holds at least 512 bytes: the ".." entry (bytes 32..63) lies inside it.
        Found f{at, (static_cast<std::uint32_t>(LoadU16(cl, 32 + 20)) << 16) | LoadU16(cl, 32 + 26), {}, false};
        for (const auto& it : items) {
          if (it.isDirectory && it.firstCluster != at) named.insert(static_cast<std::uint64_t>(at) << 32 | it.firstCluster);
          if (!it.isDirectory && it.fileSize > 0) f.files = true;
        }
        LfnStack none;
        DecodeFatEntry(none, cl.first(kDirEntrySize), &f.dot);
        found.push_back(std::move(f));
      }
      free_done += n;
      if (ctl.progress) ctl.progress(free_total + free_done * 9, free_total * 10);
      c += n;
    }
    // Shown: directories with files of their own, or whose subdirectories found here have
    // some (a folder of folders), unless a shown directory holds them. Directories with
    // nothing to recover are left out: free space full of directory-like clusters (or of
    // empty folders) would otherwise fill the orphan folder with thousands of empty ones.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> kids_with_files;  // by what ".." names
    for (const Found& f : found)
      if (f.files) kids_with_files[f.up].push_back(f.cluster);
    std::unordered_set<std::uint32_t> shown;
    for (const Found& f : found) {
      bool keep = f.files;
      if (auto it = kids_with_files.find(f.cluster); !keep && it != kids_with_files.end()) {
        for (std::uint32_t g : it->second)
          if (named.count(static_cast<std::uint64_t>(f.cluster) << 32 | g) != 0) keep = true;
      }
      if (keep) shown.insert(f.cluster);
    }
    for (const Found& f : found) {
      if (shown.count(f.cluster) == 0) continue;
      if (shown.count(f.up) != 0 && named.count(static_cast<std::uint64_t>(f.up) << 32 | f.cluster) != 0) continue;
      _tagFat12Item it = f.dot;
      Entry e = ToEntry(std::move(it), {kOrphanFolderId, 0});
      e.name.clear();
      e.name_source = NameSource::kFirstCluster;
      e.name_number = f.cluster;
      e.deleted = true;
      e.directory = true;
      e.orphan = true;
      e.ref = {f.cluster, 0};
      result->orphans.push_back(std::move(e));
    }
    // What the orphan directories hold claims clusters like everything else; the walk enters
    // each directory once, and no more directories than were found.
    if (!ClaimTree(table, result->orphans, map, ctl, &reached, 2 * kMaxOrphanDirs, &files)) return ScanError::kStopped;
    if (!ListLoose(table, loose, foreign, reached, map, ctl, &loose_entries)) return ScanError::kStopped;
  }
  map.Finish();
  CheckContent(*vol, table, files, *result, ctl);
  if (ctl.stopped()) return ScanError::kStopped;
  // A loose entry that names a directory found in free space gives it its name: the directory
  // is shown once, as that entry.
  std::unordered_set<std::uint64_t> named_dirs;
  for (const Entry& e : loose_entries)
    if (e.directory) named_dirs.insert(e.ref.id);
  std::erase_if(result->orphans, [&](const Entry& e) {
    return e.name_source == NameSource::kFirstCluster && named_dirs.count(e.ref.id) != 0;
  });
  // The loose files' verdicts, now that every claim is in.
  for (Entry& e : loose_entries) {
    if (!e.directory) e.recoverability = Judge(table, result.get(), e);
    result->orphans.push_back(std::move(e));
  }
  std::lock_guard<std::mutex> lock(mu_);
  survey_ = std::move(result);
  return ScanError::kOk;
}

}  // namespace

std::unique_ptr<Engine> MakeFatEngine(const VolumeSource& source, const std::string& kind,
                                      std::span<const std::byte, 512> boot, std::uint64_t volume_bytes,
                                      bool from_backup) {
  FatGeometry geo;
  if (kind == kKindFat32) {
    _tagFat32Boot b;
    if (!ParseFat32Boot(boot, &b) || !Fat32Geometry(b, volume_bytes, &geo)) return nullptr;
  } else if (kind == kKindFat) {
    _tagFat12Boot b;
    if (!ParseFat12Boot(boot, &b) || !Fat12Geometry(b, volume_bytes, &geo)) return nullptr;
  } else {
    return nullptr;
  }
  return std::make_unique<FatEngine>(source, kind, geo, from_backup);
}

}  // namespace fernquill
