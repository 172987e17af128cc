// Arbitrary bytes as a volume searched by the deep scan's FAT search: every sector tested for a
// directory or boot sector, then the volumes those make up, each walked whole with every file
// copied. Beyond not crashing or hanging: a sector taken for a directory is not empty and says
// the same when tested again, a "." cluster is a data cluster, everything found is deleted,
// everything in an orphan folder is an orphan, and no copy hands out more than its entry's size.
#include <memory>
#include <vector>

#include "deep/fat_traces.h"
#include "deep/trace_search.h"
#include "fuzz_support.h"
#include "support/test_volumes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fernquill;
  using fqfuzz::Require;
  const auto bytes = fqfuzz::AsBytes(data, size);
  for (std::size_t off = 0; size - off >= 512; off += 512) {
    FatDirSector a, b;
    const bool dir = LooksLikeFatDirSector(bytes.subspan(off, 512), &a);
    Require(dir == LooksLikeFatDirSector(bytes.subspan(off, 512), &b));
    if (!dir) continue;
    Require(bytes[off] != std::byte{0});
    Require(a.has_dot == b.has_dot && a.dot == b.dot && a.dotdot == b.dotdot);
    if (a.has_dot) Require(a.dot >= 2);
  }

  auto vol = std::make_shared<MemoryVolume>(std::vector<std::byte>(bytes.begin(), bytes.end()));
  const VolumeSource source = VolumeSource::Shared(vol, "fuzz");
  auto search = MakeFatTraceSearch();
  // In two blocks, as a sweep would hand them on.
  const std::size_t half = size / 2 / 512 * 512;
  search->Consume(0, bytes.first(half));
  search->Consume(half, bytes.subspan(half));
  std::size_t dirs = 0;
  for (const FoundVolume& f : search->Solve(source, {}, {})) {
    Require(f.engine != nullptr);
    Require(f.cluster_size >= 512 && (f.cluster_size & (f.cluster_size - 1)) == 0);
    for (const ByteRange& r : f.claimed) Require(r.begin < r.end && r.end <= size + f.cluster_size);
    f.engine->Enumerate(
        f.engine->Root(),
        [&](const DirVisit& v) {
          for (const Entry& e : v.entries) {
            if (e.ref.id != kOrphanFolderId) Require(e.deleted);
            if (v.dir.orphan) Require(e.orphan);
            if (e.directory) continue;
            fqfuzz::CountingSink sink;
            const CopyOutcome out = f.engine->Copy(e, sink, {});
            Require(out.written == sink.bytes && out.written <= e.size);
          }
          return ++dirs < 512;
        },
        {});
  }
  return 0;
}
