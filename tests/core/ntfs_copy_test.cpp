// The NTFS copy routine on an in-memory volume: cut at the size, holes as zeros, reads past the
// volume or failing reads end the copy, cancel is seen, reads are large.
#include <gtest/gtest.h>

#include <atomic>

#include "support/test_volumes.h"
#include "core/ntfs_craft.h"
#include "ntfs/ntfs_copy.h"

namespace fq = fernquill;
using namespace fqtest;

namespace {

// Collects what the copy writes, and turns into a full disk once limit_ would be passed.
class VectorSink : public fq::ByteSink {
 public:
  explicit VectorSink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  bool Write(std::span<const std::byte> data) override {
    ++writes;
    // A write that does not fit is refused whole, so bytes never holds part of one. The refused
    // call still counts in writes.
    if (bytes.size() + data.size() > limit_) return false;
    bytes.insert(bytes.end(), data.begin(), data.end());
    return true;
  }
  std::vector<std::byte> bytes;
  int writes = 0;

 private:
  std::size_t limit_;
};

// Counts reads and their sizes.
class CountingVolume : public fq::Volume {
 public:
  explicit CountingVolume(Bytes data) : inner_(std::move(data)) {}
  std::int64_t ReadSome(std::uint64_t offset, std::span<std::byte> buf) override {
    ++reads;
    smallest = std::min(smallest, buf.size());
    return inner_.ReadSome(offset, buf);
  }
  std::uint64_t Size() const override { return inner_.Size(); }
  int reads = 0;
  std::size_t smallest = SIZE_MAX;

 private:
  fq::MemoryVolume inner_;
};

// A volume whose reads succeed with nothing at all.
class EmptyReadsVolume : public fq::Volume {
 public:
  std::int64_t ReadSome(std::uint64_t, std::span<std::byte>) override {
    ++reads;
    // Zero is no error code, so the caller has to notice by itself that it made no progress.
    return 0;
  }
  std::uint64_t Size() const override { return 0; }  // size unknown, as for some devices
  int reads = 0;
};

constexpr std::uint32_t kCluster = 4096;

// Must agree with Disk(): 8 sectors of 512 bytes make one kCluster, and 4096 clusters make the 16
// MiB.
fq::_tagNtfsBoot Geometry() {
  fq::_tagNtfsBoot b;
  b.bytesPerSector = 512;
  b.sectorsPerCluster = 8;
  b.clusterSize = kCluster;
  b.fileRecordSize = 1024;
  b.totalClusters = 4096;
  return b;
}

// 16 MiB volume: cluster c holds the byte (c & 0xFF) throughout.
Bytes Disk() {
  Bytes d(4096 * kCluster);
  for (std::size_t c = 0; c < 4096; ++c) std::fill_n(d.begin() + c * kCluster, kCluster, std::byte(c & 0xFF));
  return d;
}

TEST(NtfsCopy, RunsAreCutAtTheSizeAndHolesAreZeros) {
  CountingVolume vol(Disk());
  // Each run is start, count, hole. The hole names cluster 100 on purpose: were its flag ignored,
  // bytes of value 100 would appear where zeros are expected.
  std::vector<fq::_tagClusterList> runs{{100, 300, false}, {100, 2, true}, {7, 3, false}};
  fq::NtfsCopySource src;
  src.clusters = runs;
  // 304 whole clusters and 1000 bytes, 1246184 in all. The last run covers clusters 7, 8 and 9, so
  // the copy ends inside cluster 9 and the final byte is 9.
  src.size = 300 * kCluster + 2 * kCluster + 2 * kCluster + 1000;  // ends inside the last run
  VectorSink sink;
  std::uint64_t last = 0;
  fq::CopyControl ctl;
  ctl.progress = [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(total, src.size);
    last = done;
  };
  auto out = fq::CopyNtfsData(vol, Geometry(), src, sink, ctl);
  EXPECT_EQ(out.status, fq::CopyStatus::kOk);
  ASSERT_EQ(out.written, src.size);
  ASSERT_EQ(sink.bytes.size(), src.size);
  EXPECT_EQ(last, src.size);
  EXPECT_EQ(sink.bytes[0], std::byte{100});
  // Disk() fills a cluster with the low byte of its number: 399 - 256 = 143.
  EXPECT_EQ(sink.bytes[300 * kCluster - 1], std::byte{143});  // cluster 399
  EXPECT_EQ(sink.bytes[300 * kCluster], std::byte{0});        // the hole
  EXPECT_EQ(sink.bytes[302 * kCluster - 1], std::byte{0});
  EXPECT_EQ(sink.bytes[302 * kCluster], std::byte{7});
  EXPECT_EQ(sink.bytes.back(), std::byte{9});
  // 300 clusters = 1.17 MiB: one full 1 MiB read and the rest of the run; the hole reads
  // nothing; the last run one read.
  EXPECT_EQ(vol.reads, 3);
}

TEST(NtfsCopy, ResidentBytesAsStored) {
  // The 16-byte volume holds only zeros, so the expected bytes can come from nowhere but
  // residentData.
  fq::MemoryVolume vol(Bytes(16));
  Bytes data = B({'a', 'b', 0, 'c'});
  fq::NtfsCopySource src;
  src.isResident = true;
  src.residentData = data;
  src.size = 999;  // not consulted for resident data
  VectorSink sink;
  auto out = fq::CopyNtfsData(vol, Geometry(), src, sink, {});
  EXPECT_EQ(out.status, fq::CopyStatus::kOk);
  EXPECT_EQ(sink.bytes, data);
  src.residentData = {};
  VectorSink empty;
  EXPECT_EQ(fq::CopyNtfsData(vol, Geometry(), src, empty, {}).status, fq::CopyStatus::kOk);
  // Empty resident data is a success that never calls the sink, not a write of zero bytes.
  EXPECT_EQ(empty.writes, 0);
}

// The written column holds what reached the sink before the failure. With failAfter at 20
// clusters, cluster 10 still reads and cluster 20 does not, leaving one cluster. The run at 4090
// has six of its ten clusters on the volume, yet none of them are delivered. A damaged run list
// stops the copy at 0 although its one run is readable, and a sink limited to 100 bytes refuses
// the first write, so nothing counts.
TEST(NtfsCopy, FailuresEndTheCopy) {
  struct Case {
    const char* what;
    std::vector<fq::_tagClusterList> runs;
    std::uint64_t size;
    bool badRuns;
    std::uint64_t failAfter;  // bytes of the volume that read
    std::size_t sinkLimit;
    fq::CopyStatus status;
    std::uint64_t written;
  } cases[] = {
      {"run past the volume's end", {{10, 1, false}, {4090, 10, false}}, 11 * kCluster, false, UINT64_MAX,
       SIZE_MAX, fq::CopyStatus::kReadError, kCluster},
      {"failing read", {{10, 1, false}, {20, 1, false}}, 2 * kCluster, false, 20 * kCluster, SIZE_MAX,
       fq::CopyStatus::kReadError, kCluster},
      {"damaged run list", {{10, 1, false}}, kCluster, true, UINT64_MAX, SIZE_MAX, fq::CopyStatus::kBadRecord, 0},
      {"runs shorter than the size", {{10, 1, false}}, 3 * kCluster, false, UINT64_MAX, SIZE_MAX,
       fq::CopyStatus::kBadRecord, kCluster},
      {"no runs at all", {}, 5000, false, UINT64_MAX, SIZE_MAX, fq::CopyStatus::kBadRecord, 0},
      {"sink full", {{10, 2, false}}, 2 * kCluster, false, UINT64_MAX, 100, fq::CopyStatus::kWriteError, 0},
      {"empty entry", {}, 0, false, UINT64_MAX, SIZE_MAX, fq::CopyStatus::kOk, 0},
  };
  for (const auto& c : cases) {
    fq::FaultyVolume vol(std::make_unique<fq::MemoryVolume>(Disk()), c.failAfter, 1 << 20);
    fq::NtfsCopySource src;
    src.clusters = c.runs;
    src.size = c.size;
    src.badRuns = c.badRuns;
    VectorSink sink(c.sinkLimit);
    auto out = fq::CopyNtfsData(vol, Geometry(), src, sink, {});
    EXPECT_EQ(out.status, c.status) << c.what;
    EXPECT_EQ(out.written, c.written) << c.what;
    // The reported count must match the sink's bytes, since a caller has only that count to tell
    // how much of a file was saved.
    EXPECT_EQ(sink.bytes.size(), c.written) << c.what;
  }
}

TEST(NtfsCopy, ReadsThatDeliverNothingDoNotLoop) {
  EmptyReadsVolume vol;
  std::vector<fq::_tagClusterList> runs{{10, 4, false}};
  fq::NtfsCopySource src;
  src.clusters = runs;
  src.size = 4 * kCluster;
  VectorSink sink;
  auto out = fq::CopyNtfsData(vol, Geometry(), src, sink, {});
  EXPECT_EQ(out.status, fq::CopyStatus::kReadError);
  EXPECT_EQ(out.written, 0u);
  // One read is enough to see that nothing comes; the bound leaves room for a single retry but not
  // for a loop.
  EXPECT_LE(vol.reads, 2);
}

TEST(NtfsCopy, CancelIsSeenBeforeTheNextReadOrWrite) {
  fq::MemoryVolume vol(Disk());
  std::vector<fq::_tagClusterList> runs{{0, 1024, false}};  // 4 MiB: four reads of 1 MiB
  fq::NtfsCopySource src;
  src.clusters = runs;
  src.size = 1024 * kCluster;
  std::atomic<bool> cancel{false};
  fq::CopyControl ctl;
  ctl.cancel = &cancel;
  ctl.progress = [&](std::uint64_t done, std::uint64_t) {
    // A report of 0 bytes done must not cancel, or the copy could end before its first write.
    // Cancel is thus set after the first buffer has gone out, and the copy has to stop there, with
    // one write and one buffer counted out of 4 MiB.
    if (done > 0) cancel = true;
  };
  VectorSink sink;
  auto out = fq::CopyNtfsData(vol, Geometry(), src, sink, ctl);
  EXPECT_EQ(out.status, fq::CopyStatus::kCancelled);
  EXPECT_EQ(out.written, fq::kNtfsCopyBuffer);
  EXPECT_EQ(sink.writes, 1);

  // The flag is now set before the copy begins, and the resident path, which reads nothing from
  // the volume, must look at it before its only write.
  cancel = true;
  src.isResident = true;
  Bytes one = B({1});
  src.residentData = one;
  VectorSink none;
  EXPECT_EQ(fq::CopyNtfsData(vol, Geometry(), src, none, ctl).status, fq::CopyStatus::kCancelled);
  EXPECT_EQ(none.writes, 0);
}

}  // namespace
