#include "engine/engine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_set>

#include "engine/engines.h"
#include "engine/probe.h"
#include "util/times.h"
#include "volume/volume_list.h"

namespace fernquill {

bool EntryModifiedUnix(const Entry& e, std::int64_t* seconds) {
  if (e.modified == kNoStoredTime) return false;
  if (e.time_base == TimeBase::kFileTime) return FileTimeToUnix(e.modified, seconds);
  const std::int64_t t = FatTimeToUnix(static_cast<std::uint16_t>(e.modified >> 16),
                                       static_cast<std::uint16_t>(e.modified & 0xFFFF));
  if (t == INT64_MIN) return false;
  *seconds = t;
  return true;
}

Entry OrphanFolderEntry() {
  Entry e;
  e.name_source = NameSource::kOrphanFolder;
  e.directory = true;
  e.orphan = true;
  e.ref.id = kOrphanFolderId;
  return e;
}

void Engine::VisitUnreadable(const Entry& from, const DirVisitor& visit) {
  const std::vector<Entry> none;
  const Entry* path[] = {&from};
  visit(DirVisit{from, path, none, false});
}

void Engine::WalkTree(const Entry& from, const std::function<bool(const Entry&, std::vector<Entry>*)>& list,
                      const DirVisitor& visit, const ScanControl& ctl) {
  // Depth first with an explicit stack: a directory's listing stays alive while the walk is
  // below it, so its subdirectories are taken from it in order. The levels are kept when the
  // walk comes back up, and their vectors reused, so that a walk over many directories does
  // not hand its memory back to the system and fault it in again directory after directory.
  struct Level {
    std::vector<Entry> entries;
    std::size_t next = 0;
  };
  constexpr std::size_t kMaxDepth = 4096;
  std::vector<Level> levels;
  std::size_t depth = 0;  // levels in use
  std::vector<const Entry*> path;
  // A directory is known by its id within its volume (a deep scan's view shows several, whose
  // ids may repeat: each has its orphan folder).
  struct Key {
    std::uint64_t id;
    std::uint32_t volume;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const { return std::hash<std::uint64_t>()(k.id ^ (std::uint64_t{k.volume} * 0x9E3779B97F4A7C15ull)); }
  };
  std::unordered_set<Key, KeyHash> seen;
  auto enter = [&](const Entry& dir) {
    if (depth == levels.size()) levels.emplace_back();  // moving a vector keeps its elements
    Level& level = levels[depth++];
    level.entries.clear();
    level.next = 0;
    path.push_back(&dir);
    const bool ok = list(dir, &level.entries);
    return visit(DirVisit{dir, path, level.entries, ok});
  };
  if (!enter(from)) return;
  while (depth > 0) {
    if (ctl.stopped()) return;
    Level& top = levels[depth - 1];
    const Entry* sub = nullptr;
    while (top.next < top.entries.size()) {
      const Entry& e = top.entries[top.next++];
      if (e.directory && seen.insert({e.ref.id, e.ref.volume}).second) {
        sub = &e;
        break;
      }
    }
    if (sub == nullptr || depth > kMaxDepth) {
      --depth;
      path.pop_back();
      continue;
    }
    if (!enter(*sub)) return;
  }
}

namespace {

// A sink over a caller's buffer that refuses more than it holds.
class SpanSink : public ByteSink {
 public:
  explicit SpanSink(std::span<std::byte> buf) : buf_(buf) {}
  bool Write(std::span<const std::byte> data) override {
    if (data.size() > buf_.size() - filled_) return false;
    std::copy(data.begin(), data.end(), buf_.begin() + static_cast<std::ptrdiff_t>(filled_));
    filled_ += data.size();
    return true;
  }
  std::size_t filled() const { return filled_; }

 private:
  std::span<std::byte> buf_;
  std::size_t filled_ = 0;
};

}  // namespace

Engine::ReadAtOutcome Engine::ReadThroughCopy(const Entry& file, std::uint64_t offset, std::span<std::byte> buf,
                                              const std::function<CopyOutcome(ByteSink&, const CopyControl&)>& copy) {
  ReadAtOutcome res;
  if (file.directory) {
    res.status = CopyStatus::kBadRecord;
    return res;
  }
  if (offset >= file.size || buf.empty()) return res;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), file.size - offset));
  CopyControl ctl;
  ctl.from = offset;
  ctl.to = offset + want;
  SpanSink sink(buf.first(want));
  const CopyOutcome out = copy(sink, ctl);
  res.got = sink.filled();
  res.status = out.status;
  // A copy that ends early without a word (a record that names less than its size) has not
  // got the bytes either.
  if (res.status == CopyStatus::kOk && res.got < want) res.status = CopyStatus::kReadError;
  return res;
}

Engine::ReadAtOutcome Engine::ReadAt(const Entry& file, std::uint64_t offset, std::span<std::byte> buf) const {
  return ReadThroughCopy(file, offset, buf, [&](ByteSink& sink, const CopyControl& ctl) { return Copy(file, sink, ctl); });
}

namespace {

// Every read a ReadAt: for engines with nothing to keep between reads.
class ReadAtReader final : public Engine::FileReader {
 public:
  ReadAtReader(const Engine& engine, Entry file) : engine_(engine), file_(std::move(file)) {}
  Engine::ReadAtOutcome Read(std::uint64_t offset, std::span<std::byte> buf) override {
    return engine_.ReadAt(file_, offset, buf);
  }

 private:
  const Engine& engine_;
  Entry file_;
};

}  // namespace

std::unique_ptr<Engine::FileReader> Engine::OpenReader(const Entry& file) const {
  return std::make_unique<ReadAtReader>(*this, file);
}

void Engine::Enumerate(const Entry& from, const DirVisitor& visit, const ScanControl& ctl,
                       const ListOptions& opt) const {
  WalkTree(from, [&](const Entry& dir, std::vector<Entry>* out) { return List(dir, out, opt); }, visit, ctl);
}

namespace {

// A FAT engine by the boot sector, or for a FAT32 volume whose boot sector is damaged by its
// backup copy.
std::unique_ptr<Engine> MakeFat(const VolumeSource& source, const std::string& kind,
                                std::span<const std::byte, 512> boot, Volume& vol) {
  if (auto engine = MakeFatEngine(source, kind, boot, vol.Size())) return engine;
  std::array<std::byte, 512> copy {};
  if (kind == kKindFat32 && ReadFat32BackupBoot(vol, boot, &copy))
    return MakeFatEngine(source, kind, copy, vol.Size(), true);
  return nullptr;
}

}  // namespace

std::unique_ptr<Engine> MakeEngine(const VolumeSource& source, const std::string& kind,
                                   std::span<const std::byte, 512> boot) {
  if (kind == kKindNtfs) return MakeNtfsEngine(source, boot);
  if (kind == kKindExfat) {
    auto vol = OpenVolume(source);
    return vol ? MakeExfatEngine(source, *vol) : nullptr;
  }
  if (kind != kKindFat && kind != kKindFat32) return nullptr;
  auto vol = OpenVolume(source);
  return vol ? MakeFat(source, kind, boot, *vol) : MakeFatEngine(source, kind, boot, 0);
}

namespace {

// The size in bytes the boot sector of a volume of this kind gives it (0 when it gives none).
// The kind's parser has accepted the sector; only the size fields are read here.
std::uint64_t ClaimedBytes(const std::string& kind, std::span<const std::byte, 512> boot) {
  // A fixed 512-byte block (its type says so): every field below lies inside it.
  if (kind == kKindNtfs) return LoadU64(boot, 0x28) * LoadU16(boot, 0x0B);
  if (kind == kKindExfat) {
    const unsigned shift = LoadU8(boot, 0x6C);
    const std::uint64_t sectors = LoadU64(boot, 0x48);
    return shift >= 9 && shift <= 12 && sectors <= (UINT64_MAX >> shift) ? sectors << shift : 0;
  }
  const std::uint64_t total16 = LoadU16(boot, 0x13);
  return (total16 != 0 ? total16 : LoadU32(boot, 0x20)) * std::uint64_t{LoadU16(boot, 0x0B)};
}

}  // namespace

std::unique_ptr<Engine> OpenEngine(const VolumeSource& source, ScanError* error, std::string* kind_out,
                                   int* open_errno) {
  if (open_errno) *open_errno = 0;
  auto fail = [error](ScanError e) -> std::unique_ptr<Engine> {
    if (error) *error = e;
    return nullptr;
  };
  if (source.empty()) return fail(ScanError::kNoDrive);
  // One handle for the boot sector and the size. A volume that cannot be opened (gone, or
  // refused to us) cannot tell what it holds: its format is unknown, as the system would say
  // when asked for its file-system name. One that opens but whose first sector cannot be read
  // is a boot-sector read error.
  // An image whose format this build does not read is said to be so, by the format's name.
  int err = 0;
  auto vol = OpenVolume(source, &err);
  if (!vol) {
    if (open_errno) *open_errno = err;
    return fail(err == ENOTSUP ? ScanError::kImageFormat : ScanError::kUnknownFormat);
  }
  std::array<std::byte, 512> boot {};
  if (!ReadBootSector(*vol, boot.data(), static_cast<int>(boot.size()))) return fail(ScanError::kReadBoot);
  const std::string kind = KindOfVolume(*vol, boot);
  if (kind.empty()) return fail(ScanError::kUnknownFormat);
  if (kind_out) *kind_out = kind;
  std::unique_ptr<Engine> engine;
  if (kind == kKindNtfs) {
    engine = MakeNtfsEngine(source, boot);
    // A damaged boot sector: the probe found the copy at the volume's end.
    std::array<std::byte, 512> backup {};
    if (!engine && ReadNtfsBackupBoot(*vol, backup)) engine = MakeNtfsEngine(source, backup, true);
  } else {
    engine = kind == kKindExfat ? MakeExfatEngine(source, *vol) : MakeFat(source, kind, boot, *vol);
  }
  if (!engine) return fail(ScanError::kParseBoot);
  const std::uint64_t claimed = ClaimedBytes(kind, boot);
  if (claimed > vol->Size()) engine->SetBytesPastEnd(claimed - vol->Size());
  if (error) *error = ScanError::kOk;
  return engine;
}

}  // namespace fernquill
