// The cluster map's rules on hand-made tables: where a deleted file's bytes are taken from and
// what its verdict is, with the write times set exactly (the fixture images take theirs from
// the clock).
#include <gtest/gtest.h>

#include <vector>

#include "fat/fat_survey.h"
#include "support/test_volumes.h"

using namespace fernquill;

namespace {

struct File {
  std::uint32_t first;
  std::uint32_t clusters;
  std::uint32_t stamp;
};

struct Case {
  const char* name;
  std::vector<std::uint32_t> used;  // clusters live files hold
  std::vector<File> deleted;        // the first one is the file asked about
  std::vector<std::uint32_t> want;  // its clusters, in order
  ClusterVerdict verdict;
};

// A FAT16 volume of 512-byte clusters: sector 0, one-sector table copies, then clusters 2..41.
FatGeometry SmallFat16(std::uint32_t copies) {
  FatGeometry g;
  g.type = FatType::kFat16;
  g.bytesPerSector = 512;
  g.sectorsPerCluster = 1;
  g.fatStart = 1;
  g.fatSectors = 1;
  g.fatCopies = copies;
  g.dataStart = 1 + copies;
  g.totalSectors = 42 + copies;
  g.clusterCount = 40;
  return g;
}

ClusterMap MapOf(const std::vector<std::uint32_t>& used, const std::vector<File>& deleted) {
  const FatGeometry g = SmallFat16(1);
  std::vector<std::byte> bytes(512 * g.totalSectors);
  for (std::uint32_t c : used) {
    bytes[512 + 2 * c] = std::byte{0xFF};
    bytes[512 + 2 * c + 1] = std::byte{0xFF};
  }
  MemoryVolume vol(bytes);
  ClusterMap map;
  bool stopped = false;
  EXPECT_TRUE(map.ReadTable(vol, g, {}, &stopped));
  for (const File& f : deleted) map.AddDeletedFile(f.first, f.clusters * 512ull, f.stamp);
  map.Finish();
  return map;
}

std::vector<std::uint32_t> Clusters(const FatCopyPlan& plan) {
  std::vector<std::uint32_t> out;
  for (const ClusterRun& r : plan.runs)
    for (std::uint32_t k = 0; k < r.count; ++k) out.push_back(r.first + k);
  return out;
}

TEST(FatClusterMap, PlansAndVerdicts) {
  const Case cases[] = {
      // Two deleted files by turns, the one between newer: each alone would be a guess, but
      // only one assignment gives both their own clusters (13 is live).
      {"solved together: the larger", {13}, {{10, 3, 10}, {11, 1, 20}}, {10, 12, 14}, ClusterVerdict::kIntact},
      {"solved together: the one between", {13}, {{11, 1, 20}, {10, 3, 10}}, {11}, ClusterVerdict::kIntact},
      // Alike in size by turns: several assignments fit; nothing is guessed.
      {"several fit: no guess", {}, {{10, 2, 10}, {11, 2, 20}}, {10, 13}, ClusterVerdict::kDoubtful},
      {"several fit: the other", {}, {{11, 2, 20}, {10, 2, 10}}, {11, 12}, ClusterVerdict::kDoubtful},
      // Live 2-4, 12-16; a deleted file at 7-9; L written into the holes 5-6 and 10-11 while
      // it was alive, and past 16. The deleted file's claim stops L; each gets its own.
      {"interleaved: the larger file", {2, 3, 4, 12, 13, 14, 15, 16}, {{5, 8, 20}, {7, 3, 10}},
       {5, 6, 10, 11, 17, 18, 19, 20}, ClusterVerdict::kIntact},
      {"interleaved: the file between", {2, 3, 4, 12, 13, 14, 15, 16}, {{7, 3, 10}, {5, 8, 20}},
       {7, 8, 9}, ClusterVerdict::kIntact},
      // Holes: H1 at 5-6 and H2 at 8-9 deleted before L was written at 5; L shares H1's start,
      // so it goes through the claims of files no newer than itself.
      {"holes: the file written into them", {7, 10}, {{5, 6, 20}, {5, 2, 10}, {8, 2, 10}},
       {5, 6, 8, 9, 11, 12}, ClusterVerdict::kIntact},
      {"holes: the file whose start it took", {7, 10}, {{5, 2, 10}, {5, 6, 20}, {8, 2, 10}}, {5, 6},
       ClusterVerdict::kPartial},
      {"holes: a file it went through", {7, 10}, {{8, 2, 10}, {5, 6, 20}, {5, 2, 10}}, {8, 9},
       ClusterVerdict::kPartial},
      // The same within one time grain: still the right clusters, but no longer 完好.
      {"holes: as old as the file it took the start of", {7, 10}, {{5, 6, 10}, {5, 2, 10}, {8, 2, 10}},
       {5, 6, 8, 9, 11, 12}, ClusterVerdict::kPartial},
      // A file written later than L starts inside L's way: L steps over its claim, but L may
      // have held those clusters before the newer file was written over them, and the newer
      // file may hold some of L's: neither is called intact.
      {"stepping over a newer file's claim", {7, 10}, {{5, 6, 20}, {5, 2, 10}, {8, 2, 30}},
       {5, 6, 11, 12, 13, 14}, ClusterVerdict::kDoubtful},
      {"the newer file stepped over", {7, 10}, {{8, 2, 30}, {5, 6, 20}, {5, 2, 10}}, {8, 9},
       ClusterVerdict::kDoubtful},
      // Two files that grew by turns (10, 12, 14 and 11, 13, 15), written within one time
      // grain: each is read as a run, which is wrong for both, so neither is 完好.
      {"grown by turns: the first", {}, {{10, 3, 10}, {11, 3, 10}}, {10, 14, 15}, ClusterVerdict::kDoubtful},
      {"grown by turns: the second", {}, {{11, 3, 10}, {10, 3, 10}}, {11, 12, 13}, ClusterVerdict::kDoubtful},
      // X1 Y1 X2 Y2 written, X's deleted, A (older than B) written into their holes, Y's
      // deleted, B into theirs; Y2's entry survives. A steps over B's claim, so files here were
      // deleted between writes: Y2's claim, which A stepped over too, may have been written
      // over (it was, by B).
      {"older claim stepped over where files were deleted between writes", {14},
       {{13, 1, 1}, {10, 2, 10}, {11, 2, 20}}, {13}, ClusterVerdict::kDoubtful},
      {"the file that stepped over both", {14}, {{10, 2, 10}, {11, 2, 20}, {13, 1, 1}}, {10, 15},
       ClusterVerdict::kDoubtful},
      // A lone deleted file in free space is read as a run, and nothing makes that doubtful.
      {"alone in free space", {4, 9}, {{5, 3, 10}}, {5, 6, 7}, ClusterVerdict::kIntact},
      // The first cluster in use: read from it and the free clusters after it.
      {"first cluster in use", {5, 7}, {{5, 3, 10}}, {5, 6, 8}, ClusterVerdict::kOverwritten},
      // More than the free space after it.
      {"the volume ends first", {}, {{39, 5, 10}}, {39, 40, 41}, ClusterVerdict::kPartial},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClusterMap map = MapOf(c.used, c.deleted);
    ClusterVerdict verdict;
    const File& f = c.deleted.front();
    const FatCopyPlan plan = map.Plan(f.first, f.clusters * 512ull, f.stamp, &verdict);
    EXPECT_EQ(Clusters(plan), c.want);
    EXPECT_EQ(verdict, c.verdict);
  }
}

// Two table copies that disagree: a cluster the second gives to a chain while the first calls it
// free is not promised to a deleted file as its own, and each disagreement is counted.
TEST(FatClusterMap, EitherCopyInUseCountsAsUsed) {
  const FatGeometry g = SmallFat16(2);
  std::vector<std::byte> bytes(512 * g.totalSectors);
  auto mark = [&](int copy, std::uint32_t c, std::uint16_t v) {
    bytes[512 * (1 + copy) + 2 * c] = std::byte(v & 0xFF);
    bytes[512 * (1 + copy) + 2 * c + 1] = std::byte(v >> 8);
  };
  for (int copy : {0, 1}) mark(copy, 5, 0xFFFF);
  mark(1, 21, 0xFFFF);  // in use in the second copy only
  mark(0, 30, 0xFFFF);  // in use in the first copy only
  MemoryVolume vol(bytes);
  ClusterMap map;
  FatCopyTally tally;
  bool stopped = false;
  ASSERT_TRUE(map.ReadTable(vol, g, {}, &stopped, &tally));
  EXPECT_EQ(tally.differ, 2u);
  EXPECT_EQ(tally.alike, 38u);
  EXPECT_TRUE(map.used(5));
  EXPECT_TRUE(map.used(21));
  EXPECT_TRUE(map.used(30));
  EXPECT_FALSE(map.used(22));
  EXPECT_EQ(map.free_clusters(), 37u);
  map.AddDeletedFile(20, 3 * 512, 10);
  map.Finish();
  ClusterVerdict verdict;
  const FatCopyPlan plan = map.Plan(20, 3 * 512, 10, &verdict);
  EXPECT_EQ(Clusters(plan), (std::vector<std::uint32_t>{20, 22, 23}));  // steps over 21 as over any used one
}

}  // namespace

// Interleaved deleted files solved together: one assignment, several, or none; a content check
// that refuses every assignment but one makes it the only one.
TEST(FatInterleave, OneAssignmentOrNoGuess) {
  using Kind = InterleaveSolution::Kind;
  using Clusters = std::vector<std::vector<std::uint32_t>>;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> free;
    std::vector<InterleavedFile> files;
    Kind kind;
    Clusters want;
  } cases[] = {
      {"one file, contiguous", {10, 11, 12}, {{10, 3}}, Kind::kUnique, {{10, 11, 12}}},
      {"a long file around a short one", {10, 11, 12, 14}, {{10, 3}, {11, 1}}, Kind::kUnique, {{10, 12, 14}, {11}}},
      {"short first, long after", {10, 11, 12, 13}, {{10, 1}, {11, 3}}, Kind::kUnique, {{10}, {11, 12, 13}}},
      {"two alike by turns: several", {10, 11, 12, 13}, {{10, 2}, {11, 2}}, Kind::kSeveral, {}},
      {"three, the last a single cluster", {4, 5, 6, 7, 9}, {{4, 3}, {5, 1}, {6, 1}}, Kind::kUnique,
       {{4, 7, 9}, {5}, {6}}},
      {"sizes do not add up", {10, 11, 12}, {{10, 2}, {11, 2}}, Kind::kNone, {}},
      {"a start that is not free", {10, 12, 13}, {{10, 2}, {11, 1}}, Kind::kNone, {}},
      {"the stretch begins before the first start", {9, 10, 11}, {{10, 3}}, Kind::kNone, {}},
  };
  for (const Case& c : cases) {
    const InterleaveSolution got = SolveInterleaved(c.free, c.files);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.clusters, c.want) << c.name;
  }
  // Two alike by turns, but only the strict alternation passes the first file's check.
  const InterleaveSolution checked = SolveInterleaved(
      {10, 11, 12, 13}, {{10, 2}, {11, 2}},
      [](std::size_t i, const std::vector<std::uint32_t>& cl) { return i != 0 || cl == std::vector<std::uint32_t>{10, 12}; });
  EXPECT_EQ(checked.kind, Kind::kUnique);
  EXPECT_EQ(checked.clusters, (Clusters{{10, 12}, {11, 13}}));
}
