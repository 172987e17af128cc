// Reads at an offset (Engine::ReadAt, a copy through a window, and a reader kept per file as a
// mount's open file keeps it) against the copy of the whole file, on every file of FAT, NTFS
// and exFAT fixtures, volumes cut short, and what a deep scan finds: the same bytes wherever
// the copy got them, and a failure where it stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "navigator/scan_session.h"

namespace fq = fernquill;
using fqtest::Fixture;

namespace {

std::shared_ptr<const fq::Engine> Loaded(const std::string& image, bool deep) {
  fq::ScanSession s;
  const fq::ScanError e = deep ? s.DeepScan(fq::VolumeSource(image), {}) : s.Scan(fq::VolumeSource(image), {});
  if (e != fq::ScanError::kOk) return nullptr;
  if (!deep) s.RunPasses({});
  return s.navigator().shared_engine();
}

struct VectorSink : fq::ByteSink {
  std::vector<std::byte> bytes;
  bool Write(std::span<const std::byte> d) override {
    bytes.insert(bytes.end(), d.begin(), d.end());
    return true;
  }
};

// One file read whole by Copy, and read again at offsets by ReadAt: the bytes agree wherever
// the copy got them, and a read that reaches where the copy stopped fails.
void CompareReadsWithCopy(const fq::Engine& engine, const fq::Entry& e, std::mt19937_64& rng, std::size_t* checked) {
  VectorSink whole;
  const fq::CopyOutcome c = engine.Copy(e, whole, {});
  const std::uint64_t good = c.status == fq::CopyStatus::kOk ? e.size : whole.bytes.size();
  std::vector<std::pair<std::uint64_t, std::size_t>> reads = {{0, 4096}, {0, static_cast<std::size_t>(e.size) + 1}};
  if (e.size > 0) reads.push_back({e.size - 1, 4096});
  for (int i = 0; i < 12 && e.size > 0; ++i) {
    const std::size_t lengths[] = {1, 511, 4096, 131072, (1u << 20) + 3};
    reads.push_back({rng() % e.size, lengths[rng() % 5]});
  }
  // Each read twice: by ReadAt, and by one reader kept across all the reads of the file (as a
  // mount's open file keeps it), which the reads reach out of order and more than once.
  const std::unique_ptr<fq::Engine::FileReader> reader = engine.OpenReader(e);
  for (const auto& [offset, length] : reads) {
    for (const bool kept : {false, true}) {
      std::vector<std::byte> buf(length);
      const fq::Engine::ReadAtOutcome r = kept ? reader->Read(offset, buf) : engine.ReadAt(e, offset, buf);
      const std::uint64_t end = std::min<std::uint64_t>(e.size, offset + length);
      SCOPED_TRACE(e.name + " at " + std::to_string(offset) + " +" + std::to_string(length) +
                   (kept ? " (kept reader)" : " (ReadAt)"));
      if (end <= good) {
        ASSERT_EQ(r.status, fq::CopyStatus::kOk);
        ASSERT_EQ(r.got, end - std::min(offset, end));
        ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.got),
                               whole.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(offset, end))));
        ++*checked;
      } else if (offset <= good) {
        EXPECT_NE(r.status, fq::CopyStatus::kOk);
      }
    }
  }
}

void CompareReadsWithCopies(const fq::Engine& engine, std::uint32_t seed, std::size_t* checked) {
  std::mt19937_64 rng(seed);
  engine.Enumerate(
      engine.Root(),
      [&](const fq::DirVisit& v) {
        for (const fq::Entry& e : v.entries) {
          if (e.directory) continue;
          CompareReadsWithCopy(engine, e, rng, checked);
          if (::testing::Test::HasFatalFailure()) return false;
        }
        return true;
      },
      {});
}

}  // namespace

TEST(ReadAt, AgreesWithTheCopyAtRandomOffsetsOnEveryFile) {
  struct Image {
    const char* name;
    bool deep;
  };
  const Image images[] = {{"fat12.img", false},  {"fat16.img", false}, {"fat32.img", false},
                          {"fatcases16.img", false}, {"ntfs.img", false}, {"ntfs512.img", false},
                          {"ntfs4k.img", false},   {"ntfs_cases.img", false}, {"exfat.img", false},
                          {"cut-fat.img", false},  {"cut-exfat.img", false}, {"deepfat32.img", true},
                          {"carve.img", true}};
  std::uint32_t seed = 1;
  for (const Image& img : images) {
    SCOPED_TRACE(img.name);
    auto engine = Loaded(Fixture(img.name), img.deep);
    ASSERT_NE(engine, nullptr);
    std::size_t checked = 0;
    CompareReadsWithCopies(*engine, seed++, &checked);
    EXPECT_GT(checked, 0u);
  }
}
