// Arbitrary bytes as a whole disk for our own partition-table reader (what Windows uses): the
// input fills the disk's start and, again, its end (where the backup GPT lives), the rest is
// zeros. Beyond not crashing or hanging (EBR chains, entry counts): no read reaches past the
// end of the disk, both sector sizes read without error, every partition has its own number,
// one without a problem lies inside the disk, and GPT type texts are GUIDs.
#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "fuzz_support.h"
#include "support/test_volumes.h"
#include "volume/partition_reader.h"
#include "volume/partitions.h"
#include "volume/volume.h"

namespace {

constexpr std::size_t kDisk = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fernquill;
  using fqfuzz::BoundedVolume;
  using fqfuzz::Require;
  std::vector<std::byte> bytes(kDisk);
  const auto* in = reinterpret_cast<const std::byte*>(data);
  const std::size_t n = std::min(size, kDisk / 2);
  std::copy_n(in, n, bytes.begin());
  std::copy_n(in, n, bytes.end() - static_cast<std::ptrdiff_t>(n));
  auto mem = std::make_shared<MemoryVolume>(std::move(bytes));
  BoundedVolume vol(mem);

  for (std::uint32_t sector : {512u, 4096u}) {
    PartitionTable t;
    Require(ReadTableWithSectorSize(vol, sector, &t));
    Require(!t.scheme.empty() || t.parts.empty());
  }
  PartitionTable table;
  Require(ReadTableOfDisk(vol, &table) == PartitionReadError::kOk);
  std::set<int> numbers;
  for (const auto& p : table.parts) {
    Require(p.number >= 1 && numbers.insert(p.number).second);
    if (table.scheme == "gpt") Require(p.type.size() == 36 && p.name.size() <= 36 * 3);
    else Require(p.type.size() == 4 && p.name.empty());
    if (p.problem != PartitionProblem::kNone || p.container) continue;
    Require(p.offset <= kDisk && p.length <= kDisk - p.offset);
    // The window of a usable partition opens and reads inside the disk.
    VolumeSource disk("disk");
    disk.opener = [mem]() -> std::unique_ptr<Volume> { return std::make_unique<BoundedVolume>(mem); };
    auto part = OpenWholeVolume(PartitionSource(disk, p));
    Require(part != nullptr);
    std::byte sector[512];
    ReadFully(*part, 0, sector);
  }
  return 0;
}
