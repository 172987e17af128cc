// The deep scan's frame: the one sequential pass over a volume (every byte handed on once and
// in order, bad sectors and holes passed over, stop), and the view that shows the volumes it
// found beside the volume as it stands (names at the root, listings and copies sent to the
// volume each entry belongs to).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "core/test_support.h"
#include "deep/deep_scan.h"
#include "navigator/listing.h"
#include "navigator/scan_session.h"
#include "support/test_volumes.h"
#include "volume/sweep.h"

namespace fq = fernquill;
using fqtest::Fixture;

namespace {

// The factor 7 makes neighbouring bytes differ, and i / 4096 shifts each 4 KiB piece by one: byte
// 0 is 0, byte 4096 is 28672 + 1, which masks to 1. Bytes put back 4 KiB from their place
// therefore fail the comparison. The pattern starts again after 1 MiB.
std::vector<std::byte> Pattern(std::size_t n) {
  std::vector<std::byte> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::byte>((i * 7 + i / 4096) & 0xFF);
  return v;
}

// Every block the sweep hands on, put back together where it came from.
struct Collector : fq::SweepConsumer {
  std::vector<std::byte> seen;
  std::vector<bool> got;
  std::uint64_t last_end = 0;
  bool in_order = true;
  std::function<void()> after_block;
  // Offsets index both vectors directly, so n must be at least the size of the volume swept.
  explicit Collector(std::size_t n) : seen(n), got(n) {}
  void Consume(std::uint64_t offset, std::span<const std::byte> bytes) override {
    // Once false, this stays false. A gap before offset is allowed, since bad sectors and holes
    // leave one; a block starting before the last one ended is not.
    in_order = in_order && offset >= last_end;
    last_end = offset + bytes.size();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      EXPECT_FALSE(got[offset + i]) << "byte handed on twice at " << offset + i;
      seen[offset + i] = bytes[i];
      got[offset + i] = true;
    }
    // Runs only after the block is recorded, so a hook that sets the stop flag does so with these
    // bytes already taken in.
    if (after_block) after_block();
  }
};

// A volume whose sectors in [bad_begin, bad_end) cannot be read, and which reports a hole of
// zeros over [hole_begin, hole_end).
class PatchyVolume : public fq::Volume {
 public:
  PatchyVolume(std::vector<std::byte> data, std::uint64_t bad_begin, std::uint64_t bad_end,
               std::uint64_t hole_begin = 0, std::uint64_t hole_end = 0)
      : data_(std::move(data)), bad_begin_(bad_begin), bad_end_(bad_end), hole_begin_(hole_begin), hole_end_(hole_end) {}
  // One bad byte fails the whole request, as a large disk read would, so a sweep gets the good
  // bytes around a bad sector only by asking again in smaller pieces. At the end of the data the
  // read is short, and past it the result is 0.
  std::int64_t ReadSome(std::uint64_t offset, std::span<std::byte> buf) override {
    if (offset >= data_.size()) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), data_.size() - offset));
    // An empty bad range (0, 0) never matches, because no offset is below 0.
    if (offset < bad_end_ && offset + n > bad_begin_) return -1;
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), n, buf.begin());
    return static_cast<std::int64_t>(n);
  }
  std::uint64_t Size() const override { return data_.size(); }
  // Returns where data next begins and where it stops: inside the hole that is its end, before it
  // the data runs up to hole_begin_. ReadSome knows nothing of the hole and would hand out pattern
  // bytes there, so a sweep that ignored this answer would show up in the collector.
  DataRange DataFrom(std::uint64_t offset) override {
    if (offset >= hole_begin_ && offset < hole_end_) return {hole_end_, UINT64_MAX};
    return {offset, offset < hole_begin_ ? hole_begin_ : UINT64_MAX};
  }

 private:
  std::vector<std::byte> data_;
  std::uint64_t bad_begin_, bad_end_, hole_begin_, hole_end_;
};

TEST(Sweep, HandsOnEveryReadableByteOnceInOrderAndCountsTheRest) {
  struct Case {
    const char* what;
    std::size_t size;
    std::uint64_t bad_begin, bad_end, hole_begin, hole_end;
  };
  // 12345 is 24 sectors of 512 and 57 bytes, so the last read ends inside a sector as well as
  // inside a block.
  const std::size_t big = 2 * fq::kSweepBlock + 12345;
  const Case cases[] = {
      {"clean, not a whole number of blocks", big, 0, 0, 0, 0},
      {"one bad sector mid-block", big, fq::kSweepBlock + 4096, fq::kSweepBlock + 4608, 0, 0},
      {"bad sectors at the very start", big, 0, 1024, 0, 0},
      {"a hole of a whole block", big, 0, 0, fq::kSweepBlock, 2 * fq::kSweepBlock},
      {"a volume smaller than a sector", 300, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::byte> data = Pattern(c.size);
    PatchyVolume vol(data, c.bad_begin, c.bad_end, c.hole_begin, c.hole_end);
    Collector col(c.size);
    fq::SweepConsumer* consumers[] = {&col};
    std::uint64_t last_done = 0, total = 0;
    fq::ScanControl ctl;
    ctl.progress = [&](std::uint64_t done, std::uint64_t t) {
      // Progress may repeat a value but must not go back. It has to finish at the full size even
      // when bytes were unreadable or skipped, and the total is the volume's size although the
      // range asked for runs to UINT64_MAX.
      EXPECT_GE(done, last_done);
      last_done = done;
      total = t;
    };
    const fq::SweepStats st = fq::Sweep(vol, 0, UINT64_MAX, consumers, ctl);
    EXPECT_TRUE(col.in_order);
    EXPECT_FALSE(st.stopped);
    EXPECT_EQ(last_done, c.size);
    EXPECT_EQ(total, c.size);
    // Exact, not rounded up: the case with one bad sector must lose 4608 - 4096 = 512 bytes, not
    // the block around it.
    EXPECT_EQ(st.bytes_unreadable, c.bad_end - c.bad_begin);
    EXPECT_EQ(st.bytes_skipped, c.hole_end - c.hole_begin);
    EXPECT_EQ(st.bytes_read + st.bytes_unreadable + st.bytes_skipped, c.size);
    for (std::size_t i = 0; i < c.size; ++i) {
      const bool bad = i >= c.bad_begin && i < c.bad_end;
      const bool hole = i >= c.hole_begin && i < c.hole_end;
      // ASSERT ends the test at the first wrong byte, where EXPECT could print millions of
      // failures.
      ASSERT_EQ(col.got[i], !bad && !hole) << "at " << i;
      if (col.got[i]) {
        ASSERT_EQ(col.seen[i], data[i]) << "at " << i;
      }
    }
  }
}

TEST(Sweep, StopsSoonAfterTheFlagAndSaysSo) {
  const std::size_t n = 8 * fq::kSweepBlock;
  fq::MemoryVolume vol(Pattern(n));
  Collector col(n);
  std::atomic<bool> stop{false};
  // Set from within the first block's delivery, so exactly one of the eight blocks may be counted
  // as read.
  col.after_block = [&] { stop = true; };
  fq::SweepConsumer* consumers[] = {&col};
  fq::ScanControl ctl;
  ctl.stop = &stop;
  const fq::SweepStats st = fq::Sweep(vol, 0, UINT64_MAX, consumers, ctl);
  EXPECT_TRUE(st.stopped);
  EXPECT_EQ(st.bytes_read, fq::kSweepBlock);
}

// A listing's entry by its displayed name.
const fq::ListedEntry* Row(const fq::Listing& l, const std::string& name) {
  // Folders are searched before files, so a folder wins over a file shown under the same name. The
  // pointer leads into the listing passed in and is good only as long as that listing is
  // unchanged.
  for (const fq::ListedEntry& d : l.dirs)
    if (fq::DisplayName(d.entry) == name) return &d;
  for (const fq::ListedEntry& f : l.files)
    if (fq::DisplayName(f.entry) == name) return &f;
  return nullptr;
}

struct MemorySink : fq::ByteSink {
  std::vector<std::byte> bytes;
  bool Write(std::span<const std::byte> d) override {
    bytes.insert(bytes.end(), d.begin(), d.end());
    return true;
  }
};

// Null when the image does not open or does not load, so callers assert the pointer first. Survey
// runs on a loaded engine and its outcome is not checked here.
std::shared_ptr<fq::Engine> Loaded(const std::string& image) {
  fq::ScanError e = fq::ScanError::kOk;
  std::shared_ptr<fq::Engine> engine = fq::OpenEngine(fq::VolumeSource(image), &e);
  if (!engine) return nullptr;
  if (engine->Load({}) != fq::ScanError::kOk) return nullptr;
  engine->Survey({});
  return engine;
}

std::string Sha(const fq::Engine& engine, const fq::Entry& file) {
  MemorySink sink;
  const fq::CopyOutcome r = engine.Copy(file, sink, {});
  // The text can't equal a hex digest, nor the "not in manifest" that a failed lookup gives below,
  // so two failures never pass as a match.
  return r.status == fq::CopyStatus::kOk ? fqtest::Sha256Hex(sink.bytes) : "copy failed";
}

TEST(DeepView, ShowsFoundVolumesAfterTheVolumeAndSendsEachEntryToItsOwn) {
  auto current = Loaded(Fixture("fat16.img"));
  auto found_engine = Loaded(Fixture("fat12.img"));
  ASSERT_TRUE(current && found_engine);
  fq::DeepScanResult found;
  fq::FoundVolume v;
  v.kind = "FAT";
  // In bytes: sector 2048 of 512 bytes, which the folder's name below shows as a sector again.
  v.start = 2048 * 512;
  v.engine = found_engine;
  found.volumes.push_back(std::move(v));

  fq::ScanSession session;
  // found is moved into the view and must not be used afterwards; current is shared with it.
  ASSERT_EQ(session.Adopt(fq::MakeDeepView(fq::VolumeSource(Fixture("fat16.img")), current, std::move(found))), fq::ScanError::kOk);
  fq::Navigator& nav = session.navigator();
  const std::string folder = "之前的FAT卷 (深度扫描, 起始扇区 2048)";
  const fq::Listing& root = nav.Current();
  ASSERT_NE(Row(root, "Docs"), nullptr);  // the volume as it stands
  ASSERT_NE(Row(root, folder), nullptr);
  EXPECT_EQ(fq::DisplayName(root.dirs.back().entry), folder) << "found volumes come last";

  // A file of the volume as it stands, and the same path in the found one: each from its own.
  const auto current_manifest = fqtest::ReadManifest(Fixture("fat16.manifest"));
  const auto found_manifest = fqtest::ReadManifest(Fixture("fat12.manifest"));
  auto sha_of = [](const std::vector<fqtest::ManifestEntry>& m, const std::string& path) {
    for (const auto& e : m)
      if (e.path == path) return e.sha256;
    return std::string("not in manifest");
  };
  ASSERT_TRUE(nav.OpenPath("Docs"));
  const fq::ListedEntry* here = Row(nav.Current(), "Hello World.txt");
  ASSERT_NE(here, nullptr);
  // Volume 0 is the volume as it stands; found volumes count from 1.
  EXPECT_EQ(here->entry.ref.volume, 0u);
  EXPECT_EQ(Sha(*nav.engine(), here->entry), sha_of(current_manifest, "Docs/Hello World.txt"));

  ASSERT_TRUE(nav.OpenPath(folder + "/Docs"));
  const fq::ListedEntry* there = Row(nav.Current(), "Hello World.txt");
  ASSERT_NE(there, nullptr);
  EXPECT_EQ(there->entry.ref.volume, 1u);
  // The parent needs the number too: with 0 it would point to a folder of the other volume.
  EXPECT_EQ(there->entry.parent.volume, 1u);
  EXPECT_EQ(Sha(*nav.engine(), there->entry), sha_of(found_manifest, "Docs/Hello World.txt"));
  EXPECT_EQ(nav.CurrentPath(), folder + "/Docs");
  // From Docs to the found volume's folder, then from there to the root the two volumes share.
  ASSERT_TRUE(nav.GoUp());
  ASSERT_TRUE(nav.GoUp());
  EXPECT_TRUE(nav.AtRoot());
}

TEST(DeepView, WithNoVolumeRecognisedShowsOnlyWhatWasFound) {
  auto found_engine = Loaded(Fixture("fat12.img"));
  ASSERT_TRUE(found_engine);
  fq::DeepScanResult found;
  fq::FoundVolume v;
  v.kind = "FAT";
  v.engine = found_engine;
  found.volumes.push_back(std::move(v));
  fq::ScanSession session;
  // A null engine stands for a volume that was not recognised; the root then holds the found
  // volume's folder and nothing else. Its start was left unset, hence sector 0 in the name.
  ASSERT_EQ(session.Adopt(fq::MakeDeepView(fq::VolumeSource(Fixture("fat12.img")), nullptr, std::move(found))), fq::ScanError::kOk);
  const fq::Listing& root = session.navigator().Current();
  ASSERT_EQ(root.dirs.size() + root.files.size(), 1u);
  EXPECT_NE(Row(root, "之前的FAT卷 (深度扫描, 起始扇区 0)"), nullptr);
  EXPECT_TRUE(session.navigator().OpenPath("之前的FAT卷 (深度扫描, 起始扇区 0)/Docs"));
}

TEST(DeepScan, SearchesAVolumeNoEngineRecognises) {
  // Zeros: nothing to find, but the scan runs and the session shows an empty root.
  auto zeros = std::make_shared<fq::MemoryVolume>(std::vector<std::byte>(3 << 20));
  fq::ScanSession session;
  std::vector<fq::ScanPhase> started;
  fq::SessionControl ctl;
  ctl.phase_started = [&](fq::ScanPhase p, bool) { started.push_back(p); };
  // Finding nothing is not an error: the scan returns kOk and the session counts as loaded.
  EXPECT_EQ(session.DeepScan(fq::VolumeSource::Shared(zeros, "zeros"), ctl), fq::ScanError::kOk);
  EXPECT_TRUE(session.loaded());
  // Guards back() below, which is undefined on an empty vector.
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started.back(), fq::ScanPhase::kDeep);
  EXPECT_TRUE(session.navigator().Current().dirs.empty());
}

}  // namespace
