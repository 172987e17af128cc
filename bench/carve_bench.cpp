// The carver's header scan: how fast it looks at every 512-byte step of a volume, with every
// type on. Two figures: the scan alone over blocks in memory (what it adds to the deep scan's
// pass), and the whole pass (volume/sweep) over an image file in the page cache with the scan
// as its only consumer. The data is random bytes (every first byte some type starts with comes
// up, so each type's own test runs as often as it can) with real starts of each type strewn in.
// The image is made once in $FERNQUILL_BENCH_DIR (default /tmp/fernquill-bench).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <vector>

#include "carve/carver.h"
#include "volume/sweep.h"
#include "volume/volume.h"

namespace fs = std::filesystem;
using namespace fernquill;

namespace {

constexpr std::size_t kBenchBytes = std::size_t{512} << 20;

std::vector<std::byte> MixedBytes() {
  std::vector<std::byte> data(kBenchBytes);
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(&data[i], &v, 8);
  }
  // A start of some type every 64 KiB, and a MiB of zeros every 16 MiB (free space).
  static constexpr std::string_view kStarts[] = {
      "\xFF\xD8\xFF\xE0", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", "GIF89a", "PK\x03\x04\x14\0", "%PDF-1.7",
      "ID3\x04\0\0\0\0\0\0", "OggS\0\x02", "RIFF\0\0\0\0WAVE", "\0\0\0\x18" "ftypisom"};
  std::size_t k = 0;
  for (std::size_t at = 0; at < data.size(); at += 64 << 10, ++k) {
    const std::string_view s = kStarts[k % std::size(kStarts)];
    std::memcpy(&data[at], s.data(), s.size());
  }
  for (std::size_t at = 0; at < data.size(); at += 16 << 20) std::memset(&data[at], 0, 1 << 20);
  return data;
}

// arg: the step of the scan (512: every sector, as the deep scan's pass looks; 4096: what a
// scan of 4 KiB clusters alone would cost).
void BM_CarveHeaderScan(benchmark::State& state) {
  static const std::vector<std::byte> data = MixedBytes();
  for (auto _ : state) {
    Carver carver(0, static_cast<std::uint32_t>(state.range(0)));
    SweepConsumer& scan = carver.HeaderScan();
    for (std::size_t at = 0; at < data.size(); at += kSweepBlock) {
      scan.Consume(at, std::span<const std::byte>(data).subspan(at, kSweepBlock));
    }
    benchmark::DoNotOptimize(&carver);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CarveHeaderScan)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string BenchImage() {
  const char* env = std::getenv("FERNQUILL_BENCH_DIR");
  fs::path dir = env ? env : "/tmp/fernquill-bench";
  fs::create_directories(dir);
  fs::path img = dir / "carve-mixed-512m.img";
  if (!fs::exists(img)) {
    const std::vector<std::byte> data = MixedBytes();
    std::ofstream(img, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  }
  return img.string();
}

// arg 0: the pass alone (no consumer); 1: the pass with the header scan.
void BM_CarveSweepImage(benchmark::State& state) {
  const std::string img = BenchImage();
  std::unique_ptr<Volume> vol = OpenVolume(img);
  for (auto _ : state) {
    Carver carver(0, 512);
    std::vector<SweepConsumer*> consumers;
    if (state.range(0) == 1) consumers.push_back(&carver.HeaderScan());
    const SweepStats stats = Sweep(*vol, 0, UINT64_MAX, consumers, {});
    benchmark::DoNotOptimize(stats.bytes_read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBenchBytes));
}
BENCHMARK(BM_CarveSweepImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
