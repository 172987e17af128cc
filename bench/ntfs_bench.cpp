// NTFS engine figures: full MFT scan (records/s, model bytes per entry) and the listing of a
// directory with 10,000 children.
//   fernquill_bench --benchmark_filter=Ntfs
// Scans FERNQUILL_BENCH_NTFS (an image file, e.g. build/bench/large_ntfs.img) when set, and
// always a hand-made in-memory volume of 200,000 records.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <array>
#include <memory>

#include "support/test_volumes.h"
#include "core/ntfs_craft.h"
#include "ntfs/boot.h"
#include "ntfs/mft_scan.h"
#include "engine/engine.h"
#include "navigator/listing.h"

namespace fq = fernquill;
using namespace fqtest;

namespace {

constexpr std::uint32_t kBigDir = 16;  // the record of the directory with 10,000 children

// 200,000 records: directory 16 holds 10,000 files, the rest are spread over 190 directories
// (records 17..206) of about 1,000 files; a third have resident data, the others one or two
// runs; one in ten is deleted.
struct CraftedVolume {
  fq::_tagNtfsBoot boot;
  std::shared_ptr<fq::MemoryVolume> vol;
};

const CraftedVolume& Crafted() {
  static CraftedVolume cv = [] {
    constexpr std::uint64_t kRecords = 200000, kCluster = 4096;
    const std::uint64_t mftClusters = kRecords * 1024 / kCluster;
    const std::uint64_t mftLcn = 16, total = mftLcn + mftClusters + (1u << 20);
    Bytes data(static_cast<std::size_t>((mftLcn + mftClusters) * kCluster));
    Bytes boot = BootSector(512, 8, total * 8 - 1, mftLcn);
    std::memcpy(data.data(), boot.data(), 512);
    auto info = ResidentAttr(0x10, StdInfoValue(kSomeTime, kSomeTime + 1, kSomeTime + 2));
    for (std::uint64_t n = 0; n < kRecords; ++n) {
      Bytes rec;
      std::uint32_t parent = 5;
      std::uint16_t flags = n % 10 == 3 ? 0 : 1;
      std::u16string name;
      if (n == 0) {
        name = u"$MFT";
        rec = RecordBuilder(0).Add(info).Add(ResidentAttr(0x30, FileNameValue(5, name, 3)))
                  .Add(NonResidentData(EncodeRuns({{static_cast<std::int64_t>(mftLcn), mftClusters}}), mftClusters * kCluster))
                  .Finish();
      } else if (n == 5 || (n >= kBigDir && n < kBigDir + 191)) {
        std::string s = n == 5 ? "." : "dir" + std::to_string(n);
        rec = RecordBuilder(static_cast<std::uint32_t>(n), 3).Add(info)
                  .Add(ResidentAttr(0x30, FileNameValue(5, std::u16string(s.begin(), s.end()), 1)))
                  .Finish();
      } else if (n >= 300) {
        parent = n < 10300 ? kBigDir : static_cast<std::uint32_t>(kBigDir + 1 + n % 190);
        std::string s = "file-" + std::to_string(n) + ".bin";
        RecordBuilder b(static_cast<std::uint32_t>(n), flags);
        b.Add(info).Add(ResidentAttr(0x30, FileNameValue(parent, std::u16string(s.begin(), s.end()), 1)));
        if (n % 3 == 0) {
          b.Add(ResidentAttr(0x80, Bytes(100 + n % 400)));
        } else if (n % 7 == 0) {
          b.Add(NonResidentData(EncodeRuns({{static_cast<std::int64_t>(200000 + n), 3}, {static_cast<std::int64_t>(900000 - n), 2}}), 20000));
        } else {
          b.Add(NonResidentData(EncodeRuns({{static_cast<std::int64_t>(200000 + n * 2), 2}}), 8000));
        }
        rec = b.Finish();
      } else {
        continue;
      }
      std::memcpy(data.data() + mftLcn * kCluster + n * 1024, rec.data(), rec.size());
    }
    CraftedVolume out;
    fq::ParseNtfsBoot(std::span<const std::byte, 512>(data.data(), 512), &out.boot);
    // The volume claims more clusters than it holds so the runs above stay inside it; the
    // scan reads the MFT only.
    out.vol = std::make_shared<fq::MemoryVolume>(std::move(data));
    return out;
  }();
  return cv;
}

void Report(benchmark::State& state, const fq::CMftModel& m) {
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(m.m_stats.recordsRead) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
  state.counters["entries"] = static_cast<double>(m.m_arrMftEntries.size());
  const double n = static_cast<double>(m.m_arrMftEntries.size());
  state.counters["bytes/entry"] = static_cast<double>(m.MemoryBytes()) / n;
  // Where the bytes go: the entry itself, its name, its runs, and the rest (parent index, and
  // whatever other pools the model keeps).
  const double names = static_cast<double>(m.m_strNames.size());
  const double runs = static_cast<double>(m.m_runs.size() * sizeof(fq::_tagClusterList));
  state.counters["entry B"] = static_cast<double>(sizeof(fq::_tagMFTDir));
  state.counters["names B/e"] = names / n;
  state.counters["runs B/e"] = runs / n;
  state.counters["rest B/e"] = static_cast<double>(m.MemoryBytes()) / n - sizeof(fq::_tagMFTDir) - (names + runs) / n;
}

void BM_NtfsScanCrafted(benchmark::State& state) {
  const auto& cv = Crafted();
  fq::CMftModel m;
  for (auto _ : state) {
    fq::CMftModel fresh;
    benchmark::DoNotOptimize(fq::ScanMft(*cv.vol, cv.boot, {}, &fresh));
    m = std::move(fresh);
  }
  Report(state, m);
}
BENCHMARK(BM_NtfsScanCrafted)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_NtfsScanImage(benchmark::State& state) {
  const char* img = std::getenv("FERNQUILL_BENCH_NTFS");
  if (img == nullptr) {
    state.SkipWithError("set FERNQUILL_BENCH_NTFS to an NTFS image");
    return;
  }
  Bytes boot(512);
  fq::_tagNtfsBoot geo;
  if (!fq::ReadBootSector(img, boot.data(), 512) ||
      !fq::ParseNtfsBoot(std::span<const std::byte, 512>(boot.data(), 512), &geo)) {
    state.SkipWithError("not an NTFS image");
    return;
  }
  fq::CMftModel m;
  for (auto _ : state) {
    fq::CMftModel fresh;
    benchmark::DoNotOptimize(fq::ScanMft(img, geo, {}, &fresh));
    m = std::move(fresh);
  }
  Report(state, m);
}
BENCHMARK(BM_NtfsScanImage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_NtfsList10kChildren(benchmark::State& state) {
  const auto& cv = Crafted();
  // What opening the directory in the window costs: the engine's entries, then the rows.
  static std::unique_ptr<fq::Engine> engine = [&] {
    std::array<std::byte, 512> boot {};
    fq::ReadBootSector(*cv.vol, boot.data(), 512);
    auto e = fq::MakeEngine(fq::VolumeSource::Shared(cv.vol, "crafted"), "NTFS", boot);
    e->Load({});
    return e;
  }();
  fq::Entry dir;
  dir.directory = true;
  dir.ref.id = kBigDir;
  std::size_t files = 0;
  for (auto _ : state) {
    std::vector<fq::Entry> entries;
    engine->List(dir, &entries);
    const fq::Listing l = fq::MakeListing(std::move(entries), false);
    files = l.files.size();
    benchmark::DoNotOptimize(l.files.data());
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_NtfsList10kChildren)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The peers on the same image, timed in the same run: `ntfsundelete --scan` (ntfs-3g) and
// `fls -r -d -p` (The Sleuth Kit). Output goes to /dev/null; wall time.
void RunPeer(benchmark::State& state, const char* format) {
  const char* img = std::getenv("FERNQUILL_BENCH_NTFS");
  if (img == nullptr) {
    state.SkipWithError("set FERNQUILL_BENCH_NTFS to an NTFS image");
    return;
  }
  char cmd[4096];
  std::snprintf(cmd, sizeof cmd, format, img);
  for (auto _ : state) {
    if (std::system(cmd) != 0) {
      state.SkipWithError(cmd);
      return;
    }
  }
}
void BM_PeerNtfsundeleteScan(benchmark::State& state) {
  RunPeer(state, "LC_ALL=C.UTF-8 ntfsundelete --scan '%s' >/dev/null 2>&1");
}
void BM_PeerFlsRecursive(benchmark::State& state) { RunPeer(state, "fls -r -d -p '%s' >/dev/null 2>&1"); }
void BM_CliListRecursive(benchmark::State& state) {
  // The whole command line: scan, then every directory listed as JSON.
  if (std::getenv("FERNQUILL_CLI") == nullptr) {
    state.SkipWithError("set FERNQUILL_CLI to fernquill-cli");
    return;
  }
  RunPeer(state, "\"$FERNQUILL_CLI\" list '%s' --recursive --json >/dev/null 2>&1");
}
BENCHMARK(BM_PeerNtfsundeleteScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PeerFlsRecursive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CliListRecursive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
