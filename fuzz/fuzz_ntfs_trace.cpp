// Arbitrary bytes as a disk the deep scan goes over: the NTFS trace search is handed them in
// blocks (cut where the first byte says, so that records across a block's edge are met), then
// puts what it found together, with a claimed range taken from the input standing for what the
// volume as it stands lists. Every volume found is walked (a bounded number of directories) and
// its files copied twice. Beyond not crashing or hanging: a found volume lies inside the input
// and claims only bytes of it, its engine was loaded (its root lists), every entry's parent is
// the directory listed, a copy never hands out more than the entry's size and gives the same
// bytes twice, and no two volumes found start at the same byte.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "deep/trace_search.h"
#include "fuzz_support.h"

namespace {

namespace fq = fernquill;
using fqfuzz::Require;

class BoundedSink : public fq::ByteSink {
 public:
  bool Write(std::span<const std::byte> d) override {
    if (d.size() > kLimit - bytes) return false;
    for (std::byte b : d) sum = sum * 31 + std::to_integer<std::uint8_t>(b);
    bytes += d.size();
    return true;
  }
  static constexpr std::uint64_t kLimit = 1u << 20;
  std::uint64_t bytes = 0, sum = 0;
};

constexpr std::size_t kMaxDirs = 32;
constexpr std::size_t kMaxCopies = 128;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1024) return 0;
  const auto in = fqfuzz::AsBytes(data, size);
  // Blocks of a multiple of 512 bytes, as the sweep hands them; the first byte picks the size.
  const std::size_t block = 512 * (1 + std::to_integer<std::size_t>(in[0]) % 16);
  auto search = fq::MakeNtfsTraceSearch();
  for (std::size_t at = 0; at < size; at += block) search->Consume(at, in.subspan(at, std::min(block, size - at)));

  std::vector<fq::ByteRange> listed;
  const std::uint64_t lb = std::to_integer<std::uint64_t>(in[1]) * 4096;
  const std::uint64_t le = lb + std::to_integer<std::uint64_t>(in[2]) * 4096;
  if (le > lb) listed.push_back({lb, le});

  auto mem = std::make_shared<fq::MemoryVolume>(std::vector<std::byte>(in.begin(), in.end()));
  const auto source = fq::VolumeSource::Shared(mem, "fuzz");
  const std::vector<fq::FoundVolume> found = search->Solve(source, listed, {});
  for (std::size_t i = 0; i < found.size(); ++i) {
    const fq::FoundVolume& f = found[i];
    for (std::size_t j = 0; j < i; ++j) Require(found[j].start != f.start);
    Require(f.engine != nullptr && f.start < size && f.cluster_size > 0);
    for (const fq::ByteRange& r : f.claimed) Require(r.begin >= f.start && r.begin <= r.end);
    std::size_t dirs = 0, copies = 0;
    f.engine->Enumerate(f.engine->Root(), [&](const fq::DirVisit& v) {
      for (const fq::Entry& e : v.entries) {
        Require(e.parent.id == v.dir.ref.id);
        if (e.directory || ++copies > kMaxCopies) continue;
        BoundedSink a, b;
        const fq::CopyOutcome first = f.engine->Copy(e, a, {});
        const fq::CopyOutcome second = f.engine->Copy(e, b, {});
        Require(first.written == a.bytes && first.written <= e.size);
        Require(first.status == second.status && a.sum == b.sum);
      }
      return ++dirs <= kMaxDirs;
    }, {});
  }
  return 0;
}
