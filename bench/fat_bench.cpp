// FAT listing and copy speed on a FAT32 volume made by mkfs.fat and mtools: a directory of
// 10,000 entries (long names, so 20,000+ directory slots over many clusters), and a 64 MiB
// file. The image is built once into $FERNQUILL_BENCH_DIR (default /tmp/fernquill-bench).
//
// The listing figure includes touching the listing's fresh memory (some 8 small strings per
// entry), which glibc hands back to the system between iterations; in a VM those page faults
// cost more than the decoding. Run with MALLOC_TRIM_THRESHOLD_=1000000000
// MALLOC_MMAP_THRESHOLD_=1000000000 to see the decoding alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/engine.h"
#include "navigator/navigator.h"
#include "volume/volume.h"

namespace fs = std::filesystem;
using namespace fernquill;

namespace {

constexpr int kEntries = 10000;

std::string BenchImage() {
  static std::string path = [] {
    const char* env = std::getenv("FERNQUILL_BENCH_DIR");
    fs::path dir = env ? env : "/tmp/fernquill-bench";
    fs::create_directories(dir);
    fs::path img = dir / "fat32-10k.img";
    if (fs::exists(img)) return img.string();
    fs::path stage = dir / "stage";
    fs::remove_all(stage);
    fs::create_directories(stage / "Many");
    for (int i = 0; i < kEntries; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%05d entry with a long name.txt", i);
      std::ofstream(stage / "Many" / name) << i;
    }
    {
      std::ofstream big(stage / "Big File.bin", std::ios::binary);
      std::string block(1 << 20, 'x');
      for (int i = 0; i < 64; ++i) big << block;
    }
    const std::string tmp = img.string() + ".tmp";
    const std::string cmd = "set -e; export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1; rm -f '" + tmp +
                            "'; truncate -s 512M '" + tmp + "'; mkfs.fat -F 32 '" + tmp +
                            "' >/dev/null; mcopy -s -i '" + tmp + "' '" + (stage / "Many").string() + "' '" +
                            (stage / "Big File.bin").string() + "' ::/";
    if (std::system(cmd.c_str()) != 0) return std::string();
    fs::rename(tmp, img);
    fs::remove_all(stage);
    return img.string();
  }();
  return path;
}

void BM_ListDirectoryOf10000Entries(benchmark::State& state) {
  const std::string img = BenchImage();
  Navigator s;
  if (img.empty() || s.Begin(img) != ScanError::kOk || s.Load({}) != ScanError::kOk) {
    state.SkipWithError("cannot build or open the bench image");
    return;
  }
  std::size_t many = 0;
  while (many < s.Current().dirs.size() && s.Current().dirs[many].name != "Many") ++many;
  std::size_t listed = 0;
  for (auto _ : state) {
    // Opening the directory reads its whole chain and decodes every entry.
    if (!s.OpenDir(many)) {
      state.SkipWithError("cannot open Many");
      return;
    }
    listed = s.Current().files.size();
    state.PauseTiming();
    s.OpenDir(0);
    state.ResumeTiming();
  }
  state.counters["entries"] = static_cast<double>(listed);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * listed));
}
BENCHMARK(BM_ListDirectoryOf10000Entries)->Unit(benchmark::kMillisecond);

class NullSink : public ByteSink {
 public:
  bool Write(std::span<const std::byte>) override { return true; }
};

void BM_CopyFile64MiB(benchmark::State& state) {
  const std::string img = BenchImage();
  Navigator s;
  if (img.empty() || s.Begin(img) != ScanError::kOk || s.Load({}) != ScanError::kOk) {
    state.SkipWithError("cannot build or open the bench image");
    return;
  }
  const ListedEntry* big = nullptr;
  for (const auto& f : s.Current().files)
    if (f.name == "Big File.bin") big = &f;
  if (big == nullptr) {
    state.SkipWithError("no big file");
    return;
  }
  for (auto _ : state) {
    NullSink sink;
    CopyOutcome r = s.engine()->Copy(big->entry, sink, {});
    benchmark::DoNotOptimize(r.written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big->size));
}
BENCHMARK(BM_CopyFile64MiB)->Unit(benchmark::kMillisecond);

// Survey on the large FAT32 image of bench/make_large_fat32.sh, named by
// $FERNQUILL_LARGE_FAT32 (skipped without it): the cluster map and every directory, without
// (arg 0) and with (arg 1) the pass over the free clusters for orphans. Bytes processed: the
// free clusters, so that the rate compares with reading them.
void BM_SurveyLargeFat32(benchmark::State& state) {
  const char* path = std::getenv("FERNQUILL_LARGE_FAT32");
  if (path == nullptr) {
    state.SkipWithError("FERNQUILL_LARGE_FAT32 not set");
    return;
  }
  for (auto _ : state) {
    ScanError err;
    auto engine = OpenEngine(VolumeSource(path), &err);
    if (!engine) {
      state.SkipWithError("cannot open the image");
      return;
    }
    engine->SetOrphanPass(state.range(0) != 0);
    if (engine->Survey({}) != ScanError::kOk) {
      state.SkipWithError("Survey failed");
      return;
    }
  }
}
BENCHMARK(BM_SurveyLargeFat32)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

}  // namespace
