// Arbitrary bytes as the start of a whole disk (zero-filled to 2 MiB): the partition table is
// read through libblkid, every partition the table puts inside the disk is opened as a window
// and, where its boot sector names a kind, listed at the root. Beyond not crashing or hanging:
// a partition without a problem lies inside the disk, overlapping ones are flagged, and no read
// of any window reaches past the end of the disk.
#include <algorithm>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "fuzz_support.h"
#include "support/test_volumes.h"
#include "volume/partitions.h"
#include "volume/volume.h"

namespace {

constexpr std::size_t kDisk = 2 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fernquill;
  using fqfuzz::BoundedVolume;
  using fqfuzz::Require;
  std::vector<std::byte> bytes(kDisk);
  std::copy_n(reinterpret_cast<const std::byte*>(data), std::min(size, kDisk), bytes.begin());
  auto mem = std::make_shared<MemoryVolume>(std::move(bytes));
  VolumeSource disk("disk");
  disk.opener = [mem]() -> std::unique_ptr<Volume> { return std::make_unique<BoundedVolume>(mem); };

  PartitionTable table;
  if (ReadPartitionTable(disk, &table) != PartitionReadError::kOk) return 0;
  for (const auto& p : table.parts) {
    if (p.problem != PartitionProblem::kNone) continue;
    Require(p.offset < kDisk && p.length <= kDisk - p.offset);
    for (const auto& q : table.parts) {
      if (&q == &p || q.problem != PartitionProblem::kNone || p.length == 0 || q.length == 0) continue;
      if ((p.container && q.number > 4) || (q.container && p.number > 4)) continue;
      Require(p.offset >= q.offset + q.length || q.offset >= p.offset + p.length);
    }
    if (p.container) continue;
    const VolumeSource part = PartitionSource(disk, p);
    ScanError e = ScanError::kOk;
    auto engine = OpenEngine(part, &e);
    if (!engine) continue;
    if (engine->Load({}) != ScanError::kOk) continue;
    std::vector<Entry> root;
    engine->List(engine->Root(), &root);
  }
  return 0;
}
