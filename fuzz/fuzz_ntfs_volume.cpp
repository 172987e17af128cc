// Arbitrary bytes as an NTFS volume held in memory, through the engine as the window and the
// command line use it: the boot sector gives the geometry, loading scans the whole MFT, the walk
// over the tree lists the root and every directory reachable from it (each once, a bounded
// number in all), and every file listed is copied into a sink that keeps nothing. Beyond not
// crashing or hanging: a listing names entries whose parent is the directory listed, a copy
// never hands out more than the entry's size, and a second copy of the same file gives the
// same bytes. Rows of named streams are "file:stream" with the stream's name, files in use have
// no recoverability, and what the orphan folder holds (at any depth) is marked orphan; the
// folder itself comes last in the root's listing. Record 0's attribute list and the parents'
// sequence numbers reach these paths through the scan. $Volume's name is read as the volume
// probe reads the label.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "fuzz_support.h"
#include "ntfs/boot.h"
#include "ntfs/volume_name.h"
#include "support/test_volumes.h"

namespace {

namespace fq = fernquill;
using fqfuzz::Require;

// Counts what it is given and a checksum of it, and refuses bytes past a limit so that a
// record claiming terabytes of holes stays cheap.
class BoundedSink : public fq::ByteSink {
 public:
  explicit BoundedSink(std::uint64_t limit) : limit_(limit) {}
  bool Write(std::span<const std::byte> d) override {
    if (d.size() > limit_ - bytes) return false;
    for (std::byte b : d) sum = sum * 31 + std::to_integer<std::uint8_t>(b);
    bytes += d.size();
    return true;
  }
  std::uint64_t bytes = 0;
  std::uint64_t sum = 0;

 private:
  std::uint64_t limit_;
};

constexpr std::uint64_t kCopyLimit = 4u << 20;  // bytes per file
constexpr std::size_t kMaxDirs = 64;            // directories listed per input
constexpr std::size_t kMaxCopies = 256;         // files copied per input

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 512) return 0;
  std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data),
                               reinterpret_cast<const std::byte*>(data) + size);
  fq::_tagNtfsBoot boot;
  if (!fq::ParseNtfsBoot(std::span<const std::byte, 512>(bytes.data(), 512), &boot)) return 0;
  Require(boot.clusterSize > 0 && boot.fileRecordSize >= 1024 && boot.fileRecordSize <= 4096);

  auto source = fq::VolumeSource::Shared(std::make_shared<fq::MemoryVolume>(std::move(bytes)), "fuzz");
  std::array<std::byte, 512> sector {};
  std::memcpy(sector.data(), data, 512);
  auto engine = fq::MakeEngine(source, "NTFS", sector);
  Require(engine != nullptr);
  (void)engine->Load({});  // a failed scan still leaves a model (possibly empty) to list
  if (auto vol = fq::OpenVolume(source)) (void)fq::ReadNtfsVolumeName(*vol, boot);

  std::size_t listed = 0, copies = 0;
  engine->Enumerate(engine->Root(), [&](const fq::DirVisit& v) {
    bool belowOrphans = false;
    for (const fq::Entry* d : v.path) belowOrphans = belowOrphans || d->ref.id == fq::kOrphanFolderId;
    for (std::size_t i = 0; i < v.entries.size(); ++i) {
      const fq::Entry& e = v.entries[i];
      Require(e.parent.id == v.dir.ref.id);
      Require(e.orphan == (belowOrphans || e.ref.id == fq::kOrphanFolderId));
      if (e.ref.id == fq::kOrphanFolderId) Require(v.path.size() == 1 && i + 1 == v.entries.size());
      if (!e.stream.empty()) {
        Require(!e.directory && e.name.size() > e.stream.size() &&
                e.name.compare(e.name.size() - e.stream.size() - 1, std::string::npos, ":" + e.stream) == 0);
      }
      Require(e.deleted || e.recoverability == fq::Recoverability::kNone);
      if (e.directory || ++copies > kMaxCopies) continue;
      BoundedSink a(kCopyLimit), b(kCopyLimit);
      const fq::CopyOutcome first = engine->Copy(e, a, {});
      const fq::CopyOutcome second = engine->Copy(e, b, {});
      Require(first.written == a.bytes && first.written <= e.size);
      Require(first.status != fq::CopyStatus::kOk || first.written == e.size);
      Require(first.status == second.status && a.bytes == b.bytes && a.sum == b.sum);
    }
    return ++listed <= kMaxDirs;
  }, {});
  return 0;
}
