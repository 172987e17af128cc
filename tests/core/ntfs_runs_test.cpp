// The mapping-pair decoder, case by case.
#include <gtest/gtest.h>

#include "core/ntfs_craft.h"
#include "ntfs/data_runs.h"

namespace fq = fernquill;
using namespace fqtest;

namespace {

// The start is an absolute cluster, not the signed step stored on disk. For a hole it is the start
// of the run before it, or 0 if there is none.
struct ExpectedRun {
  std::int64_t start;
  std::uint64_t count;
  bool sparse;
};

// In a header byte the low digit counts the length bytes and the high digit the offset bytes, both
// little-endian, the offset signed. So 11 20 0A is 32 clusters at 10, and 11 08 FA after it is 8
// clusters at 10 - 6 = 4. No offset bytes means a hole, and a zero header ends the list.
TEST(NtfsRuns, DecoderCases) {
  struct Case {
    const char* what;
    Bytes in;
    bool ok;
    // When decoding fails these are the runs read before the bad pair, which stay in the array.
    std::vector<ExpectedRun> runs;
  } cases[] = {
      {"zero header", B({0x00, 0x11, 0x01, 0x01}), true, {}},
      {"two runs, the second backwards", B({0x11, 0x20, 0x0A, 0x11, 0x08, 0xFA, 0x00}), true,
       {{10, 32, false}, {4, 8, false}}},
      {"bytes after the end header ignored", B({0x11, 0x01, 0x05, 0x00, 0x19, 0x01}), true, {{5, 1, false}}},
      {"end of input without end header", B({0x21, 0x10, 0x00, 0x01}), true, {{256, 16, false}}},
      {"9 length bytes", B({0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1}), false, {}},
      {"9 offset bytes", B({0x91, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9}), false, {}},
      {"length runs past the input", B({0x14, 0x01, 0x02}), false, {}},
      {"offset runs past the input", B({0x11, 0x01, 0x05, 0x31, 0x01, 0x02}), false, {{5, 1, false}}},
      {"8-byte fields", B({0x88, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00}),
       true, {{std::int64_t{1} << 62, 0x0123456789ABCDEFull, false}}},
      {"sparse pair between runs", B({0x11, 0x10, 0x20, 0x01, 0x08, 0x11, 0x04, 0x10, 0x00}), true,
       {{0x20, 16, false}, {0x20, 8, true}, {0x30, 4, false}}},
      {"sparse first run", B({0x01, 0x05, 0x11, 0x02, 0x07}), true, {{0, 5, true}, {7, 2, false}}},
      {"zero-length run", B({0x10, 0x09, 0x00}), true, {{9, 0, false}}},
      {"start below cluster 0", B({0x11, 0x01, 0x05, 0x11, 0x01, 0xF0}), false, {{5, 1, false}}},
      {"start overflows", B({0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,
                            0x81, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0}),
       false, {{INT64_MAX, 1, false}}},
  };
  for (const auto& c : cases) {
    // Starts with a made-up run to show that decoding clears the array first, even when it then
    // fails.
    std::vector<fq::_tagClusterList> runs{{99, 99, false}};
    EXPECT_EQ(fq::ParseDataRuns(c.in, runs), c.ok) << c.what;
    ASSERT_EQ(runs.size(), c.runs.size()) << c.what;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].startLcn, c.runs[i].start) << c.what << " run " << i;
      EXPECT_EQ(runs[i].clusterCount, c.runs[i].count) << c.what << " run " << i;
      EXPECT_EQ(runs[i].sparse, c.runs[i].sparse) << c.what << " run " << i;
    }
  }
}

// The exception to that clearing: empty input fails before the array is touched.
TEST(NtfsRuns, EmptyInputLeavesTheArrayAlone) {
  std::vector<fq::_tagClusterList> runs{{7, 3, false}};
  EXPECT_FALSE(fq::ParseDataRuns({}, runs));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].startLcn, 7);
}

TEST(NtfsRuns, EncoderRoundTripAndVolumeBounds) {
  // -1 marks a hole. The run at 20 lies below the one at 1000, so its step is negative and counts
  // from 1000, past the hole.
  std::vector<std::pair<std::int64_t, std::uint64_t>> in{{1000, 3}, {-1, 16}, {20, 1}, {70000, 300}};
  std::vector<fq::_tagClusterList> runs;
  ASSERT_TRUE(fq::ParseDataRuns(EncodeRuns(in), runs));
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[2].startLcn, 20);
  EXPECT_EQ(runs[3].startLcn, 70000);
  EXPECT_TRUE(runs[1].sparse);
  // The last run covers clusters 70000 to 70299, so a volume of 70300 clusters just holds it and
  // one of 70299 does not.
  EXPECT_TRUE(fq::RunsInsideVolume(runs, 70300));
  EXPECT_FALSE(fq::RunsInsideVolume(runs, 70299));
}

// Two independent checks: the run lengths must add up to the VCN range, and the runs must lie
// inside the volume without sharing a cluster.
TEST(NtfsRuns, ListsThatCannotBeFollowed) {
  using Runs = std::vector<std::pair<std::int64_t, std::uint64_t>>;  // start (-1: a hole), count
  struct Case {
    const char* what;
    Runs runs;
    // Both ends are included: 8 to 13 is 6 clusters, matching runs of 4 and 2. With no runs, the
    // value one before 0 wraps to all ones; a last VCN of 0 is accepted as well.
    std::uint64_t lowest, highest;
    bool vcnOk, fits;
  } cases[] = {
      {"one run", {{10, 4}}, 0, 3, true, true},
      {"an extent further on", {{10, 4}, {30, 2}}, 8, 13, true, true},
      {"no runs, last VCN one before the first", {}, 0, ~std::uint64_t{0}, true, true},
      {"no runs, last VCN 0", {}, 0, 0, true, true},
      {"runs shorter than the range", {{10, 4}}, 0, 4, false, true},
      {"runs longer than the range", {{10, 4}}, 0, 2, false, true},
      {"last VCN before the first", {{10, 4}}, 5, 1, false, true},
      {"a hole counts in the range", {{10, 4}, {-1, 8}, {40, 1}}, 0, 12, true, true},
      {"holes overlap nothing", {{10, 4}, {-1, 8}, {-1, 8}}, 0, 19, true, true},
      {"adjacent runs", {{10, 4}, {14, 4}}, 0, 7, true, true},
      {"second run inside the first", {{10, 8}, {12, 2}}, 0, 9, true, false},
      {"runs overlap by one cluster", {{10, 4}, {13, 4}}, 0, 7, true, false},
      {"the same run twice", {{10, 4}, {10, 4}}, 0, 7, true, false},
      {"overlap found out of order", {{50, 4}, {10, 4}, {52, 1}}, 0, 8, true, false},
      {"run past the volume's end", {{990, 20}}, 0, 19, true, false},
  };
  for (const auto& c : cases) {
    std::vector<fq::_tagClusterList> runs;
    if (!c.runs.empty()) {
      ASSERT_TRUE(fq::ParseDataRuns(EncodeRuns(c.runs), runs)) << c.what;
    }
    EXPECT_EQ(fq::RunsMatchVcnRange(runs, c.lowest, c.highest), c.vcnOk) << c.what;
    // The volume has 1000 clusters, so 990 + 20 runs past its end. Runs at 50 and 52 overlap with
    // one at 10 listed between them, so comparing only neighbours in list order would miss it.
    EXPECT_EQ(fq::RunsFitVolume(runs, 1000), c.fits) << c.what;
  }
}

}  // namespace
