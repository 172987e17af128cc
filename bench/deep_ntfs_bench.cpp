// The deep scan's pass over an image with the NTFS trace search as its one consumer, beside the
// same pass handing its blocks to a consumer that does nothing (the read alone): bytes per
// second of each, and what the search found (volumes, and the entries their trees hold) once
// put together beside what the volume as it stands lists.
//   FERNQUILL_BENCH_DEEP=image fernquill_bench --benchmark_filter=DeepNtfs
// Warm the page cache first (cat image > /dev/null) for the figure of the search itself. A
// sparse image's holes are passed over unread: use one written whole.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "deep/trace_search.h"
#include "engine/engine.h"
#include "volume/sweep.h"

namespace fq = fernquill;

namespace {

const char* Image() { return std::getenv("FERNQUILL_BENCH_DEEP"); }

class Nothing : public fq::SweepConsumer {
 public:
  void Consume(std::uint64_t, std::span<const std::byte>) override {}
};

void Pass(benchmark::State& state, bool search) {
  const char* image = Image();
  if (!image) {
    state.SkipWithError("FERNQUILL_BENCH_DEEP not set");
    return;
  }
  std::uint64_t bytes = 0, volumes = 0, files = 0;
  for (auto _ : state) {
    auto vol = fq::OpenVolume(std::string(image));
    if (!vol) {
      state.SkipWithError("cannot open the image");
      return;
    }
    Nothing nothing;
    std::unique_ptr<fq::TraceSearch> ntfs = fq::MakeNtfsTraceSearch();
    fq::SweepConsumer* consumer = search ? static_cast<fq::SweepConsumer*>(ntfs.get()) : &nothing;
    const fq::SweepStats s = fq::Sweep(*vol, 0, UINT64_MAX, std::span(&consumer, 1), {});
    bytes += s.bytes_read;
    if (search) {
      state.PauseTiming();
      // What the volume as it stands lists is not found again, as in the deep scan.
      std::vector<fq::ByteRange> listed;
      fq::ScanError err = fq::ScanError::kOk;
      if (auto current = fq::OpenEngine(std::string(image), &err); current && current->Load({}) == fq::ScanError::kOk)
        current->ClaimedRanges(&listed);
      for (const fq::FoundVolume& f : ntfs->Solve(std::string(image), listed, {})) {
        ++volumes;
        f.engine->Enumerate(f.engine->Root(), [&](const fq::DirVisit& v) {
          files += v.entries.size();
          return true;
        }, {});
      }
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["volumes"] = static_cast<double>(volumes) / static_cast<double>(state.iterations());
  state.counters["entries"] = static_cast<double>(files) / static_cast<double>(state.iterations());
}

void BM_DeepNtfsRead(benchmark::State& state) { Pass(state, false); }
void BM_DeepNtfsSearch(benchmark::State& state) { Pass(state, true); }

}  // namespace

BENCHMARK(BM_DeepNtfsRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DeepNtfsSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
