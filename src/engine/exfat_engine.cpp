// The exFAT engine. Load reads the root directory and the allocation bitmap (one bit per
// cluster: small even on large cards), which is all a deleted file's first verdict needs;
// each listing then reads its directory along its stream.
//
// Survey walks the whole tree for the claims deleted entries make on each other's clusters
// (exfat_survey.h) and, unless turned off, looks through the free clusters for entry sets
// that no walk reached: runs of such clusters are shown as folders of the orphan folder.
//
// How an entry is found again: ref.id is the first cluster of its stream, with bits above the
// cluster for the stream's NoFatChain flag, for a deleted directory and for a run of orphan
// clusters; ref.slot holds the bytes to read (files: the valid data length; directories:
// the data length; orphan runs: their bytes).
#include <algorithm>
#include <atomic>
#include <bit>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "engine/content_check.h"
#include "engine/engines.h"
#include "exfat/entry_set.h"
#include "exfat/exfat_boot.h"
#include "exfat/exfat_copy.h"
#include "exfat/exfat_survey.h"
#include "exfat/exfat_table.h"
#include "exfat/exfat_upcase.h"
#include "util/times.h"
#include "volume/volume.h"
#include "volume/volume_list.h"

namespace fernquill {
namespace {

constexpr std::uint64_t kClusterMask = 0xFFFFFFFFu;
constexpr std::uint64_t kNoChainBit = std::uint64_t{1} << 40;
constexpr std::uint64_t kDeletedBit = std::uint64_t{1} << 41;
constexpr std::uint64_t kOrphanRunBit = std::uint64_t{1} << 42;
// A directory holds at most 256 MiB of entries.
constexpr std::uint64_t kDirMaxBytes = std::uint64_t{256} << 20;
// A deleted directory's further clusters are looked for at most this far apart: a directory
// that grew while its files were written has their data between its clusters.
constexpr std::uint32_t kDirGap = 2048;
// The orphan pass keeps at most this many runs and reads free clusters this much at a time.
constexpr std::size_t kMaxOrphanRuns = 1 << 16;
constexpr std::size_t kOrphanReadBytes = 4 << 20;
// The orphan test looks at the set that begins a cluster, which is at most 256 entries long: of
// clusters this large or larger (cards are formatted with 32 to 128 KiB), only that much of each
// is read.
constexpr std::uint64_t kOrphanHeadsFrom = 32 << 10;
constexpr std::size_t kOrphanHeadBytes = 256 * kExfatEntryBytes;

std::uint64_t TimeWords(std::uint32_t stamp, std::uint8_t tens) {
  if (FatTimeToUnix(static_cast<std::uint16_t>(stamp >> 16), static_cast<std::uint16_t>(stamp & 0xFFFF)) == INT64_MIN)
    return kNoStoredTime;
  return static_cast<std::uint64_t>(tens > 199 ? 0 : tens) << 32 | stamp;
}

Entry ToEntry(ExfatItem&& it, const EntryRef& parent) {
  Entry e;
  e.name = std::move(it.name);
  e.deleted = it.deleted;
  e.directory = it.directory;
  e.time_base = TimeBase::kFatLocal;
  e.size = it.directory ? 0 : it.dataLength;
  e.created = TimeWords(it.created, it.created10ms);
  e.modified = TimeWords(it.modified, it.modified10ms);
  const std::uint64_t accessed = TimeWords(it.accessed, 0);
  if (accessed != kNoStoredTime) e.accessed = accessed;
  e.ref.id = it.firstCluster | (it.noFatChain ? kNoChainBit : 0) | (it.deleted && it.directory ? kDeletedBit : 0);
  e.ref.slot = it.directory ? it.dataLength : it.validLength;
  e.parent = parent;
  return e;
}

std::uint64_t StampOf(const Entry& e) {
  if (e.modified == kNoStoredTime) return 0;
  return ExfatStamp(static_cast<std::uint32_t>(e.modified & 0xFFFFFFFFu), static_cast<std::uint8_t>(e.modified >> 32));
}

ExfatStream StreamOf(const Entry& e) {
  ExfatStream s;
  s.firstCluster = static_cast<std::uint32_t>(e.ref.id & kClusterMask);
  s.noFatChain = (e.ref.id & kNoChainBit) != 0;
  s.deleted = e.deleted;
  s.readBytes = e.directory ? std::min(e.ref.slot, kDirMaxBytes) : std::min(e.ref.slot, e.size);
  return s;
}

Recoverability FromVerdict(ExfatVerdict v) {
  switch (v) {
    case ExfatVerdict::kIntact: return Recoverability::kIntact;
    case ExfatVerdict::kPartial: return Recoverability::kPartial;
    case ExfatVerdict::kOverwritten: return Recoverability::kOverwritten;
    case ExfatVerdict::kUnknown: break;
  }
  return Recoverability::kUnknown;
}

// Which clusters of the heap: one bit each.
class ClusterSet {
 public:
  explicit ClusterSet(std::uint64_t max_cluster) : bits_((max_cluster >> 6) + 1, 0) {}
  void insert(std::uint64_t c) {
    if ((c >> 6) < bits_.size()) bits_[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
  bool contains(std::uint64_t c) const { return (c >> 6) < bits_.size() && ((bits_[c >> 6] >> (c & 63)) & 1); }
  // The first cluster from c on that is in the set; UINT64_MAX when none is.
  std::uint64_t next(std::uint64_t c) const {
    for (std::uint64_t w = c >> 6; w < bits_.size(); ++w) {
      std::uint64_t word = bits_[w];
      if (w == c >> 6) word &= ~std::uint64_t{0} << (c & 63);
      if (word != 0) return (w << 6) + static_cast<std::uint64_t>(std::countr_zero(word));
    }
    return UINT64_MAX;
  }

 private:
  std::vector<std::uint64_t> bits_;
};

// Whether a cluster's first entry could begin an entry set: a file entry (in use or not) whose
// next entry is a stream extension. Most free clusters fail on their first byte.
bool MayBeginSet(ByteSpan cluster) {
  if (cluster.size() < 2 * kExfatEntryBytes) return false;
  const auto t0 = std::to_integer<std::uint8_t>(cluster[0]) & 0x7F;
  const auto t1 = std::to_integer<std::uint8_t>(cluster[kExfatEntryBytes]) & 0x7F;
  return t0 == 0x05 && t1 == 0x40;
}

// The orphan pass's test of a free cluster.
bool BeginsOrphanSet(ByteSpan cluster) { return MayBeginSet(cluster) && ExfatSetStartsAt(cluster, 0); }

// The orphan pass's search of the free clusters for those whose first entry begins an entry
// set. It is shared by two threads, each with a volume handle of its own: the heap is cut into
// pieces of whole 64-cluster words of the result, taken in order by whichever thread is free,
// so that no two threads write the same word. What lies in a hole of a sparse image reads as
// zeros, which begin no entry set: those clusters are passed over unread.
class FreeClusterScan {
 public:
  FreeClusterScan(const ExfatGeometry& geo, const AllocationBitmap& bitmap, const ScanControl& ctl)
      : geo_(geo), bitmap_(bitmap), ctl_(ctl), hits_(geo.maxCluster()),
        piece_(std::max<std::uint64_t>(64, (kOrphanPieceBytes / geo.clusterBytes() + 63) / 64 * 64)),
        total_(std::max<std::uint64_t>(1, bitmap.free_clusters())) {}

  // Takes pieces until none is left; false when the scan was stopped. progress: this thread
  // reports how far the scan has come after each piece.
  bool Work(Volume& vol, bool progress) {
    // Filled by each read before it is looked at: not cleared first (runs of free clusters
    // come in every length, and a vector would clear what each longer one adds).
    const std::uint64_t cb = geo_.clusterBytes();
    std::uint64_t read_bytes = std::max<std::uint64_t>(1, kOrphanReadBytes / cb) * cb;
    // No read goes past the volume's end: a small volume needs no room for more.
    if (const std::uint64_t size = vol.Size(); size != 0) read_bytes = std::min(read_bytes, (size + cb - 1) / cb * cb);
    const auto buf_bytes = static_cast<std::size_t>(cb >= kOrphanHeadsFrom ? kOrphanHeadBytes : read_bytes);
    const auto buf_store = std::make_unique_for_overwrite<std::byte[]>(buf_bytes);
    const std::span<std::byte> buf(buf_store.get(), buf_bytes);
    Volume::DataRange data{0, 0};
    for (;;) {
      if (ctl_.stopped()) return false;
      const std::uint64_t first = next_.fetch_add(1) * piece_;
      if (first > geo_.maxCluster()) return true;
      const std::uint64_t end = std::min(first + piece_, std::uint64_t{geo_.maxCluster()} + 1);
      const std::uint64_t free = ScanPiece(vol, std::max<std::uint64_t>(first, 2), end, buf, data);
      const std::uint64_t done = done_.fetch_add(free) + free;
      if (progress && ctl_.progress) ctl_.progress(done, total_);
    }
  }

  const ClusterSet& hits() const { return hits_; }
  // Says how far the scan has come (once both threads are done: the other thread may have
  // taken the last pieces, or all of them).
  void Report() const {
    if (ctl_.progress) ctl_.progress(done_.load(), total_);
  }

 private:
  // Pieces of this many bytes' worth of clusters (rounded to whole words of hits).
  static constexpr std::uint64_t kOrphanPieceBytes = 16 << 20;

  bool candidate(std::uint64_t c) const { return !bitmap_.used(c); }

  // The clusters [c, end) of the heap; returns how many of them were free.
  // buf: room for a read (kOrphanHeadBytes, or whole clusters: at most kOrphanReadBytes).
  std::uint64_t ScanPiece(Volume& vol, std::uint64_t c, std::uint64_t end, std::span<std::byte> buf,
                          Volume::DataRange& data) {
    const std::uint32_t cb = geo_.clusterBytes();
    // Runs as long as buf holds (heads are read one cluster at a time).
    const std::uint64_t run_max =
        cb >= kOrphanHeadsFrom ? std::max<std::uint64_t>(1, kOrphanReadBytes / cb) : std::max<std::uint64_t>(1, buf.size() / cb);
    std::uint64_t free = 0;
    while (c < end) {
      if (!candidate(c)) {
        ++c;
        continue;
      }
      const std::uint64_t at = geo_.ClusterOffset(static_cast<std::uint32_t>(c));
      if (at >= data.end || at < data.first) {
        data = vol.DataFrom(at);
        if (data.first > at) {
          // Whole clusters inside the hole.
          const std::uint64_t hole_clusters = (data.first - at) / cb;
          if (hole_clusters > 0) {
            const std::uint64_t stop = std::min(end, c + hole_clusters);
            for (; c < stop; ++c) free += candidate(c) ? 1 : 0;
            continue;
          }
        }
      }
      // A run of candidates, up to where the data ends.
      const std::uint64_t room =
          data.end == UINT64_MAX || data.end <= at ? UINT64_MAX : (data.end - at + cb - 1) / cb;
      std::uint64_t n = 1;
      while (n < run_max && n < room && c + n < end && candidate(c + n)) ++n;
      if (ctl_.stopped()) return free;
      if (cb >= kOrphanHeadsFrom) {
        // The head of each cluster; a cluster the volume ends inside is passed over, as below.
        const std::span<std::byte> head = buf.first(kOrphanHeadBytes);
        const std::uint64_t size = vol.Size();
        for (std::uint64_t k = 0; k < n; ++k) {
          const std::uint64_t off = at + k * cb;
          if (size != 0 && (off > size || size - off < cb)) break;
          const ReadOutcome r = ReadFully(vol, off, head);
          if (r.got == head.size() && BeginsOrphanSet(head)) hits_.insert(c + k);
        }
      } else {
        const std::span<std::byte> run = buf.first(static_cast<std::size_t>(n * cb));
        const ReadOutcome r = ReadFully(vol, at, run);
        const std::size_t whole = r.got / cb;
        for (std::size_t k = 0; k < whole; ++k)
          if (BeginsOrphanSet(ByteSpan(run).subspan(k * cb, cb))) hits_.insert(c + k);
      }
      free += n;
      c += n;
    }
    return free;
  }

  const ExfatGeometry& geo_;
  const AllocationBitmap& bitmap_;
  const ScanControl& ctl_;
  ClusterSet hits_;
  const std::uint64_t piece_;  // clusters
  const std::uint64_t total_;  // free clusters
  std::atomic<std::uint64_t> next_{0};
  std::atomic<std::uint64_t> done_{0};
};

// A thread that is waited for however the scope that started it is left.
class JoinedThread {
 public:
  JoinedThread() = default;
  template <typename Fn>
  explicit JoinedThread(Fn&& fn) : thread_(std::forward<Fn>(fn)) {}
  JoinedThread(const JoinedThread&) = delete;
  JoinedThread& operator=(const JoinedThread&) = delete;
  ~JoinedThread() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// A deleted file as the survey keeps it until every directory is in: what its claim needs.
struct DeletedFile {
  ExfatStream stream;
  std::uint64_t stamp = 0;
  Entry entry;  // for the check of its first bytes
};

struct SurveyResult {
  ExfatClaims claims;
  std::vector<Entry> orphans;
  // The clusters each deleted directory was read from (by its reference): finding them reads
  // far past the directory, so the listings take them from here.
  std::map<std::pair<std::uint64_t, std::uint64_t>, ExfatPlan> deletedDirs;
  // The clusters directories were read from and deleted files claim (ClaimedRanges).
  std::vector<ExfatRun> claimed;
  // Deleted files (by reference) whose clusters are free but whose first bytes contradict
  // their names: not intact whatever the claims say.
  std::set<std::pair<std::uint64_t, std::uint64_t>> contentMismatch;
  // Deleted files whose clusters reach past the end of a volume cut short: cannot be judged.
  std::set<std::pair<std::uint64_t, std::uint64_t>> pastEnd;
  // Files in use whose chain (or NoFatChain run) is broken, by first cluster (EntryDamage::kChain).
  std::unordered_set<std::uint32_t> brokenChains;
  DamageCounts damage;
};

class ExfatEngine : public Engine {
 public:
  ExfatEngine(VolumeSource source, const ExfatGeometry& geo, ExfatBootRegion region)
      : Engine(std::move(source)), geo_(geo), region_(region) {}

  const std::string& Kind() const override { return kind_; }
  EngineAbilities Abilities() const override { return {.long_load = false, .survey = true, .orphan_search = true, .streams = false}; }
  ScanError Load(const ScanControl& ctl) override;
  ScanError Survey(const ScanControl& ctl) override;
  bool Surveyed() const override { return Result() != nullptr; }
  void SetOrphanPass(bool on) override { orphan_pass_ = on; }
  bool UsedBackupBoot() const override { return region_ == ExfatBootRegion::kBackup; }
  DamageCounts Damage() const override {
    auto survey = Result();
    return survey ? survey->damage : DamageCounts{};
  }
  bool CaseTableDamaged() const override { return upcase_state_ != ExfatUpcase::State::kOk && loaded_once_; }
  std::string FoldedName(const std::string& name) const override {
    return upcase_.loaded() ? upcase_.Upcased(name) : AsciiFolded(name);
  }

  Entry Root() const override {
    Entry root;
    root.directory = true;
    root.time_base = TimeBase::kFatLocal;
    root.ref.id = geo_.rootCluster;
    return root;
  }

  bool List(const Entry& dir, std::vector<Entry>* out, const ListOptions& opt) const override {
    auto vol = OpenVolume(Source());
    if (!vol) {
      if (opt.problem) *opt.problem = ListProblem::kDirectory;
      return false;
    }
    ExfatFat fat(*vol, geo_);
    std::vector<std::byte> buf;
    const auto survey = Result();
    return ListWith(fat, survey.get(), dir, out, opt, buf);
  }

  // The flags kept above the cluster are the engine's own.
  std::uint64_t RecordOf(const Entry& e) const override { return e.ref.id & kClusterMask; }

  CopyOutcome Copy(const Entry& file, ByteSink& out, const CopyControl& ctl) const override {
    if (file.directory || (file.ref.id & ~(kClusterMask | kNoChainBit)) != 0) return {CopyStatus::kBadRecord, 0};
    if (file.size == 0) return {};
    auto vol = OpenVolume(Source());
    if (!vol) return {CopyStatus::kReadError, 0};
    ExfatFat fat(*vol, geo_);
    const ExfatPlan plan = PlanOf(fat, file);
    return CopyPlanned(*vol, plan, file, out, ctl);
  }

  // The volume and the file's clusters, found by the first read and kept.
  class Reader final : public FileReader {
   public:
    Reader(const ExfatEngine& engine, Entry file) : engine_(engine), file_(std::move(file)) {}
    ReadAtOutcome Read(std::uint64_t offset, std::span<std::byte> buf) override {
      return ReadThroughCopy(file_, offset, buf, [&](ByteSink& sink, const CopyControl& ctl) -> CopyOutcome {
        if ((file_.ref.id & ~(kClusterMask | kNoChainBit)) != 0) return {CopyStatus::kBadRecord, 0};
        if (!vol_) {
          // A volume that cannot be opened, or a table that cannot be read, may be at the next
          // read: nothing is kept.
          auto vol = OpenVolume(engine_.Source());
          if (!vol) return {CopyStatus::kReadError, 0};
          ExfatFat fat(*vol, engine_.geo_);
          plan_ = engine_.PlanOf(fat, file_);
          if (plan_.tableError) return {CopyStatus::kReadError, 0};
          vol_ = std::move(vol);
        }
        return engine_.CopyPlanned(*vol_, plan_, file_, sink, ctl);
      });
    }

   private:
    const ExfatEngine& engine_;
    Entry file_;
    std::unique_ptr<Volume> vol_;
    ExfatPlan plan_;
  };

  std::unique_ptr<FileReader> OpenReader(const Entry& file) const override {
    return std::make_unique<Reader>(*this, file);
  }

  void ClaimedRanges(std::vector<ByteRange>* out) const override {
    // The boot regions and the FATs, then the clusters in use and those the survey claims.
    out->push_back({0, static_cast<std::uint64_t>(geo_.heapOffset) << geo_.sectorShift});
    const std::uint64_t cb = geo_.clusterBytes();
    auto add = [&](std::uint64_t first, std::uint64_t count) {
      if (count == 0 || !geo_.InHeap(first)) return;
      count = std::min<std::uint64_t>(count, std::uint64_t{geo_.maxCluster()} - first + 1);
      const std::uint64_t b = geo_.ClusterOffset(static_cast<std::uint32_t>(first));
      out->push_back({b, b + count * cb});
    };
    if (bitmap_) {
      for (std::uint64_t c = 2; c <= geo_.maxCluster();) {
        if (!bitmap_->used(c)) {
          ++c;
          continue;
        }
        std::uint64_t n = 1;
        while (c + n <= geo_.maxCluster() && bitmap_->used(c + n)) ++n;
        add(c, n);
        c += n;
      }
    }
    if (auto survey = Result())
      for (const ExfatRun& r : survey->claimed) add(r.first, r.count);
  }

  void Enumerate(const Entry& from, const DirVisitor& visit, const ScanControl& ctl,
                 const ListOptions& opt) const override {
    auto vol = OpenVolume(Source());
    if (!vol) return VisitUnreadable(from, visit);
    ExfatFat fat(*vol, geo_);
    auto survey = Result();
    std::vector<std::byte> buf;
    WalkTree(from,
             [&](const Entry& dir, std::vector<Entry>* out) { return ListWith(fat, survey.get(), dir, out, opt, buf); },
             visit, ctl);
  }

 private:
  ExfatPlan PlanOf(ExfatFat& fat, const Entry& file) const {
    const auto survey = Result();
    return PlanFile(fat, survey.get(), file);
  }

  // The copy along a plan; a table that could not be read, or a stream with bytes and no
  // clusters, copies nothing.
  CopyOutcome CopyPlanned(Volume& vol, const ExfatPlan& plan, const Entry& file, ByteSink& out,
                          const CopyControl& ctl) const {
    if (plan.tableError) return {CopyStatus::kReadError, 0};
    const ExfatStream s = StreamOf(file);
    if (plan.runs.empty() && s.readBytes > 0) return {CopyStatus::kBadRecord, 0};
    return CopyExfatPlan(vol, geo_, plan, s.readBytes, file.size, out, ctl);
  }

  std::shared_ptr<const SurveyResult> Result() const {
    std::lock_guard<std::mutex> lock(mu_);
    return survey_;
  }

  bool IsRoot(const Entry& dir) const { return dir.ref.id == geo_.rootCluster && !dir.orphan; }

  // The clusters a directory's entries lie in; a deleted directory's as the survey found them
  // (when there is one).
  ExfatPlan DirPlan(ExfatFat& fat, const SurveyResult* survey, const Entry& dir) const {
    if (dir.ref.id & kOrphanRunBit) {
      ExfatPlan plan;
      const auto first = static_cast<std::uint32_t>(dir.ref.id & kClusterMask);
      const std::uint64_t n = dir.ref.slot / geo_.clusterBytes();
      if (geo_.InHeap(first) && n > 0 && n <= std::uint64_t{geo_.maxCluster()} - first + 1)
        plan.runs.push_back({first, static_cast<std::uint32_t>(n)});
      return plan;
    }
    if (IsRoot(dir)) {
      // The root has no length of its own: its chain ends it, and only the end mark ends it
      // well. One that loops or leads off the heap is read as far as it goes and is broken:
      // what lay in the clusters it lost is missing from the listing.
      ExfatPlan plan;
      std::vector<std::uint32_t> chain;
      const ExfatChainEnd end = WalkExfatChain(fat, geo_.rootCluster, kDirMaxBytes / geo_.clusterBytes() + 1, &chain);
      if (end == ExfatChainEnd::kReadError) plan.tableError = true;
      plan.shortfall = end == ExfatChainEnd::kLoop || end == ExfatChainEnd::kBroken;
      for (std::uint32_t c : chain) {
        if (!plan.runs.empty() && plan.runs.back().first + plan.runs.back().count == c)
          ++plan.runs.back().count;
        else
          plan.runs.push_back({c, 1});
      }
      return plan;
    }
    const ExfatStream st = StreamOf(dir);
    if (!dir.deleted) return PlanExfatStream(fat, bitmap_.get(), st);
    if (survey != nullptr) {
      auto it = survey->deletedDirs.find({dir.ref.id, dir.ref.slot});
      if (it != survey->deletedDirs.end()) return it->second;
    }
    return PlanDeletedDirectory(fat, bitmap_.get(), st, {}, kDirGap, kDirMaxBytes);
  }

  // buf: the caller's scratch for the directory's bytes. dir_plan (when given) receives the
  // clusters the directory was read from. surveying: the survey's own walk, which wants the
  // directories and the deleted files, and no verdicts (it has not made its claims yet).
  // damage (when given) receives what the listing of a directory in use met: its clusters,
  // its chain and its entry sets; live_streams the streams of its files in use.
  bool ListWith(ExfatFat& fat, const SurveyResult* s, const Entry& dir,
                std::vector<Entry>* out, const ListOptions& opt, std::vector<std::byte>& buf,
                ExfatPlan* dir_plan = nullptr, bool surveying = false, DamageCounts* damage = nullptr,
                std::vector<ExfatLiveStream>* live_streams = nullptr) const {
    if (dir.ref.id == kOrphanFolderId) {
      if (s != nullptr) out->insert(out->end(), s->orphans.begin(), s->orphans.end());
      return true;
    }
    if (!dir.directory) return false;
    ExfatPlan plan = DirPlan(fat, s, dir);
    buf.clear();
    bool ok = !plan.tableError;
    if (!ok && opt.problem) *opt.problem = ListProblem::kTable;
    if (!ReadExfatPlan(fat.volume(), geo_, plan, &buf)) {
      ok = false;
      if (opt.problem) *opt.problem = ListProblem::kDirectory;
    }
    if (plan.runs.empty() && !(dir.ref.slot == 0 && !IsRoot(dir))) {
      ok = false;
      if (opt.problem) *opt.problem = ListProblem::kDirectory;
    }
    std::vector<ExfatItem> items;
    // Files in use that are left out are not decoded (in a deleted directory every file counts
    // as deleted).
    const bool live_files = !(surveying || opt.deleted_files_only) || dir.deleted;
    // A directory in use is counted, so that its entries can tell they were listed from a
    // damaged one; what a deleted directory's clusters hold now is no damage.
    const bool counted = !dir.deleted && !dir.orphan;
    ExfatSetTally sets;
    DecodeExfatEntrySets(buf, true, &items, nullptr, live_files, counted ? &sets : nullptr);
    bool damaged = false;
    if (counted) {
      const std::uint64_t cb = geo_.clusterBytes();
      const std::uint64_t planned = plan.clusters(), read = buf.size() / cb;
      const std::uint64_t unread = planned > read ? planned - read : 0;
      const bool chain_broken = plan.shortfall && !plan.tableError;
      damaged = unread != 0 || sets.corrupt != 0 || plan.tableError || chain_broken;
      if (damage != nullptr) {
        damage->dirBlocks.fine += planned - unread;
        damage->dirBlocks.unreadable += unread;
        damage->entrySets.fine += sets.fine;
        damage->entrySets.corrupt += sets.corrupt;
        // A run (NoFatChain) counts as a chain too: one that runs past the heap is as broken.
        if (plan.tableError) ++damage->clusterChains.unreadable;
        else if (chain_broken) ++damage->clusterChains.corrupt;
        else ++damage->clusterChains.fine;
      }
      if (live_streams != nullptr) live_streams->insert(live_streams->end(), sets.files.begin(), sets.files.end());
    }
    out->reserve(out->size() + items.size() + 1);
    const std::uint64_t heap_bytes = std::uint64_t{geo_.clusterCount} * geo_.clusterBytes();
    for (ExfatItem& it : items) {
      // A stream longer than the whole heap is no stream of this volume.
      if (it.dataLength > heap_bytes) continue;
      // Whatever lies in a deleted directory (or in orphan clusters) is deleted.
      if (dir.deleted) it.deleted = true;
      if ((opt.deleted_files_only || surveying) && !it.directory && !it.deleted) continue;
      Entry e = ToEntry(std::move(it), dir.ref);
      e.orphan = dir.orphan;
      if (e.deleted && !e.directory && !surveying) e.recoverability = Judge(fat, s, e);
      if (damaged) e.damage = EntryDamage::kDirectory;
      else if (s != nullptr && !e.deleted && !e.directory &&
               s->brokenChains.count(static_cast<std::uint32_t>(e.ref.id & kClusterMask)) != 0)
        e.damage = EntryDamage::kChain;
      out->push_back(std::move(e));
    }
    if (IsRoot(dir) && s != nullptr && !s->orphans.empty()) {
      Entry folder = OrphanFolderEntry();
      folder.time_base = TimeBase::kFatLocal;
      folder.parent = dir.ref;
      out->push_back(std::move(folder));
    }
    if (dir_plan) *dir_plan = std::move(plan);
    return ok;
  }

  // A file's clusters; a deleted one whose chain is gone passes over what the survey found
  // others to claim.
  ExfatPlan PlanFile(ExfatFat& fat, const SurveyResult* survey, const Entry& e) const {
    const ExfatStream st = StreamOf(e);
    std::function<bool(std::uint32_t)> skip;
    if (survey != nullptr && e.deleted)
      skip = [survey, first = st.firstCluster](std::uint32_t c) { return survey->claims.Blocks(c, first); };
    return PlanExfatStream(fat, bitmap_.get(), st, skip);
  }

  Recoverability Judge(ExfatFat& fat, const SurveyResult* survey, const Entry& e) const {
    if (!bitmap_) return Recoverability::kUnknown;
    const ExfatPlan plan = PlanFile(fat, survey, e);
    const Recoverability r = FromVerdict(
        JudgeExfatPlan(plan, StreamOf(e).readBytes, *bitmap_, survey ? &survey->claims : nullptr, StampOf(e)));
    if (r == Recoverability::kIntact && survey != nullptr && survey->pastEnd.count({e.ref.id, e.ref.slot}) != 0)
      return Recoverability::kUnknown;
    if (r == Recoverability::kIntact && survey != nullptr && survey->contentMismatch.count({e.ref.id, e.ref.slot}) != 0)
      return Recoverability::kContentMismatch;
    return r;
  }

  // Reads the first bytes of every deleted file the finished claims call intact, and keeps
  // those whose bytes contradict their names in result.contentMismatch.
  void CheckContent(Volume& vol, ExfatFat& fat, const std::vector<DeletedFile>& files, SurveyResult& result,
                    const ScanControl& ctl) const {
    std::vector<std::byte> head;
    for (const DeletedFile& f : files) {
      if (ctl.stopped()) return;
      if (f.stream.readBytes == 0) continue;
      const Entry& e = f.entry;
      const ExfatPlan plan = PlanFile(fat, &result, e);
      if (plan.runs.empty() || Judge(fat, &result, e) != Recoverability::kIntact) continue;
      const ExfatRun& last = plan.runs.back();
      if (geo_.ClusterOffset(last.first + last.count - 1) + geo_.clusterBytes() > vol.Size()) {
        result.pastEnd.insert({e.ref.id, e.ref.slot});
        continue;
      }
      head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(f.stream.readBytes, kContentHeadBytes)));
      if (!ReadExact(vol, geo_.ClusterOffset(plan.runs.front().first), head)) continue;
      if (ContentContradictsName(e.name, head)) result.contentMismatch.insert({e.ref.id, e.ref.slot});
    }
  }

  // Walks the trees below starts: every deleted directory's clusters go into the result's
  // claims and its plans, every deleted file into files (claimed once every directory is in),
  // every directory's clusters into reached. False when ctl stopped it.
  // count: the walk from the root, which counts the damage it meets into result.
  bool ClaimTree(ExfatFat& fat, const std::vector<Entry>& starts, SurveyResult& result, std::vector<DeletedFile>& files,
                 ClusterSet& reached, const ScanControl& ctl, std::size_t max_dirs, bool count = false) const;

  // The walk from the root, and with the orphan pass on, the search of the free clusters beside
  // it on a second thread. False when ctl stopped it.
  // starts (with runs) receives the free clusters found to begin an entry set.
  bool WalkAndScan(Volume& vol, ExfatFat& fat, SurveyResult& result, std::vector<DeletedFile>& files,
                   ClusterSet& reached, const ScanControl& ctl, std::vector<ExfatRun>* runs,
                   ClusterSet* starts = nullptr) const;

  const std::string kind_ = kKindExfat;
  ExfatGeometry geo_;
  ExfatBootRegion region_;
  std::shared_ptr<const AllocationBitmap> bitmap_;  // set by Load; null when unreadable
  // The up-case table, set by Load; names are compared by ASCII letters without it.
  ExfatUpcase upcase_;
  ExfatUpcase::State upcase_state_ = ExfatUpcase::State::kNone;
  bool loaded_once_ = false;
  bool orphan_pass_ = true;
  mutable std::mutex mu_;
  std::shared_ptr<const SurveyResult> survey_;
};

ScanError ExfatEngine::Load(const ScanControl& ctl) {
  if (bitmap_) return ScanError::kOk;  // loaded before (a caller that surveyed first)
  auto vol = OpenVolume(Source());
  if (!vol) return ScanError::kLoadRoot;
  ExfatFat fat(*vol, geo_);
  std::vector<std::uint32_t> chain;
  if (WalkExfatChain(fat, geo_.rootCluster, kDirMaxBytes / geo_.clusterBytes() + 1, &chain) ==
      ExfatChainEnd::kReadError)
    return ScanError::kLoadRoot;
  std::vector<std::byte> root;
  ExfatPlan plan;
  for (std::uint32_t c : chain) plan.runs.push_back({c, 1});
  if (!ReadExfatPlan(*vol, geo_, plan, &root)) return ScanError::kLoadRoot;
  std::vector<ExfatItem> none;
  ExfatRootRecords rec;
  DecodeExfatEntrySets(root, false, &none, &rec);
  if (!loaded_once_) {
    // A volume without the table, or with one that fails its checksum, is damaged: say so, and
    // compare names by their ASCII letters only.
    upcase_state_ = rec.upcase ? upcase_.Load(fat, rec.upcaseCluster, rec.upcaseBytes, rec.upcaseChecksum)
                               : ExfatUpcase::State::kNone;
    loaded_once_ = true;
  }
  // The bitmap in use: on a volume with two FATs, the one that goes with the active FAT (the
  // volume flags' bit 0); a volume that names only one bitmap uses it whatever its flag.
  // Without the bitmap everything still lists and copies; only the verdicts say 未知.
  const bool second = geo_.fatCount == 2 && (geo_.volumeFlags & 1) != 0;
  const bool use2 = rec.bitmap2 && (second || !rec.bitmap);
  if (rec.bitmap || rec.bitmap2) {
    auto bitmap = std::make_shared<AllocationBitmap>();
    if (bitmap->Load(fat, use2 ? rec.bitmap2Cluster : rec.bitmapCluster, use2 ? rec.bitmap2Bytes : rec.bitmapBytes, ctl))
      bitmap_ = std::move(bitmap);
  }
  if (ctl.stopped()) return ScanError::kStopped;
  return ScanError::kOk;
}

bool ExfatEngine::ClaimTree(ExfatFat& fat, const std::vector<Entry>& starts, SurveyResult& result,
                            std::vector<DeletedFile>& files, ClusterSet& reached, const ScanControl& ctl,
                            std::size_t max_dirs, bool count) const {
  std::size_t listed = 0;
  std::vector<std::byte> buf;
  std::vector<ExfatLiveStream> live;
  for (const Entry& start : starts) {
    if (ctl.stopped()) return false;
    WalkTree(
        start,
        [&](const Entry& dir, std::vector<Entry>* out) {
          ExfatPlan plan;
          // Claims are made before there is a result: every listing here plans afresh.
          live.clear();
          const bool ok = ListWith(fat, nullptr, dir, out, {}, buf, &plan, true, count ? &result.damage : nullptr,
                                   count ? &live : nullptr);
          // The chains (or runs) of the files in use: as many clusters as their length needs.
          for (const ExfatLiveStream& f : live) {
            if (f.dataLength == 0) continue;
            const ExfatPlan p = PlanExfatStream(fat, nullptr, {f.firstCluster, f.noFatChain, false, f.dataLength});
            if (p.tableError) {
              ++result.damage.clusterChains.unreadable;
            } else if (p.shortfall) {
              ++result.damage.clusterChains.corrupt;
              result.brokenChains.insert(f.firstCluster);
            } else {
              ++result.damage.clusterChains.fine;
            }
          }
          for (const ExfatRun& r : plan.runs)
            for (std::uint32_t k = 0; k < r.count; ++k) reached.insert(std::uint64_t{r.first} + k);
          result.claimed.insert(result.claimed.end(), plan.runs.begin(), plan.runs.end());
          if (dir.deleted) {
            result.claims.Add(plan, StampOf(dir));
            if (!(dir.ref.id & kOrphanRunBit)) result.deletedDirs.emplace(std::make_pair(dir.ref.id, dir.ref.slot), plan);
          }
          for (const Entry& e : *out)
            if (e.deleted && !e.directory) files.push_back({StreamOf(e), StampOf(e), e});
          return ok;
        },
        [&](const DirVisit&) { return ++listed < max_dirs; }, ctl);
    if (listed >= max_dirs) break;
  }
  return !ctl.stopped();
}

bool ExfatEngine::WalkAndScan(Volume& vol, ExfatFat& fat, SurveyResult& result, std::vector<DeletedFile>& files,
                              ClusterSet& reached, const ScanControl& ctl, std::vector<ExfatRun>* runs,
                              ClusterSet* starts) const {
  if (runs == nullptr) return ClaimTree(fat, {Root()}, result, files, reached, ctl, SIZE_MAX, true);
  FreeClusterScan scan(geo_, *bitmap_, ctl);
  // The walk reads little but decodes much, the search reads much: the walk runs on a thread of
  // its own and then helps with the search, while this thread searches (and alone reports
  // progress). Without a second handle on the volume, one after the other here.
  auto second = OpenVolume(Source());
  bool walked = false;
  bool scanned = false;
  if (second) {
    const ScanControl walk_ctl{ctl.stop, {}};
    std::exception_ptr failure;
    JoinedThread walker([&] {
      try {
        walked = ClaimTree(fat, {Root()}, result, files, reached, walk_ctl, SIZE_MAX, true) && scan.Work(vol, false);
      } catch (...) {
        failure = std::current_exception();
      }
    });
    scanned = scan.Work(*second, true);
    walker.join();
    if (failure) std::rethrow_exception(failure);
  } else {
    walked = ClaimTree(fat, {Root()}, result, files, reached, ctl, SIZE_MAX, true);
    scanned = walked && scan.Work(vol, true);
  }
  if (walked && scanned) scan.Report();
  if (!walked || !scanned || ctl.stopped()) return false;
  // Runs of neighbours among the clusters found that no walk reached.
  const ClusterSet& hits = scan.hits();
  if (starts) *starts = hits;
  for (std::uint64_t c = hits.next(2); c <= geo_.maxCluster() && runs->size() < kMaxOrphanRuns; c = hits.next(c + 1)) {
    if (reached.contains(c)) continue;
    if (!runs->empty() && runs->back().first + runs->back().count == c)
      ++runs->back().count;
    else
      runs->push_back({static_cast<std::uint32_t>(c), 1});
  }
  return true;
}

ScanError ExfatEngine::Survey(const ScanControl& ctl) {
  auto vol = OpenVolume(Source());
  if (!vol) return ScanError::kLoadRoot;
  ExfatFat fat(*vol, geo_);
  auto result = std::make_shared<SurveyResult>();
  ClusterSet reached(geo_.maxCluster());
  std::vector<DeletedFile> files;
  const bool orphans = orphan_pass_ && bitmap_;
  std::vector<ExfatRun> runs;
  ClusterSet starts(geo_.maxCluster());
  if (!WalkAndScan(*vol, fat, *result, files, reached, ctl, orphans ? &runs : nullptr, &starts))
    return ScanError::kStopped;

  if (orphans) {
    const std::uint32_t cb = geo_.clusterBytes();
    // A run that a directory of another run names is shown inside that directory.
    std::vector<Entry> folders;
    std::unordered_set<std::uint32_t> named;
    std::vector<Entry> entries;
    for (const ExfatRun& run : runs) {
      Entry f;
      f.name_source = NameSource::kFirstCluster;
      f.name_number = run.first;
      f.directory = true;
      f.deleted = true;
      f.orphan = true;
      f.time_base = TimeBase::kFatLocal;
      f.ref = {run.first | kOrphanRunBit, std::uint64_t{run.count} * cb};
      f.parent = {kOrphanFolderId, 0};
      entries.clear();
      std::vector<std::byte> scratch;
      ListWith(fat, nullptr, f, &entries, {}, scratch, nullptr, true);
      if (entries.empty()) continue;
      // Entry sets of a volume this one was formatted over, found where this geometry happens
      // to put a cluster: the directories they name lie elsewhere (off the heap, or where no
      // entry set begins), and their files would be read from the wrong places. Such a run is
      // left to the deep scan, which reads it with its own geometry.
      std::size_t agree = 0, contradict = 0;
      for (const Entry& e : entries) {
        const std::uint64_t c = e.ref.id & kClusterMask;
        const std::uint64_t clusters = e.directory ? 1 : (e.size + cb - 1) / cb;
        if (clusters == 0 || c == 0) continue;
        if (!geo_.InHeap(c) || clusters > std::uint64_t{geo_.maxCluster()} - c + 1) ++contradict;
        else if (e.directory && (starts.contains(c) || reached.contains(c))) ++agree;
        else if (e.directory) ++contradict;
      }
      if (contradict > 0 && agree == 0) continue;
      for (const Entry& e : entries)
        if (e.directory) named.insert(static_cast<std::uint32_t>(e.ref.id & kClusterMask));
      folders.push_back(std::move(f));
    }
    for (Entry& f : folders)
      if (named.count(static_cast<std::uint32_t>(f.ref.id & kClusterMask)) == 0) result->orphans.push_back(std::move(f));
    if (!ClaimTree(fat, result->orphans, *result, files, reached, ctl, 2 * kMaxOrphanRuns))
      return ScanError::kStopped;
  }
  // Firm claims first (runs and chains), then the soft ones of files whose chain is gone.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> soft;
  for (const DeletedFile& f : files) {
    if (ctl.stopped()) return ScanError::kStopped;
    const ExfatPlan plan = PlanExfatStream(fat, bitmap_.get(), f.stream);
    if (!plan.chainGone) {
      result->claims.Add(plan, f.stamp);
      result->claimed.insert(result->claimed.end(), plan.runs.begin(), plan.runs.end());
    } else if (bitmap_ && !plan.runs.empty()) {
      const std::uint64_t cb = geo_.clusterBytes();
      soft.emplace_back(plan.runs.front().first, (f.stream.readBytes + cb - 1) / cb);
      result->claimed.push_back(
          {plan.runs.front().first, static_cast<std::uint32_t>(std::min<std::uint64_t>((f.stream.readBytes + cb - 1) / cb, UINT32_MAX))});
    }
  }
  for (const auto& [first, clusters] : soft) result->claims.AddSoft(first, clusters, *bitmap_);
  if (bitmap_) CheckContent(*vol, fat, files, *result, ctl);
  if (ctl.stopped()) return ScanError::kStopped;
  std::lock_guard<std::mutex> lock(mu_);
  survey_ = std::move(result);
  return ScanError::kOk;
}

}  // namespace

std::unique_ptr<Engine> MakeExfatEngine(const VolumeSource& source, Volume& vol) {
  ExfatGeometry geo;
  ExfatBootRegion region = ExfatBootRegion::kMain;
  if (!ReadExfatBootRegion(vol, &geo, &region)) return nullptr;
  return std::make_unique<ExfatEngine>(source, geo, region);
}

}  // namespace fernquill
