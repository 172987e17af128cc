// The exFAT engine: its decoders on hand-made bytes (entry sets, boot regions, chains, valid
// data lengths), and the whole engine on the image mkfs.exfat and exfat-fuse made.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

#include "core/exfat_craft.h"
#include "core/sha256.h"
#include "core/test_support.h"
#include "engine/engine.h"
#include "exfat/exfat_copy.h"
#include "exfat/exfat_survey.h"
#include "exfat/exfat_table.h"
#include "exfat/exfat_upcase.h"
#include "navigator/listing.h"
#include "navigator/messages.h"
#include "navigator/navigator.h"

namespace fq = fernquill;
using fqtest::CraftExfat;
using fqtest::CraftSet;

namespace {

class Collect : public fq::ByteSink {
 public:
  bool Write(std::span<const std::byte> d) override {
    bytes.insert(bytes.end(), d.begin(), d.end());
    return true;
  }
  std::vector<std::byte> bytes;
};

std::vector<fq::ExfatItem> Decode(const std::vector<std::byte>& dir) {
  std::vector<fq::ExfatItem> out;
  fq::DecodeExfatEntrySets(dir, true, &out);
  return out;
}

// ---- entry sets ---------------------------------------------------------------------------

TEST(ExfatEntrySet, WhichSetsAreTaken) {
  struct Case {
    const char* what;
    std::vector<std::byte> bytes;
    bool taken;
  };
  CraftSet base;
  base.name = "报告.txt";
  base.first = 9;
  base.valid = base.length = 1000;
  auto deleted = base;
  deleted.deleted = true;
  auto no_name_entry = deleted.Bytes(false);
  no_name_entry.resize(64);
  no_name_entry[1] = std::byte{2};  // claims two secondaries, the second is past the end
  auto nul_in_name = deleted;
  nul_in_name.units = u"ab\0d";
  nul_in_name.units.resize(4);
  auto too_valid = deleted;
  too_valid.valid = 2000;
  auto mixed = base.Bytes();
  mixed[64] &= std::byte{0x7F};  // one secondary deleted, the rest in use
  auto stream_missing = base.Bytes();
  stream_missing[32] = std::byte{0xC1};
  const std::vector<Case> cases = {
      {"live, checksum holds", base.Bytes(), true},
      {"live, checksum fails", base.Bytes(false), false},
      {"deleted, checksum holds with the in-use bits back", deleted.Bytes(), true},
      {"deleted, checksum fails, parts agree", deleted.Bytes(false), true},
      {"deleted, a name entry missing", no_name_entry, false},
      {"deleted, checksum fails, a NUL in the name", nul_in_name.Bytes(false), false},
      {"deleted, checksum fails, valid length past the length", too_valid.Bytes(false), false},
      {"in-use bits disagree", mixed, false},
      {"no stream extension", stream_missing, false},
  };
  for (const Case& c : cases) {
    auto items = Decode(c.bytes);
    EXPECT_EQ(items.size(), c.taken ? 1u : 0u) << c.what;
  }
}

// Leaving out the files in use (the survey's walk, deleted-only listings) keeps everything
// else as it stands, and decoding goes on from the same places: a live set whose checksum
// fails is stepped over entry by entry either way.
TEST(ExfatEntrySet, FilesInUseLeftOut) {
  CraftSet live;
  live.name = "live.txt";
  live.first = 9;
  live.valid = live.length = 10;
  CraftSet dir = live;
  dir.name = "folder";
  dir.directory = true;
  CraftSet gone = live;
  gone.name = "gone.txt";
  gone.deleted = true;
  std::vector<std::byte> bytes;
  for (const auto& set : {live.Bytes(), dir.Bytes(), live.Bytes(false), gone.Bytes(false), gone.Bytes()})
    bytes.insert(bytes.end(), set.begin(), set.end());
  std::vector<fq::ExfatItem> all, some;
  const std::size_t end_all = fq::DecodeExfatEntrySets(bytes, true, &all);
  const std::size_t end_some = fq::DecodeExfatEntrySets(bytes, true, &some, nullptr, false);
  EXPECT_EQ(end_all, end_some);
  std::vector<std::pair<std::string, std::uint32_t>> want, got;
  for (const auto& it : all)
    if (it.directory || it.deleted) want.emplace_back(it.name, it.position);
  for (const auto& it : some) got.emplace_back(it.name, it.position);
  ASSERT_EQ(all.size(), 4u);  // the live set with the failing checksum is no set
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 3u);
}

// The count of damage sees every set in use, decoded or passed over: one whose checksum fails
// and one whose secondary entries make no set are corrupt, deleted sets are not counted, and
// the files in use hand out their streams for the check of their chains.
TEST(ExfatEntrySet, TallyOfSetsInUse) {
  CraftSet live;
  live.name = "live.txt";
  live.first = 9;
  live.valid = live.length = 10;
  CraftSet dir = live;
  dir.name = "folder";
  dir.directory = true;
  dir.first = 20;
  CraftSet gone = live;
  gone.name = "gone.txt";
  gone.deleted = true;
  auto no_stream = live.Bytes();
  no_stream[32] = std::byte{0xC1};  // a name entry where the stream extension belongs
  std::vector<std::byte> bytes;
  for (const auto& set : {live.Bytes(), dir.Bytes(), live.Bytes(false), no_stream, gone.Bytes(false), gone.Bytes()})
    bytes.insert(bytes.end(), set.begin(), set.end());
  for (const bool live_files : {true, false}) {
    SCOPED_TRACE(live_files);
    std::vector<fq::ExfatItem> items;
    fq::ExfatSetTally tally;
    fq::DecodeExfatEntrySets(bytes, true, &items, nullptr, live_files, &tally);
    EXPECT_EQ(tally.fine, 2u);
    EXPECT_EQ(tally.corrupt, 2u);
    ASSERT_EQ(tally.files.size(), 1u);
    EXPECT_EQ(tally.files[0].firstCluster, 9u);
    EXPECT_EQ(tally.files[0].dataLength, 10u);
  }
}

TEST(ExfatEntrySet, FieldsAndNames) {
  CraftSet s;
  s.name = "A name of more than fifteen units: 中文 and 😀.bin";
  s.first = 12;
  s.valid = 700;
  s.length = 5000;
  s.noFatChain = false;
  auto items = Decode(s.Bytes());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, s.name);
  EXPECT_FALSE(items[0].deleted);
  EXPECT_FALSE(items[0].noFatChain);
  EXPECT_EQ(items[0].firstCluster, 12u);
  EXPECT_EQ(items[0].validLength, 700u);
  EXPECT_EQ(items[0].dataLength, 5000u);
  EXPECT_EQ(items[0].modified, s.modified);
  EXPECT_EQ(items[0].modified10ms, 150);

  // A lone surrogate does not drop the name.
  CraftSet lone;
  lone.units = u"x";
  lone.units += char16_t{0xD800};
  lone.units += u"y";
  items = Decode(lone.Bytes());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "x\xEF\xBF\xBDy");
}

TEST(ExfatEntrySet, EndMarkEndsAndBrokenSetsAreSteppedOver) {
  CraftSet a, b;
  a.name = "a";
  b.name = "b";
  auto dir = a.Bytes(false);  // skipped, entry by entry
  auto good = b.Bytes();
  dir.insert(dir.end(), good.begin(), good.end());
  dir.resize(dir.size() + 32);  // the end mark
  auto after = a.Bytes();
  dir.insert(dir.end(), after.begin(), after.end());
  auto items = Decode(dir);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "b");
}

// ---- boot region ---------------------------------------------------------------------------

TEST(ExfatBoot, GeometryChecks) {
  CraftExfat img;
  img.Seal();
  fq::ExfatGeometry g;
  ASSERT_TRUE(fq::ParseExfatBoot(std::span(img.bytes()).first(512), img.bytes().size(), &g));
  EXPECT_EQ(g.clusterBytes(), 512u);
  EXPECT_EQ(g.rootCluster, CraftExfat::kRoot);
  struct Twin {
    const char* what;
    std::size_t at;
    std::uint64_t value;
    int n;
  };
  const std::vector<Twin> twins = {
      {"sector shift 8", 0x6C, 8, 1},
      {"cluster of 64 MiB", 0x6D, 17, 1},
      {"three FATs", 0x6E, 3, 1},
      {"FAT too short for the clusters", 0x54, 0, 4},
      {"heap inside the FAT", 0x58, 30, 4},
      {"clusters past the volume", 0x5C, 100, 4},
      {"root outside the heap", 0x60, 70, 4},
      {"must-be-zero field set", 0x20, 1, 1},
  };
  for (const Twin& t : twins) {
    auto bad = img.bytes();
    fqtest::PutLe(bad, t.at, t.value, t.n);
    EXPECT_FALSE(fq::ParseExfatBoot(std::span(bad).first(512), bad.size(), &g)) << t.what;
  }
  // A volume cut short (its image smaller than the boot sector says) is read as far as it
  // goes, but only when its tables are all there.
  const std::uint64_t tables_end = (std::uint64_t{g.fatOffset} + std::uint64_t{g.fatLength} * g.fatCount) * 512;
  ASSERT_LT(tables_end, img.bytes().size());
  EXPECT_TRUE(fq::ParseExfatBoot(std::span(img.bytes()).first(512), tables_end, &g));
  EXPECT_FALSE(fq::ParseExfatBoot(std::span(img.bytes()).first(512), tables_end - 512, &g));
}

TEST(ExfatBoot, BadChecksumFallsBackToTheBackup) {
  fq::ExfatGeometry g;
  fq::ExfatBootRegion region;
  {
    CraftExfat img;
    img.Seal();
    fq::MemoryVolume vol(img.bytes());
    ASSERT_TRUE(fq::ReadExfatBootRegion(vol, &g, &region));
    EXPECT_EQ(region, fq::ExfatBootRegion::kMain);
  }
  {
    CraftExfat img;
    img.Seal();
    img.bytes()[11 * 512 + 100] ^= std::byte{1};  // one checksum word of the main region
    fq::MemoryVolume vol(img.bytes());
    ASSERT_TRUE(fq::ReadExfatBootRegion(vol, &g, &region));
    EXPECT_EQ(region, fq::ExfatBootRegion::kBackup);
    // Volume flags and percent in use are left out of the sum: changing them keeps the main.
    CraftExfat img2;
    img2.Seal();
    img2.bytes()[106] = std::byte{2};
    img2.bytes()[112] = std::byte{50};
    fq::MemoryVolume vol2(img2.bytes());
    ASSERT_TRUE(fq::ReadExfatBootRegion(vol2, &g, &region));
    EXPECT_EQ(region, fq::ExfatBootRegion::kMain);
  }
  {
    CraftExfat img;
    img.Seal();
    std::memset(img.bytes().data(), 0, 512);  // the main boot sector is gone
    fq::MemoryVolume vol(img.bytes());
    ASSERT_TRUE(fq::ReadExfatBootRegion(vol, &g, &region));
    EXPECT_EQ(region, fq::ExfatBootRegion::kBackup);
    fq::ScanError e;
    auto engine = fq::OpenEngine(fq::VolumeSource::Shared(std::make_shared<fq::MemoryVolume>(img.bytes()), "x"), &e);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->Kind(), "exFAT");
    EXPECT_TRUE(engine->UsedBackupBoot());
  }
  {
    CraftExfat img;
    img.Seal();
    img.bytes()[11 * 512] ^= std::byte{1};
    img.bytes()[23 * 512] ^= std::byte{1};
    fq::MemoryVolume vol(img.bytes());
    EXPECT_FALSE(fq::ReadExfatBootRegion(vol, &g, &region));
  }
}

// ---- streams: chains, runs, valid data length --------------------------------------------------

struct Volume1 {
  CraftExfat img;
  std::unique_ptr<fq::MemoryVolume> vol;
  fq::ExfatGeometry geo;
  void Open() {
    img.Seal();
    vol = std::make_unique<fq::MemoryVolume>(img.bytes());
    ASSERT_TRUE(fq::ParseExfatBoot(std::span(img.bytes()).first(512), 0, &geo));
  }
};

std::vector<std::uint32_t> Clusters(const fq::ExfatPlan& p) {
  std::vector<std::uint32_t> out;
  for (const auto& r : p.runs)
    for (std::uint32_t k = 0; k < r.count; ++k) out.push_back(r.first + k);
  return out;
}

TEST(ExfatStream, PlansByFlagChainAndBitmap) {
  Volume1 v;
  v.img.Chain({10, 20, 11});
  v.img.SetFat(30, 31);  // a loop
  v.img.SetFat(31, 30);
  for (std::uint32_t c : {13u, 14u}) v.img.Use(c);
  v.Open();
  fq::ExfatFat fat(*v.vol, v.geo);
  fq::AllocationBitmap bitmap;
  bitmap.Assign(std::span(v.img.bytes()).subspan(v.img.ClusterOffset(2), 8), CraftExfat::kClusters);
  struct Case {
    const char* what;
    fq::ExfatStream s;
    std::vector<std::uint32_t> clusters;
    bool gone, shortfall;
  };
  const std::vector<Case> cases = {
      {"NoFatChain: one run", {10, true, false, 3 * 512}, {10, 11, 12}, false, false},
      {"chain", {10, false, false, 3 * 512}, {10, 20, 11}, false, false},
      {"chain cut at the bytes needed", {10, false, true, 2 * 512}, {10, 20}, false, false},
      {"deleted, chain zeroed: over free clusters", {12, false, true, 4 * 512}, {12, 15, 16, 17}, true, false},
      {"live, chain short", {10, false, false, 5 * 512}, {10, 20, 11}, false, true},
      {"loop ends the chain", {30, false, false, 4 * 512}, {30, 31}, false, true},
      {"run past the heap", {64, true, false, 4 * 512}, {64, 65}, false, true},
      {"first cluster outside", {1, true, false, 512}, {}, false, true},
      {"nothing to read", {10, false, true, 0}, {}, false, false},
  };
  for (const Case& c : cases) {
    fq::ExfatPlan p = fq::PlanExfatStream(fat, &bitmap, c.s);
    EXPECT_EQ(Clusters(p), c.clusters) << c.what;
    EXPECT_EQ(p.chainGone, c.gone) << c.what;
    EXPECT_EQ(p.shortfall, c.shortfall) << c.what;
  }
  // What other deleted entries claim is passed over too.
  fq::ExfatPlan p = fq::PlanExfatStream(fat, &bitmap, {12, false, true, 3 * 512}, [](std::uint32_t c) { return c == 15; });
  EXPECT_EQ(Clusters(p), (std::vector<std::uint32_t>{12, 16, 17}));
}

TEST(ExfatStream, BytesPastTheValidLengthAreZeros) {
  Volume1 v;
  v.img.Fill(10, 0xAA);
  v.img.Fill(11, 0xBB);
  v.img.Fill(12, 0xCC);
  v.Open();
  fq::ExfatFat fat(*v.vol, v.geo);
  const fq::ExfatPlan p = fq::PlanExfatStream(fat, nullptr, {10, true, true, 700});
  EXPECT_EQ(Clusters(p), (std::vector<std::uint32_t>{10, 11}));
  Collect out;
  const fq::CopyOutcome r = fq::CopyExfatPlan(*v.vol, v.geo, p, 700, 1500, out, {});
  EXPECT_EQ(r.status, fq::CopyStatus::kOk);
  ASSERT_EQ(out.bytes.size(), 1500u);
  EXPECT_EQ(out.bytes[511], std::byte{0xAA});
  EXPECT_EQ(out.bytes[699], std::byte{0xBB});
  for (std::size_t i = 700; i < 1500; ++i) ASSERT_EQ(out.bytes[i], std::byte{0}) << i;
}

TEST(ExfatSurvey, Verdicts) {
  fq::AllocationBitmap bitmap;
  std::vector<std::byte> bits(8);
  bits[(20 - 2) / 8] |= std::byte(1 << ((20 - 2) % 8));  // cluster 20 in use
  bitmap.Assign(bits, 64);
  auto plan = [](std::vector<fq::ExfatRun> runs, bool gone = false) {
    fq::ExfatPlan p;
    p.runs = std::move(runs);
    p.chainGone = gone;
    return p;
  };
  fq::ExfatClaims claims;
  claims.Add(plan({{30, 2}}), 100);  // an older deleted file
  claims.Add(plan({{31, 2}}), 200);  // a newer one over its second cluster
  claims.Add(plan({{40, 1}}), 300);
  claims.Add(plan({{40, 1}}), 300);  // two as new as each other
  struct Case {
    const char* what;
    fq::ExfatPlan p;
    std::uint64_t stamp;
    fq::ExfatVerdict want;
  };
  const std::vector<Case> cases = {
      {"all free", plan({{10, 3}}), 0, fq::ExfatVerdict::kIntact},
      {"one in use", plan({{19, 3}}), 0, fq::ExfatVerdict::kPartial},
      {"all in use", plan({{20, 1}}), 0, fq::ExfatVerdict::kOverwritten},
      {"chain gone, first free", plan({{10, 2}}, true), 0, fq::ExfatVerdict::kUnknown},
      {"chain gone, first in use", plan({{20, 1}, {21, 1}}, true), 0, fq::ExfatVerdict::kOverwritten},
      {"older, a newer one took a cluster", plan({{30, 2}}), 100, fq::ExfatVerdict::kPartial},
      {"the newer one keeps it", plan({{31, 2}}), 200, fq::ExfatVerdict::kIntact},
      {"equally new: neither", plan({{40, 1}}), 300, fq::ExfatVerdict::kOverwritten},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fq::JudgeExfatPlan(c.p, 512, bitmap, &claims, c.stamp), c.want) << c.what;
}

// ---- the engine on a crafted volume --------------------------------------------------------------

TEST(ExfatEngine, CraftedVolumeListsAndCopies) {
  CraftExfat img;
  CraftSet live;
  live.name = "live.bin";
  live.first = 10;
  live.valid = live.length = 600;
  live.noFatChain = false;
  img.Chain({10, 12});
  img.Use(10);
  img.Use(12);
  img.Fill(10, 1);
  img.Fill(12, 2);
  img.AddToRoot(live.Bytes());
  CraftSet gone;
  gone.name = "gone.bin";
  gone.deleted = true;
  gone.first = 20;
  gone.valid = 512;
  gone.length = 1024;
  img.Fill(20, 7);
  img.Fill(21, 9);
  img.AddToRoot(gone.Bytes(false));
  CraftSet broken;
  broken.name = "bad checksum";
  broken.first = 30;
  broken.length = 10;
  img.AddToRoot(broken.Bytes(false));
  fq::ScanError e;
  auto engine = fq::OpenEngine(img.Source(), &e);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->Load({}), fq::ScanError::kOk);
  std::vector<fq::Entry> out;
  ASSERT_TRUE(engine->List(engine->Root(), &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "live.bin");
  EXPECT_EQ(out[1].name, "gone.bin");
  EXPECT_EQ(out[1].recoverability, fq::Recoverability::kIntact);
  EXPECT_EQ(out[1].time_base, fq::TimeBase::kFatLocal);
  EXPECT_EQ(out[1].modified >> 32, 150u);  // the 10 ms part
  Collect a, b;
  EXPECT_EQ(engine->Copy(out[0], a, {}).status, fq::CopyStatus::kOk);
  ASSERT_EQ(a.bytes.size(), 600u);
  EXPECT_EQ(a.bytes[511], std::byte{1});
  EXPECT_EQ(a.bytes[512], std::byte{2});  // along the chain, past cluster 11
  EXPECT_EQ(engine->Copy(out[1], b, {}).status, fq::CopyStatus::kOk);
  ASSERT_EQ(b.bytes.size(), 1024u);
  EXPECT_EQ(b.bytes[0], std::byte{7});
  EXPECT_EQ(b.bytes[512], std::byte{0});  // past the valid data length
}

// ---- the engine on the image the real tools made ---------------------------------------------------

class ExfatFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = fqtest::Fixture("exfat.img");
    if (!std::filesystem::exists(image_)) GTEST_SKIP() << "no fixture " << image_;
    manifest_ = fqtest::ReadManifest(fqtest::Fixture("exfat.manifest"));
    ASSERT_FALSE(manifest_.empty());
  }
  // Every entry by path; orphans by "孤立文件/<folder>/..." with the folder's name cut out.
  std::map<std::string, fq::Entry> Walk(fq::Engine& engine) {
    std::map<std::string, fq::Entry> all;
    engine.Enumerate(engine.Root(), [&](const fq::DirVisit& v) {
      std::string prefix;
      for (std::size_t i = 1; i < v.path.size(); ++i) {
        if (v.path[i]->name_source == fq::NameSource::kOrphanFolder) continue;
        const std::string part = v.path[i]->orphan ? std::string("孤儿") : v.path[i]->name;
        prefix += part + "/";
      }
      for (const fq::Entry& e : v.entries) all[prefix + e.name] = e;
      return true;
    }, {});
    return all;
  }
  std::string image_;
  std::vector<fqtest::ManifestEntry> manifest_;
};

TEST_F(ExfatFixture, EveryEntryListedAndEveryWholeFileCopied) {
  fq::ScanError e;
  auto engine = fq::OpenEngine(image_, &e);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->Kind(), "exFAT");
  ASSERT_EQ(engine->Load({}), fq::ScanError::kOk);
  ASSERT_EQ(engine->Survey({}), fq::ScanError::kOk);
  auto all = Walk(*engine);
  for (const auto& m : manifest_) {
    if (m.has_tag("orphan") && m.dir) continue;  // known by its cluster only
    auto it = all.find(m.path);
    ASSERT_NE(it, all.end()) << m.path;
    const fq::Entry& got = it->second;
    EXPECT_EQ(got.deleted, m.deleted) << m.path;
    EXPECT_EQ(got.directory, m.dir) << m.path;
    if (m.dir) continue;
    EXPECT_EQ(got.size, m.size) << m.path;
    if (m.deleted) {
      const fq::Recoverability want = !m.intact ? (m.has_tag("partial") ? fq::Recoverability::kPartial
                                                                        : fq::Recoverability::kOverwritten)
                                    : m.has_tag("fragmented") ? fq::Recoverability::kUnknown
                                                              : fq::Recoverability::kIntact;
      EXPECT_EQ(got.recoverability, want) << m.path;
    }
    if (!m.intact) continue;
    Collect out;
    EXPECT_EQ(engine->Copy(got, out, {}).status, fq::CopyStatus::kOk) << m.path;
    EXPECT_EQ(fqtest::Sha256Hex(out.bytes), m.sha256) << m.path;
  }
}

// The navigator's path stack keeps exFAT references whole: a deleted directory's carries a
// flag above the cluster's 32 bits, which must survive going down and back up.
TEST_F(ExfatFixture, PathStackKeepsWholeReferences) {
  fq::Navigator nav;
  ASSERT_EQ(nav.Begin(image_), fq::ScanError::kOk);
  ASSERT_EQ(nav.Load({}), fq::ScanError::kOk);
  const std::uint64_t root = nav.CurrentDir()->ref.id;
  EXPECT_EQ(nav.PathStack(), std::deque<std::uint64_t>{root});
  ASSERT_TRUE(nav.OpenPath("旧项目"));
  const std::uint64_t old = nav.CurrentDir()->ref.id;
  EXPECT_GT(old, std::uint64_t{UINT32_MAX});
  ASSERT_TRUE(nav.OpenPath("旧项目/子目录"));
  const std::uint64_t sub = nav.CurrentDir()->ref.id;
  EXPECT_GT(sub, std::uint64_t{UINT32_MAX});
  EXPECT_EQ(nav.m_dqExfatPath, (std::deque<std::uint64_t>{root, old, sub}));
  EXPECT_TRUE(nav.m_dqFat12Path.empty());
  // Up by the go-up item, then down again by the row: the references come back whole.
  ASSERT_TRUE(nav.GoUp());
  EXPECT_EQ(nav.PathStack(), (std::deque<std::uint64_t>{root, old}));
  EXPECT_EQ(nav.CurrentDir()->ref.id, old);
  const auto& dirs = nav.Current().dirs;
  std::size_t i = 0;
  while (i < dirs.size() && dirs[i].name != "子目录") ++i;
  ASSERT_LT(i, dirs.size());
  ASSERT_TRUE(nav.OpenDir(i));
  EXPECT_EQ(nav.PathStack(), (std::deque<std::uint64_t>{root, old, sub}));
  std::vector<fq::Entry> inside;
  EXPECT_TRUE(nav.ReadDirectory(*nav.CurrentDir(), &inside));
  EXPECT_FALSE(inside.empty());
}

TEST_F(ExfatFixture, BeforeTheSurveyTheBitmapAloneJudges) {
  fq::ScanError e;
  auto engine = fq::OpenEngine(image_, &e);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->Load({}), fq::ScanError::kOk);
  EXPECT_FALSE(engine->Surveyed());
  std::vector<fq::Entry> root;
  ASSERT_TRUE(engine->List(engine->Root(), &root));
  std::map<std::string, fq::Recoverability> by_name;
  for (const auto& r : root) by_name[r.name] = r.recoverability;
  EXPECT_EQ(by_name["删除的大文件.bin"], fq::Recoverability::kIntact);
  EXPECT_EQ(by_name["旧文件已覆盖.bin"], fq::Recoverability::kOverwritten);
  EXPECT_EQ(by_name["旧文件部分覆盖.bin"], fq::Recoverability::kPartial);
  for (const auto& r : root) EXPECT_NE(r.name_source, fq::NameSource::kOrphanFolder);  // only the survey finds orphans
  // Leaving out live files keeps every directory.
  std::vector<fq::Entry> deleted;
  fq::ListOptions opt;
  opt.deleted_files_only = true;
  ASSERT_TRUE(engine->List(engine->Root(), &deleted, opt));
  for (const auto& d : deleted) EXPECT_TRUE(d.deleted || d.directory) << d.name;
}

}  // namespace

namespace {

// A volume fresh from mkfs.exfat: recognised, loaded, and its root holds nothing to show (the
// bitmap, up-case and label entries are the volume's own).
// The orphan pass passes over the holes of a sparse image file (they read as zeros) and still
// finds every orphan set that lies in its data: the same folders as from the bytes in memory.
// With small clusters it reads them whole; with large ones only the head of each.
TEST(ExfatEngine, OrphansFoundAcrossTheHolesOfASparseImage) {
  for (std::uint8_t shift : {0, 7}) {
    SCOPED_TRACE(512 << shift);
    CraftExfat img(shift);
    CraftSet orphan;
    orphan.name = "孤儿.txt";
    orphan.deleted = true;
    orphan.first = 45;
    orphan.valid = orphan.length = 100;
    img.Fill(45, 5);
    // Cluster 40 shares a 4 KiB block with zeros before it; 50 starts a block after a hole; 65
    // is the last cluster of the heap.
    for (std::uint32_t c : {40u, 50u, 65u}) img.Write(c, 0, orphan.Bytes());
    auto orphans_of = [](const fq::VolumeSource& src) {
      std::vector<std::string> names;
      fq::ScanError e;
      auto engine = fq::OpenEngine(src, &e);
      if (!engine || engine->Load({}) != fq::ScanError::kOk || engine->Survey({}) != fq::ScanError::kOk) return names;
      std::vector<fq::Entry> root;
      engine->List(engine->Root(), &root);
      for (const fq::Entry& dir : root) {
        if (dir.name_source != fq::NameSource::kOrphanFolder) continue;
        std::vector<fq::Entry> folders;
        engine->List(dir, &folders);
        for (const fq::Entry& f : folders) {
          std::vector<fq::Entry> inside;
          engine->List(f, &inside);
          for (const fq::Entry& e : inside) names.push_back(fq::DisplayName(f) + "/" + e.name);
        }
      }
      return names;
    };
    const std::vector<std::string> want = {"文件夹_40/孤儿.txt", "文件夹_50/孤儿.txt", "文件夹_65/孤儿.txt"};
    EXPECT_EQ(orphans_of(img.Source()), want);
    // The same bytes in a file whose blocks of zeros were never written.
    auto p = std::filesystem::temp_directory_path() / ("fq-sparse-exfat-" + std::to_string(::getpid()));
    {
      img.Source();  // seals the boot checksums
      const std::vector<std::byte>& b = img.bytes();
      std::ofstream f(p, std::ios::binary);
      for (std::size_t at = 0; at < b.size(); at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, b.size() - at);
        if (std::all_of(b.begin() + at, b.begin() + at + n, [](std::byte x) { return x == std::byte{0}; }) &&
            at + n < b.size()) {
          f.seekp(static_cast<std::streamoff>(at + n));
          continue;
        }
        f.seekp(static_cast<std::streamoff>(at));
        f.write(reinterpret_cast<const char*>(b.data() + at), static_cast<std::streamsize>(n));
      }
    }
    EXPECT_EQ(orphans_of(fq::VolumeSource(p.string())), want);
    std::filesystem::remove(p);
  }
}

// ---- the up-case table ----------------------------------------------------------------------

TEST(ExfatUpcase, ChecksumAndBothForms) {
  // The checksum rotates right before each byte: 1, then 0x80000000 + 0 + 1.
  const std::vector<std::byte> one{std::byte{1}}, two{std::byte{1}, std::byte{1}};
  EXPECT_EQ(fq::ExfatUpcaseChecksum(one), 1u);
  EXPECT_EQ(fq::ExfatUpcaseChecksum(two), 0x80000001u);
  EXPECT_EQ(fq::ExfatUpcaseChecksum({}), 0u);

  // The same mapping stored whole (every unit up to 'z') and compressed (0xFFFF runs).
  std::vector<std::byte> plain(('z' + 1) * 2);
  for (std::uint16_t u = 0; u <= 'z'; ++u) fqtest::PutLe(plain, 2 * u, u >= 'a' ? u - 0x20 : u, 2);
  const std::vector<std::byte> packed = CraftExfat::UpcaseTable({{u'ж', u'Ж'}});
  struct Case { const char* in; const char* plain; const char* packed; };
  const Case cases[] = {
      {"abc XYZ 09", "ABC XYZ 09", "ABC XYZ 09"},
      {"äöü", "äöü", "ÄÖÜ"},
      {"σοφια ς", "σοφια ς", "ΣΟΦΙΑ Σ"},
      {"жук", "жук", "Жук"},  // only ж is in that table
      {"Straße 文档 😀", "STRAßE 文档 😀", "STRAßE 文档 😀"},  // no table entry: as they stand
  };
  fq::ExfatUpcase a, b;
  a.Assign(plain);
  b.Assign(packed);
  for (const Case& c : cases) {
    EXPECT_EQ(a.Upcased(c.in), c.plain) << c.in;
    EXPECT_EQ(b.Upcased(c.in), c.packed) << c.in;
  }
  // A run that reaches past the last unit, and a lone 0xFFFF at the end, end the table.
  std::vector<std::byte> odd(8);
  fqtest::PutLe(odd, 0, 0xFFFF, 2);
  fqtest::PutLe(odd, 2, 0xFFF0, 2);
  fqtest::PutLe(odd, 4, 'Q', 2);
  fqtest::PutLe(odd, 6, 0xFFFF, 2);
  fq::ExfatUpcase c;
  c.Assign(odd);
  EXPECT_EQ(c.Up(0xFFF0), u'Q');
  EXPECT_EQ(c.Up(0xFFF1), 0xFFFF);
  EXPECT_EQ(c.Up(u'a'), u'a');
}

// The table mkfs.exfat wrote (compressed) is read, its checksum holds, and it folds letters
// beyond ASCII: the engine's rule for names without regard to case.
TEST(ExfatUpcase, TheFormattersTableFoldsBeyondAscii) {
  for (const char* name : {"exfat.img", "exfat-backup.img"}) {
    const std::string image = fqtest::Fixture(name);
    if (!std::filesystem::exists(image)) GTEST_SKIP() << "no fixture " << image;
    fq::ScanError e;
    auto engine = fq::OpenEngine(image, &e);
    ASSERT_NE(engine, nullptr) << name;
    ASSERT_EQ(engine->Load({}), fq::ScanError::kOk) << name;
    EXPECT_FALSE(engine->CaseTableDamaged()) << name;
    const std::pair<const char*, const char*> same[] = {
        {"Äpfel", "äpfel"}, {"ΣΟΦΊΑ", "σοφία"}, {"ЖУК", "жук"}, {"Ærø", "æRØ"}, {"README.TXT", "readme.txt"}};
    for (const auto& [x, y] : same) EXPECT_EQ(engine->FoldedName(x), engine->FoldedName(y)) << name << " " << x;
    const std::pair<const char*, const char*> differ[] = {{"文档", "文件"}, {"a", "b"}, {"Σ", "Ж"}};
    for (const auto& [x, y] : differ) EXPECT_NE(engine->FoldedName(x), engine->FoldedName(y)) << name << " " << x;
  }
}

// Paths typed in another case find directories whose names differ beyond ASCII, by the
// volume's table; a table that fails its checksum is reported, and only ASCII letters fold.
TEST(ExfatUpcase, NavigatorFindsPathsByTheTable) {
  struct Case { bool good_table; const char* path; const char* shown; };  // shown "": not found
  const Case cases[] = {
      {true, "Äpfel/Σοφια", "Äpfel/Σοφια"},  // exact
      {true, "äpfel/ΣΟΦΙΑ", "Äpfel/Σοφια"},
      {true, "ÄPFEL/σοφια", "Äpfel/Σοφια"},
      {true, "apfel", ""},
      {false, "Äpfel/Σοφια", "Äpfel/Σοφια"},
      {false, "äPFEL", ""},  // ä is no ASCII letter
      {false, "ÄPFEL", "Äpfel"},
  };
  for (const Case& c : cases) {
    CraftExfat img;
    if (!c.good_table) img.SetUpcase(CraftExfat::UpcaseTable({}), false);
    CraftSet apfel;
    apfel.name = "Äpfel";
    apfel.directory = true;
    apfel.first = 10;
    apfel.length = 512;
    img.Use(10);
    img.AddToRoot(apfel.Bytes());
    CraftSet sophia;
    sophia.name = "Σοφια";
    sophia.directory = true;
    sophia.first = 11;
    sophia.length = 512;
    img.Use(11);
    img.Write(10, 0, sophia.Bytes());
    fq::ScanError e;
    auto engine = fq::OpenEngine(img.Source(), &e);
    ASSERT_NE(engine, nullptr);
    fq::Navigator nav;
    ASSERT_EQ(nav.Adopt(std::move(engine)), fq::ScanError::kOk);
    if (c.good_table)
      EXPECT_TRUE(nav.Notices().empty());
    else
      EXPECT_EQ(nav.Notices(), std::vector<std::string>{fq::kCaseTableDamagedText});
    const bool found = nav.OpenPath(c.path, true);
    EXPECT_EQ(found, *c.shown != 0) << c.path << (c.good_table ? "" : " (bad table)");
    if (found) {
      EXPECT_EQ(nav.CurrentPath(), c.shown) << c.path;
    }
  }
}

// A volume read by its backup boot region says so through the navigator (the window and the
// command line show that text); one read by its main region says nothing.
TEST(ExfatBoot, NavigatorNoticesTheBackupRegion) {
  for (const auto& [name, notices] : {std::pair<const char*, std::vector<std::string>>{"exfat.img", {}},
                                      {"exfat-backup.img", {fq::kBackupBootText}}}) {
    const std::string image = fqtest::Fixture(name);
    if (!std::filesystem::exists(image)) GTEST_SKIP() << "no fixture " << image;
    fq::Navigator nav;
    ASSERT_EQ(nav.Begin(image), fq::ScanError::kOk) << name;
    ASSERT_EQ(nav.Load({}), fq::ScanError::kOk) << name;
    EXPECT_EQ(nav.Notices(), notices) << name;
  }
}

// A volume with two FATs keeps two allocation bitmaps; the volume flags say which pair is in
// use, and a deleted file's verdict follows that bitmap: the first calls its cluster in use,
// the second free.
TEST(ExfatEngine, TheActiveBitmapOfTwo) {
  struct Case { std::uint16_t flags; bool second_entry; fq::Recoverability want; };
  const Case cases[] = {
      {0x100, true, fq::Recoverability::kOverwritten},  // first FAT active: the first bitmap
      {0x101, true, fq::Recoverability::kIntact},       // second FAT active: the second bitmap
      {0x101, false, fq::Recoverability::kOverwritten},  // only one bitmap named: that one
  };
  for (const Case& c : cases) {
    CraftExfat img;
    auto& b = img.bytes();
    for (std::size_t region : {0u, 12u}) {
      fqtest::PutLe(b, region * 512 + 0x54, 4, 4);  // two FATs of 4 sectors, in 24..31
      b[region * 512 + 0x6E] = std::byte{2};
      fqtest::PutLe(b, region * 512 + 0x6A, c.flags, 2);
    }
    CraftSet gone;
    gone.name = "gone.bin";
    gone.deleted = true;
    gone.first = 20;
    gone.valid = gone.length = 512;
    img.Use(20);  // in use by the first bitmap only
    img.AddToRoot(gone.Bytes());
    if (c.second_entry) {
      // The second bitmap in cluster 5: the first's bytes without cluster 20.
      std::vector<std::byte> second(b.begin() + img.ClusterOffset(2), b.begin() + img.ClusterOffset(2) + 512);
      second[(20 - 2) / 8] &= ~std::byte(1 << ((20 - 2) % 8));
      img.Write(5, 0, second);
      img.Use(5);
      img.SetFat(5, 0xFFFFFFFF);
      std::vector<std::byte> e(32);
      e[0] = std::byte{0x81};
      e[1] = std::byte{1};
      fqtest::PutLe(e, 0x14, 5, 4);
      fqtest::PutLe(e, 0x18, CraftExfat::kClusters / 8, 8);
      img.AddToRoot(e);
    }
    // The second FAT: a copy of the first.
    std::memcpy(&b[28 * 512], &b[24 * 512], 4 * 512);
    fq::ScanError e;
    auto engine = fq::OpenEngine(img.Source(), &e);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Load({}), fq::ScanError::kOk);
    std::vector<fq::Entry> root;
    ASSERT_TRUE(engine->List(engine->Root(), &root));
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].recoverability, c.want) << c.flags << " " << c.second_entry;
  }
}

// A free cluster that the search for a deleted directory's clusters read (and did not take:
// an entry set, then bytes no directory holds) is still an orphan to the orphan pass.
TEST(ExfatEngine, OrphanSeenWhileSearchingADeletedDirectory) {
  CraftExfat img;
  CraftSet old;
  old.name = "old";
  old.directory = true;
  old.deleted = true;
  old.first = 10;
  old.length = 512;
  img.AddToRoot(old.Bytes());
  CraftSet inside = old;
  inside.name = "inside.txt";
  inside.directory = false;
  inside.first = 11;
  inside.valid = inside.length = 5;
  img.Write(10, 0, inside.Bytes());
  CraftSet orphan = inside;
  orphan.name = "orphan.txt";
  img.Fill(12, 0xEE);
  img.Write(12, 0, orphan.Bytes());
  fq::ScanError e;
  auto engine = fq::OpenEngine(img.Source(), &e);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->Load({}), fq::ScanError::kOk);
  ASSERT_EQ(engine->Survey({}), fq::ScanError::kOk);
  std::vector<std::string> names;
  engine->Enumerate(engine->Root(), [&](const fq::DirVisit& v) {
    for (const fq::Entry& x : v.entries) names.push_back((v.path.size() > 1 ? fq::DisplayName(*v.path.back()) + "/" : "") + fq::DisplayName(x));
    return true;
  }, {});
  const std::vector<std::string> want = {"old", fq::kOrphanFolderName, "old/inside.txt",
                                         std::string(fq::kOrphanFolderName) + "/文件夹_12",
                                         "文件夹_12/orphan.txt"};
  EXPECT_EQ(names, want);
}

// The orphan pass searches the free clusters on a second handle beside the walk. The same
// comes out when no second handle can be had (one after the other on the first), and a survey
// stopped from its progress report ends as stopped, whichever way it ran.
TEST(ExfatEngine, OrphanPassWithOneHandleOrTwoAndStopped) {
  CraftExfat img;
  CraftSet orphan;
  orphan.name = "孤儿.txt";
  orphan.deleted = true;
  orphan.first = 31;
  orphan.valid = orphan.length = 5;
  img.Write(30, 0, orphan.Bytes());
  const fq::VolumeSource shared = img.Source();
  for (const bool refuse_second : {false, true}) {
    for (const bool stop : {false, true}) {
      // Every open after the engine has loaded is counted; the survey's second is refused.
      auto opens = std::make_shared<int>(0);
      auto counting = std::make_shared<bool>(false);
      fq::VolumeSource src(shared.path);
      src.opener = [shared, opens, counting, refuse_second]() -> std::unique_ptr<fq::Volume> {
        if (*counting && ++*opens == 2 && refuse_second) return nullptr;
        return shared.opener();
      };
      fq::ScanError e;
      auto engine = fq::OpenEngine(src, &e);
      ASSERT_NE(engine, nullptr);
      ASSERT_EQ(engine->Load({}), fq::ScanError::kOk);
      std::atomic<bool> stop_flag{false};
      fq::ScanControl ctl;
      ctl.stop = &stop_flag;
      if (stop) ctl.progress = [&stop_flag](std::uint64_t, std::uint64_t) { stop_flag.store(true); };
      *counting = true;
      const fq::ScanError got = engine->Survey(ctl);
      *counting = false;
      const std::string what = std::string(refuse_second ? "one handle" : "two handles") + (stop ? ", stopped" : "");
      EXPECT_EQ(*opens, 2) << what;
      if (stop) {
        EXPECT_EQ(got, fq::ScanError::kStopped) << what;
        EXPECT_FALSE(engine->Surveyed()) << what;
        continue;
      }
      ASSERT_EQ(got, fq::ScanError::kOk) << what;
      std::vector<std::string> names;
      engine->Enumerate(engine->Root(), [&](const fq::DirVisit& v) {
        for (const fq::Entry& x : v.entries) names.push_back((v.path.size() > 1 ? fq::DisplayName(*v.path.back()) + "/" : "") + fq::DisplayName(x));
        return true;
      }, {});
      const std::vector<std::string> want = {fq::kOrphanFolderName,
                                             std::string(fq::kOrphanFolderName) + "/文件夹_30", "文件夹_30/孤儿.txt"};
      EXPECT_EQ(names, want) << what;
    }
  }
}

TEST(ExfatEngine, FreshVolumeIsEmpty) {
  const std::string probe = fqtest::Fixture("probe/exfat.img");
  if (!std::filesystem::exists(probe)) GTEST_SKIP() << "no fixture " << probe;
  fq::ScanError e;
  std::string kind;
  auto engine = fq::OpenEngine(probe, &e, &kind);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(kind, "exFAT");
  EXPECT_FALSE(engine->UsedBackupBoot());
  ASSERT_EQ(engine->Load({}), fq::ScanError::kOk);
  ASSERT_EQ(engine->Survey({}), fq::ScanError::kOk);
  std::vector<fq::Entry> root;
  EXPECT_TRUE(engine->List(engine->Root(), &root));
  EXPECT_TRUE(root.empty());
}

}  // namespace

namespace {

// What a deleted directory whose stream names too little is read on from: clusters that look
// like entries, and not the data of files between them.
TEST(ExfatEntrySet, WhichClustersLookLikeDirectories) {
  CraftSet s;
  s.name = "a name long enough for two name entries";
  s.deleted = true;
  const std::vector<std::byte> set = s.Bytes();  // four entries
  auto cluster = [](std::vector<std::byte> head) {
    head.resize(512);
    return head;
  };
  std::vector<std::byte> full;
  while (full.size() < 512) full.insert(full.end(), set.begin(), set.end());
  full.resize(512);
  std::vector<std::byte> tail(set.begin() + 64, set.end());  // a set's last two entries, then the end
  std::vector<std::byte> short_file(2);
  short_file[0] = std::byte{0x05};
  short_file[1] = std::byte{0x07};
  auto after_end = cluster(set);
  after_end[192] = std::byte{0x85};
  auto name_flags = full;
  name_flags[64 + 1] = std::byte{1};
  struct Case {
    const char* what;
    std::vector<std::byte> bytes;
    bool looks;
  };
  const std::vector<Case> cases = {
      {"full of sets", full, true},
      {"one set, then the end", cluster(set), true},
      {"a set's tail, then the end", cluster(tail), true},
      {"a short file's data", cluster(short_file), false},
      {"an entry after the end", after_end, false},
      {"a name entry with flags", name_flags, false},
      {"all zero", cluster({}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(fq::LooksLikeDirectoryCluster(c.bytes), c.looks) << c.what;
}

}  // namespace
