// Arbitrary bytes as a volume for the carver: the header scan over it, then every start
// walked to its end. The first byte picks a type whose leading bytes are put at the start (so
// every walker is reached, not only those whose magic the fuzzer finds), or, with its top bit
// set, the bytes are taken as they are. The volume traps on any read past its end; every file
// cut must lie inside it, its size the sum of its pieces, and no two may share a byte; with
// clusters known, a file off them must be whole.
#include <algorithm>
#include <cstring>
#include <vector>

#include "carve/carver.h"
#include "carve/format.h"
#include "fuzz_support.h"

namespace fq = fernquill;
using fqfuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto types = fq::carve::Formats();
  std::vector<std::byte> bytes;
  if (data[0] & 0x80) {
    bytes.assign(fqfuzz::AsBytes(data + 1, size - 1).begin(), fqfuzz::AsBytes(data + 1, size - 1).end());
  } else {
    const fq::carve::Format& f = *types[data[0] % types.size()];
    bytes.resize(f.lead_at + f.lead.size());
    std::memcpy(bytes.data() + f.lead_at, f.lead.data(), f.lead.size());
    const auto rest = fqfuzz::AsBytes(data + 1, size - 1);
    if (f.lead_at > 0 && !rest.empty()) {
      // The length field before the lead comes from the input.
      std::memcpy(bytes.data(), rest.data(), std::min<std::size_t>(f.lead_at, rest.size()));
    }
    bytes.insert(bytes.end(), rest.begin() + std::min<std::size_t>(f.lead_at, rest.size()), rest.end());
  }
  auto mem = std::make_shared<fq::MemoryVolume>(std::move(bytes));
  const std::uint64_t volume_size = mem->Size();
  fqfuzz::BoundedVolume vol(mem);

  // A small step, so that starts at odd places inside the input are walked too.
  fq::Carver carver(0, 16);
  // The whole input as one block, as the sweep hands a volume's last block on.
  if (volume_size > 0) carver.HeaderScan().Consume(0, mem->data());
  // The last byte, when its bit 2 is set, says that clusters of 32 to 256 bytes are known
  // (counted from byte 0, or from byte 16 with bit 3 set): starts off them must be whole.
  std::vector<fq::ClusterGrid> grids;
  if (data[size - 1] & 4) grids.push_back({data[size - 1] & 8 ? 16u : 0u, 32u << (data[size - 1] & 3)});
  const std::vector<fq::CarvedFile> files = carver.Carve(vol, {}, {}, grids);
  std::vector<fq::ByteRange> all;
  for (const fq::CarvedFile& f : files) {
    Require(!f.pieces.empty());
    std::uint64_t sum = 0;
    for (const fq::ByteRange& p : f.pieces) {
      Require(p.begin < p.end && p.end <= volume_size);
      sum += p.end - p.begin;
      all.push_back(p);
    }
    Require(sum == f.size);
    Require(!f.extension.empty());
    Require(grids.empty() || f.certainty == fq::CarveCertainty::kWhole || grids[0].Holds(f.pieces.front().begin));
  }
  // No two files share a byte (a file in two pieces may have others between them).
  std::sort(all.begin(), all.end(), [](const fq::ByteRange& a, const fq::ByteRange& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < all.size(); ++i) Require(all[i].begin >= all[i - 1].end);
  return 0;
}
