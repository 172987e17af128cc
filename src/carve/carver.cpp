#include "carve/carver.h"

#include <algorithm>
#include <array>
#include <bit>
#include <map>

#include "carve/format.h"

namespace fernquill {
namespace {

using carve::Format;
using carve::Formats;

struct Start {
  std::uint64_t offset;
  std::uint32_t format;  // index into Formats()
};

// Sorted, merged.
std::vector<ByteRange> Merged(std::vector<ByteRange> ranges) {
  std::erase_if(ranges, [](const ByteRange& r) { return r.end <= r.begin; });
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  std::vector<ByteRange> out;
  for (const ByteRange& r : ranges) {
    if (!out.empty() && r.begin <= out.back().end) {
      out.back().end = std::max(out.back().end, r.end);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

}  // namespace

// The header scan. Each step-aligned offset costs two table loads (by its first byte and by
// its fifth, for types that begin with a length); only offsets whose bytes some type can
// begin with go on to that type's own test.
struct Carver::State : SweepConsumer {
  State(std::uint64_t b, std::uint32_t s) : base(b), step(s == 0 ? 512 : s) {
    const auto all = Formats();
    for (std::uint32_t i = 0; i < all.size() && i < 64; ++i) {
      const Format& f = *all[i];
      auto& table = f.lead_at == 0 ? by_first : by_fifth;
      table[static_cast<unsigned char>(f.lead[0])] |= std::uint64_t{1} << i;
    }
  }

  void Consume(std::uint64_t offset, std::span<const std::byte> bytes) override {
    const auto all = Formats();
    const std::uint64_t end = offset + bytes.size();
    std::uint64_t o = base;
    if (offset > base) o = base + (offset - base + step - 1) / step * step;
    for (; o < end; o += step) {
      const std::size_t i = static_cast<std::size_t>(o - offset);
      const ByteSpan head = bytes.subspan(i, std::min<std::size_t>(carve::kHeadBytes, bytes.size() - i));
      std::uint64_t mask = by_first[carve::U8(head, 0)];
      if (head.size() > 4) mask |= by_fifth[carve::U8(head, 4)];
      while (mask != 0) {
        const auto k = static_cast<std::uint32_t>(std::countr_zero(mask));
        mask &= mask - 1;
        const Format& f = *all[k];
        if (carve::Same(head, f.lead_at, f.lead) && (f.header == nullptr || f.header(head))) starts.push_back({o, k});
      }
    }
  }

  std::uint64_t base;
  std::uint64_t step;
  std::array<std::uint64_t, 256> by_first{};
  std::array<std::uint64_t, 256> by_fifth{};
  std::vector<Start> starts;
};

// Files in two pieces with a gap (a file written into a hole too small for it continues at
// the next free cluster): for a file whose end was not found and whose format checks a join
// strictly, each cluster boundary after the point its structure held to is tried as the end of
// the first piece, and each start of space nothing explains (no claim, no file cut) after it
// as the start of the second; a join is taken when the walk over both holds to the end.
void Carver::JoinPieces(Volume& vol, const std::vector<ByteRange>& taken, const std::vector<std::uint32_t>& format_of,
                        const std::vector<std::uint64_t>& sure_of, const std::vector<ClusterGrid>& grids,
                        std::vector<CarvedFile>* files, const ScanControl& ctl) {
  const auto all = Formats();
  const std::uint64_t size = vol.Size();
  // Space nothing explains, as runs [begin, end).
  std::vector<ByteRange> used = taken;
  for (const CarvedFile& f : *files) used.insert(used.end(), f.pieces.begin(), f.pieces.end());
  used = Merged(std::move(used));
  std::vector<ByteRange> free_runs;
  std::uint64_t at = 0;
  for (const ByteRange& r : used) {
    if (r.begin > at) free_runs.push_back({at, r.begin});
    at = std::max(at, r.end);
  }
  if (size > at) free_runs.push_back({at, size});

  // The second piece begins at the start of a run of unexplained space, or a few clusters in
  // (a directory's cluster, allocated while the file was written, comes first).
  constexpr std::size_t kMaxSplits = 512, kMaxRuns = 64, kStepsIn = 8;
  std::uint64_t budget = std::uint64_t{1} << 30;  // bytes walked in trials, for the whole volume
  std::uint64_t trials = 1 << 16;                 // walks, for the whole volume
  for (std::size_t i = 0; i < files->size() && budget > 0; ++i) {
    CarvedFile& f = (*files)[i];
    const Format& fmt = *all[format_of[i]];
    if (!fmt.joins || f.certainty == CarveCertainty::kWhole || f.pieces.size() != 1) continue;
    const std::uint64_t p0 = f.pieces.front().begin;
    // The pieces lie on the clusters of the volume the file begins on, else on sectors.
    ClusterGrid grid{state_->base, static_cast<std::uint32_t>(state_->step)};
    for (const ClusterGrid& g : grids) {
      if (g.Holds(p0)) {
        grid = g;
        break;
      }
    }
    const std::uint64_t step = grid.size;
    const auto up = [&](std::uint64_t o) { return grid.base + (std::max(o, grid.base) - grid.base + step - 1) / step * step; };
    // Split points: cluster-aligned ends of the first piece after the sure part, latest first.
    std::vector<std::uint64_t> splits;
    const std::uint64_t last = (p0 + f.size - grid.base) / step * step + grid.base;
    for (std::uint64_t e = last; e > p0 + sure_of[i] && splits.size() < kMaxSplits; e -= step) splits.push_back(e - p0);
    bool joined = false;
    std::uint64_t file_trials = 4096;
    for (std::uint64_t split : splits) {
      if (joined || ctl.stopped() || budget == 0 || trials == 0 || file_trials == 0) break;
      std::size_t tried = 0;
      for (std::size_t r = 0; r < free_runs.size() && tried < kMaxRuns && !joined; ++r) {
        const ByteRange run{up(free_runs[r].begin), free_runs[r].end};
        if (run.begin >= run.end || run.begin < p0 + f.size) continue;  // the second piece lies after the first
        ++tried;
        carve::Walk w;
        std::uint64_t second = run.begin;
        for (std::size_t k = 0; k < kStepsIn && second < run.end && trials > 0 && file_trials > 0; ++k, second += step) {
          --trials;
          --file_trials;
          const std::uint64_t limit = std::min(fmt.max_length, split + (run.end - second));
          carve::Input in(vol, p0, split, second, limit);
          in.set_strict(true);
          w = fmt.walk(in);
          // What the walk read, not only what it found: a trial that decodes megabytes before
          // failing (a zip's entries inflated) costs them.
          budget -= std::min(budget, std::max<std::uint64_t>(in.handed(), w.length + split));
          if (w.certainty == CarveCertainty::kWhole && w.length > split && w.length <= limit) break;
          w = {};
        }
        if (w.length == 0) continue;
        f.pieces = {{p0, p0 + split}, {second, second + (w.length - split)}};
        f.size = w.length;
        f.certainty = CarveCertainty::kWhole;
        if (!w.extension.empty()) f.extension = w.extension;
        if (w.group) f.group = *w.group;
        if (!w.name.empty()) f.name = w.name + "." + f.extension;
        if (w.time != std::numeric_limits<std::int64_t>::min()) f.time = w.time;
        // The second piece's space is explained now.
        free_runs[r].begin = second + (w.length - split);
        joined = true;
      }
    }
  }
}

Carver::Carver(std::uint64_t base, std::uint32_t step) : state_(std::make_unique<State>(base, step)) {}
Carver::~Carver() = default;
SweepConsumer& Carver::HeaderScan() { return *state_; }

std::vector<CarvedFile> Carver::Carve(Volume& vol, std::vector<ByteRange> claimed, const ScanControl& ctl,
                                      const std::vector<ClusterGrid>& grids) {
  const std::vector<ByteRange> taken = Merged(std::move(claimed));
  const auto all = Formats();
  const std::uint64_t size = vol.Size();
  std::vector<Start>& starts = state_->starts;
  std::stable_sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) { return a.offset < b.offset; });

  std::vector<CarvedFile> out;
  std::vector<std::uint32_t> format_of;  // beside out
  std::vector<std::uint64_t> sure_of;
  std::uint64_t covered = 0;  // the end of the last file cut: starts before it are inside it
  for (std::size_t k = 0; k < starts.size(); ++k) {
    if (ctl.stopped()) break;
    const Start s = starts[k];
    if (s.offset < covered || (size != 0 && s.offset >= size)) continue;
    // The first claimed range that ends after the start: the start is inside it, or it is the
    // next one, where a contiguous file must have ended.
    auto it = std::upper_bound(taken.begin(), taken.end(), s.offset,
                               [](std::uint64_t off, const ByteRange& r) { return off < r.end; });
    if (it != taken.end() && it->begin <= s.offset) continue;
    const Format& f = *all[s.format];
    std::uint64_t limit = f.max_length;
    if (size != 0) limit = std::min(limit, size - s.offset);
    if (it != taken.end()) limit = std::min(limit, it->begin - s.offset);
    std::uint64_t next = limit;
    for (std::size_t j = k + 1; j < starts.size(); ++j) {
      if (starts[j].offset > s.offset) {
        next = starts[j].offset - s.offset;
        break;
      }
    }
    carve::Input in(vol, s.offset, limit, next);
    carve::Walk w = f.walk(in);
    if (w.length == 0 || w.length > limit) continue;
    // Off every known volume's clusters: a file only when its structure proves it, not a run of
    // bytes that happens to begin like one inside some other file.
    if (w.certainty != CarveCertainty::kWhole && !grids.empty() &&
        std::none_of(grids.begin(), grids.end(), [&](const ClusterGrid& g) { return g.Holds(s.offset); }))
      continue;
    if (w.certainty != CarveCertainty::kWhole) {
      for (std::size_t j = k + 1; j < starts.size(); ++j) {
        if (starts[j].offset > s.offset + w.sure) {
          if (starts[j].offset < s.offset + w.length) w.length = starts[j].offset - s.offset;
          break;
        }
      }
    }
    CarvedFile file;
    file.pieces.push_back({s.offset, s.offset + w.length});
    file.size = w.length;
    file.extension = w.extension.empty() ? f.extension : w.extension;
    file.group = w.group.value_or(f.group);
    if (!w.name.empty()) file.name = w.name + "." + file.extension;
    file.time = w.time;
    file.certainty = w.certainty;
    out.push_back(std::move(file));
    format_of.push_back(s.format);
    sure_of.push_back(w.sure);
    covered = s.offset + w.length;
  }
  JoinPieces(vol, taken, format_of, sure_of, grids, &out, ctl);
  return out;
}

namespace {

constexpr std::uint64_t kRootId = std::uint64_t{1} << 62;
constexpr std::uint64_t kGroupCount = 6;

class CarvedEngine final : public Engine {
 public:
  CarvedEngine(VolumeSource source, std::vector<CarvedFile> files) : Engine(std::move(source)), files_(std::move(files)) {
    // Names from content may meet (two photos of one second, documents of one title): those
    // that do are told apart by the sector each starts at.
    std::map<std::pair<CarvedGroup, std::string>, int> seen;
    for (const CarvedFile& f : files_) {
      if (!f.name.empty()) ++seen[{f.group, f.name}];
    }
    for (CarvedFile& f : files_) {
      if (f.name.empty() || seen[{f.group, f.name}] < 2) continue;
      const std::size_t dot = f.name.rfind('.');
      const std::string sector = "_" + std::to_string(f.pieces.front().begin / 512);
      f.name.insert(dot == std::string::npos ? f.name.size() : dot, sector);
    }
  }

  const std::string& Kind() const override { return kind_; }
  ScanError Load(const ScanControl&) override { return ScanError::kOk; }

  Entry Root() const override {
    Entry root;
    root.directory = true;
    root.name_source = NameSource::kCarvedRoot;
    root.ref.id = kRootId;
    return root;
  }

  bool List(const Entry& dir, std::vector<Entry>* out, const ListOptions&) const override {
    if (!dir.directory) return false;
    if (dir.ref.id == kRootId) {
      std::array<bool, kGroupCount> used{};
      for (const CarvedFile& f : files_) used[std::min<std::size_t>(static_cast<std::size_t>(f.group), kGroupCount - 1)] = true;
      for (std::size_t g = 0; g < kGroupCount; ++g) {
        if (!used[g]) continue;
        Entry e;
        e.directory = true;
        e.name_source = NameSource::kCarvedGroup;
        e.name_number = g;
        e.ref.id = kRootId + 1 + g;
        e.parent = dir.ref;
        out->push_back(std::move(e));
      }
      return true;
    }
    if (dir.ref.id <= kRootId || dir.ref.id > kRootId + kGroupCount) return false;
    const auto group = static_cast<CarvedGroup>(dir.ref.id - kRootId - 1);
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const CarvedFile& f = files_[i];
      if (f.group != group) continue;
      Entry e;
      const std::uint64_t start = f.pieces.empty() ? 0 : f.pieces.front().begin;
      if (f.name.empty()) {
        e.name_source = NameSource::kCarvedOffset;
        e.name = "." + f.extension;
        e.name_number = start / 512;
      } else {
        e.name = f.name;
      }
      e.deleted = true;
      e.size = f.size;
      e.time_base = TimeBase::kFileTime;
      constexpr std::int64_t kEpochDelta = 11644473600LL;  // 1601-01-01 to 1970-01-01, seconds
      if (f.time >= -kEpochDelta && f.time < (INT64_MAX / 10000000) - kEpochDelta) {
        e.modified = static_cast<std::uint64_t>(f.time + kEpochDelta) * 10000000u;
      }
      e.ref.id = start;
      e.ref.slot = i;
      e.carved = true;
      e.found_at = start;
      e.parent = dir.ref;
      // An end the structure did not confirm cannot be called intact; nothing shows it was
      // overwritten either.
      e.recoverability = f.certainty == CarveCertainty::kWhole ? Recoverability::kIntact : Recoverability::kUnknown;
      out->push_back(std::move(e));
    }
    return true;
  }

  CopyOutcome Copy(const Entry& file, ByteSink& out, const CopyControl& ctl) const override {
    if (file.directory || file.ref.slot >= files_.size()) return {CopyStatus::kBadRecord, 0};
    const CarvedFile& f = files_[file.ref.slot];
    if (f.pieces.empty() || f.pieces.front().begin != file.ref.id) return {CopyStatus::kBadRecord, 0};
    std::unique_ptr<Volume> vol = OpenVolume(Source());
    if (!vol) return {CopyStatus::kReadError, 0};
    std::vector<std::byte> buf(static_cast<std::size_t>(std::min<std::uint64_t>(std::size_t{1} << 20, ctl.to - ctl.from)));
    CopyOutcome done;
    for (const ByteRange& p : f.pieces) {
      if (done.written >= ctl.to) break;
      // Only the part of the piece inside the window is read.
      const WindowCut cut = ctl.Cut(done.written, p.end - p.begin);
      if (cut.take == 0) {
        done.written += p.end - p.begin;
        continue;
      }
      done.written += cut.skip;
      const std::uint64_t stop = p.begin + cut.skip + cut.take;
      for (std::uint64_t at = p.begin + cut.skip; at < stop;) {
        if (ctl.cancelled()) return {CopyStatus::kCancelled, done.written};
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), stop - at));
        const ReadOutcome r = ReadFully(*vol, at, std::span<std::byte>(buf.data(), n));
        if (r.got > 0 && !out.Write(std::span<const std::byte>(buf.data(), r.got))) {
          return {CopyStatus::kWriteError, done.written};
        }
        done.written += r.got;
        if (!r.ok || r.got < n) return {CopyStatus::kReadError, done.written};
        at += n;
        if (ctl.progress) ctl.progress(done.written, f.size);
      }
    }
    return done;
  }

  void ClaimedRanges(std::vector<ByteRange>* out) const override {
    for (const CarvedFile& f : files_) out->insert(out->end(), f.pieces.begin(), f.pieces.end());
  }

 private:
  std::vector<CarvedFile> files_;
  std::string kind_;
};

}  // namespace

std::unique_ptr<Engine> MakeCarvedEngine(VolumeSource source, std::vector<CarvedFile> files) {
  return std::make_unique<CarvedEngine>(std::move(source), std::move(files));
}

}  // namespace fernquill
