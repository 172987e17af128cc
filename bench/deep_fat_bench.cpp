// How fast the deep scan's FAT and exFAT searches look at the blocks of its sweep (the sweep
// aims at 1 GB/s and more on a warm cache, and the searches share its decoding core with the
// carver): 4 MiB blocks held in memory of random bytes (file data, where the cheap rejects
// must do nearly all the work), of zeros (free space), and of a real FAT32 volume's first
// 4 MiB (tables and directories). Figures are bytes per second of one search.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "deep/deep_scan.h"
#include "deep/trace_search.h"
#include "volume/sweep.h"

using namespace fernquill;

namespace {

std::vector<std::byte> Block(int what) {
  std::vector<std::byte> b(kSweepBlock);
  if (what == 0) {
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i < b.size(); i += 8) {
      const std::uint64_t v = rng();
      for (int k = 0; k < 8; ++k) b[i + k] = static_cast<std::byte>(v >> (8 * k));
    }
  } else if (what == 2) {
    // The fixture FAT32 volume (tests/fixtures/build_deep_fat.sh), when it is there.
    const char* dir = std::getenv("FERNQUILL_FIXTURES");
    const std::filesystem::path img = std::filesystem::path(dir ? dir : "fixtures") / "deepfat32.img";
    std::ifstream in(img, std::ios::binary);
    in.seekg(512 << 10);  // past the tables, into the directories and files
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  return b;
}

void Search(benchmark::State& state, std::unique_ptr<TraceSearch> (*make)()) {
  const std::vector<std::byte> block = Block(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto search = make();
    for (int k = 0; k < 16; ++k) search->Consume(static_cast<std::uint64_t>(k) * kSweepBlock, block);
    benchmark::DoNotOptimize(search);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16 * static_cast<std::int64_t>(block.size()));
}

void BM_FatTraceSearch(benchmark::State& state) { Search(state, MakeFatTraceSearch); }
void BM_ExfatTraceSearch(benchmark::State& state) { Search(state, MakeExfatTraceSearch); }

// 0: random bytes, 1: zeros, 2: a FAT32 volume.
BENCHMARK(BM_FatTraceSearch)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExfatTraceSearch)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The whole deep scan (sweep, every search, carving) of the formatted-over FAT32 fixture, warm
// in the page cache: bytes of the volume per second.
void BM_DeepScanFormattedFat32(benchmark::State& state) {
  const char* dir = std::getenv("FERNQUILL_FIXTURES");
  const std::filesystem::path img = std::filesystem::path(dir ? dir : "fixtures") / "deepfat32-other.img";
  if (!std::filesystem::exists(img)) {
    state.SkipWithError("no fixture deepfat32-other.img (set FERNQUILL_FIXTURES)");
    return;
  }
  const VolumeSource source(img.string());
  for (auto _ : state) {
    DeepScanResult found;
    RunDeepScan(source, nullptr, {}, &found);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(img)));
}
BENCHMARK(BM_DeepScanFormattedFat32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
