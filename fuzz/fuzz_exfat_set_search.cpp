// Arbitrary bytes as a volume searched by the deep scan's exFAT search: entry sets and boot
// sectors anywhere, then the volumes they make up, each walked whole with every file copied.
// Beyond not crashing or hanging: the sets found lie inside the bytes, one after the other
// without overlapping, each with its checksum holding; everything found is deleted, and no copy
// hands out more than its entry's size.
#include <memory>
#include <vector>

#include "deep/exfat_traces.h"
#include "deep/trace_search.h"
#include "fuzz_support.h"
#include "support/test_volumes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fernquill;
  using fqfuzz::Require;
  const auto bytes = fqfuzz::AsBytes(data, size);
  std::vector<ExfatSetTrace> sets;
  std::vector<std::uint64_t> roots;
  FindExfatTraces(4096, bytes, &sets, &roots);
  std::uint64_t end = 4096;
  for (const ExfatSetTrace& s : sets) {
    Require(s.offset >= end && s.offset % kExfatEntryBytes == 0);
    Require(s.entries >= 3 && s.entries <= 256);
    end = s.offset + std::uint64_t{s.entries} * kExfatEntryBytes;
    Require(end <= 4096 + size);
    Require(s.item.checksumOk);
  }
  for (std::uint64_t r : roots) Require(r >= 4096 && r < 4096 + size);

  auto vol = std::make_shared<MemoryVolume>(std::vector<std::byte>(bytes.begin(), bytes.end()));
  const VolumeSource source = VolumeSource::Shared(vol, "fuzz");
  auto search = MakeExfatTraceSearch();
  search->Consume(0, bytes);
  std::size_t dirs = 0;
  for (const FoundVolume& f : search->Solve(source, {}, {})) {
    Require(f.engine != nullptr && f.kind == "exFAT");
    f.engine->Enumerate(
        f.engine->Root(),
        [&](const DirVisit& v) {
          for (const Entry& e : v.entries) {
            if (e.ref.id != kOrphanFolderId) Require(e.deleted);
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
