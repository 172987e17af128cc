// Arbitrary bytes as a FAT volume through the engine with its whole-volume passes: Survey
// (table map, every directory, the search of free space for orphans), then a walk of the
// whole tree, the orphan folder included, copying every file. Beyond not crashing or hanging:
// everything below a deleted directory is deleted, everything in the orphan folder is an
// orphan, only deleted files carry a recoverability, and no copy hands out more than the
// entry's size.
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "fuzz_support.h"
#include "support/test_volumes.h"
#include "volume/volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fernquill;
  using fqfuzz::CountingSink;
  using fqfuzz::Require;
  if (size < 512) return 0;
  std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data), reinterpret_cast<const std::byte*>(data) + size);
  auto vol = std::make_shared<MemoryVolume>(bytes);
  ScanError err = ScanError::kOk;
  auto engine = OpenEngine(VolumeSource::Shared(vol, "fuzz"), &err);
  if (!engine || engine->Kind() == "NTFS") return 0;
  if (engine->Load({}) != ScanError::kOk) return 0;
  const ScanError s = engine->Survey({});
  Require(s == ScanError::kOk || s == ScanError::kLoadRoot);
  Require((s == ScanError::kOk) == engine->Surveyed());
  std::size_t files = 0, dirs = 0;
  engine->Enumerate(
      engine->Root(),
      [&](const DirVisit& v) {
        const bool in_deleted = v.dir.deleted;
        const bool in_orphans = v.dir.orphan;
        for (const Entry& e : v.entries) {
          if (in_deleted) Require(e.deleted);
          if (in_orphans) Require(e.orphan);
          if (e.directory || !e.deleted) Require(e.recoverability == Recoverability::kNone);
          if (e.directory || ++files > 256) continue;
          CountingSink sink;
          const CopyOutcome out = engine->Copy(e, sink, {});
          Require(out.written == sink.bytes && out.written <= e.size);
          Require(out.status != CopyStatus::kOk || out.written == e.size);
        }
        return ++dirs < 512;
      },
      {});
  return 0;
}
