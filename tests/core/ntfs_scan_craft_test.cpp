// The MFT scan on small hand-made volumes: MFT layouts the tools do not make on demand
// (records split across runs, a stop between chunks, holes in the MFT).
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "core/ntfs_craft.h"
#include "ntfs/boot.h"
#include "ntfs/mft_scan.h"
#include "ntfs/views.h"

namespace fq = fernquill;
using namespace fqtest;

namespace {

struct Scanned {
  fq::_tagNtfsBoot boot;
  fq::CMftModel model;
  fq::ScanError error = fq::ScanError::kOk;
};

void Scan(Bytes vol, Scanned* out, const fq::ScanControl& ctl = {}) {
  ASSERT_TRUE(fq::ParseNtfsBoot(std::span<const std::byte, 512>(vol.data(), 512), &out->boot));
  fq::MemoryVolume mv(std::move(vol));
  out->error = fq::ScanMft(mv, out->boot, ctl, &out->model);
}

std::set<std::uint32_t> Records(const fq::CMftModel& m) {
  std::set<std::uint32_t> s;
  for (const auto& e : m.m_arrMftEntries) s.insert(e.recordNo);
  return s;
}

TEST(NtfsScanCraft, RecordsSplitAcrossRunsWith512ByteClusters) {
  // 512-byte clusters, 1024-byte records, the MFT in odd-sized runs out of order: every other
  // record straddles two runs. Plus a hole, which holds no records.
  Scanned s;
  Scan(CraftVolume(512, 1024, 4096, {{100, 7}, {2000, 9}, {-1, 4}, {50, 21}, {3000, 3}}), &s);
  ASSERT_EQ(s.error, fq::ScanError::kOk);
  // 44 clusters of 512 bytes = 22 records, of which records 8 and 9 lie in the hole.
  std::set<std::uint32_t> expected{0, 5, 16, 17, 18, 19, 20, 21};
  EXPECT_EQ(Records(s.model), expected);
  for (const auto& e : s.model.m_arrMftEntries) {
    if (e.recordNo >= 16) {
      EXPECT_EQ(s.model.Name(e), "f" + std::to_string(e.recordNo));
      EXPECT_TRUE(e.isResident);
      EXPECT_EQ(e.size, 8u);
    }
  }
}

TEST(NtfsScanCraft, FourKiBRecords) {
  Scanned s;
  Scan(CraftVolume(4096, 4096, 512, {{8, 40}}), &s);
  ASSERT_EQ(s.error, fq::ScanError::kOk);
  EXPECT_EQ(s.model.m_arrMftEntries.size(), 2u + 24u);
  fq::CNtfsView v(&s.model);
  v.ShowNtfsRoot();
  EXPECT_EQ(v.Current().files.size(), 25u);  // $MFT and f16..f39
  EXPECT_TRUE(v.Current().dirs.empty());
}

TEST(NtfsScanCraft, StopBetweenChunksKeepsWhatWasDecoded) {
  // 3 MiB of MFT: three 1 MiB chunks. Stop as soon as the first chunk is reported.
  Scanned s;
  std::atomic<bool> stop{false};
  std::uint64_t reports = 0, lastTotal = 0;
  fq::ScanControl ctl;
  ctl.stop = &stop;
  ctl.progress = [&](std::uint64_t done, std::uint64_t total) {
    ++reports;
    lastTotal = total;
    if (done > 0) stop = true;
  };
  Scan(CraftVolume(4096, 1024, 2048, {{16, 768}}), &s, ctl);
  EXPECT_EQ(s.error, fq::ScanError::kStopped);
  EXPECT_EQ(lastTotal, 768u);  // progress in MFT clusters
  EXPECT_EQ(reports, 2u);      // the start and one chunk
  // The first chunk holds records 0 to 1023.
  ASSERT_EQ(s.model.m_arrMftEntries.size(), 2u + (1024 - 16));
  EXPECT_EQ(s.model.m_arrMftEntries.back().recordNo, 1023u);
  fq::CNtfsView v(&s.model);
  v.ShowNtfsRoot();
  EXPECT_EQ(v.Current().files.size(), 1u + (1024 - 16));
}

TEST(NtfsScanCraft, EarlyFailuresNameTheirStep) {
  auto withRecord0 = [](const Bytes& rec0) {
    Bytes vol = CraftVolume(4096, 1024, 64, {{4, 4}});
    std::memcpy(vol.data() + 4 * 4096, rec0.data(), rec0.size());
    return vol;
  };
  struct Case {
    const char* what;
    Bytes vol;
    fq::ScanError error;
  } cases[] = {
      {"record 0 not a FILE record", withRecord0(Bytes(1024)), fq::ScanError::kParseMft},
      {"no $DATA", withRecord0(RecordBuilder(0).Add(ResidentAttr(0x30, FileNameValue(5, u"$MFT", 3))).Finish()),
       fq::ScanError::kAttr80},
      {"resident $DATA", withRecord0(RecordBuilder(0).Add(ResidentAttr(0x80, B({1, 2}))).Finish()),
       fq::ScanError::kOk},
      {"mapping pairs outside the attribute",
       withRecord0([] {
         Bytes a = NonResidentData(B({0x00}), 4096);
         PutU16(a, 0x20, 0x200);
         return RecordBuilder(0).Add(a).Finish();
       }()),
       fq::ScanError::kRunListEmpty},
      {"no runs", withRecord0(RecordBuilder(0).Add(NonResidentData(B({0x00}), 4096)).Finish()),
       fq::ScanError::kRunListEmpty},
      {"bad mapping pairs", withRecord0(RecordBuilder(0).Add(NonResidentData(B({0x19, 0, 0}), 4096)).Finish()),
       fq::ScanError::kParseRunList},
      {"runs beyond the volume", withRecord0(RecordBuilder(0).Add(NonResidentData(EncodeRuns({{60, 8}}), 32768)).Finish()),
       fq::ScanError::kParseRunList},
  };
  for (auto& c : cases) {
    Scanned s;
    Scan(c.vol, &s);
    EXPECT_EQ(s.error, c.error) << c.what;
    EXPECT_TRUE(s.model.m_arrMftEntries.empty()) << c.what;
  }
}

TEST(NtfsScanCraft, UnreadableClustersAreSkipped) {
  Bytes vol = CraftVolume(4096, 1024, 256, {{16, 16}});
  fq::_tagNtfsBoot boot;
  ASSERT_TRUE(fq::ParseNtfsBoot(std::span<const std::byte, 512>(vol.data(), 512), &boot));
  // Everything from cluster 24 on fails: records 32 to 63 are lost, the rest is decoded.
  fq::FaultyVolume fv(std::make_unique<fq::MemoryVolume>(vol), 24 * 4096, 1 << 20);
  fq::CMftModel model;
  EXPECT_EQ(fq::ScanMft(fv, boot, {}, &model), fq::ScanError::kOk);
  EXPECT_EQ(model.m_arrMftEntries.size(), 2u + 16u);
  EXPECT_EQ(model.m_stats.clustersUnreadable, 8u);
}

TEST(NtfsScanCraft, RecordStepsFilterFlagsAndNames) {
  fq::_tagNtfsBoot boot;
  boot.totalClusters = 1000;
  struct Case {
    const char* what;
    Bytes rec;
    bool kept;
  } cases[] = {
      {"deleted file", RecordBuilder(20, 0).Add(ResidentAttr(0x30, FileNameValue(5, u"a", 1))).Finish(), true},
      {"live dir", RecordBuilder(21, 3).Add(ResidentAttr(0x30, FileNameValue(5, u"d", 1))).Finish(), true},
      {"deleted dir", RecordBuilder(22, 2).Add(ResidentAttr(0x30, FileNameValue(5, u"d", 1))).Finish(), true},
      {"index file (flags 0x0D)", RecordBuilder(23, 0x0D).Add(ResidentAttr(0x30, FileNameValue(5, u"$Q", 1))).Finish(), false},
      {"flags 5", RecordBuilder(24, 5).Add(ResidentAttr(0x30, FileNameValue(5, u"x", 1))).Finish(), false},
      {"no name (extension record)", RecordBuilder(25, 1).Add(ResidentAttr(0x80, B({1}))).Finish(), false},
      {"old layout", RecordBuilder(26, 1, 1024, true).Add(ResidentAttr(0x30, FileNameValue(5, u"o", 1))).Finish(), false},
      {"root without a name", RecordBuilder(5, 3).Finish(), true},
  };
  for (auto& c : cases) {
    fq::CMftModel m;
    EXPECT_EQ(fq::AddMftRecord(c.rec, boot, &m), c.kept) << c.what;
  }
  fq::CMftModel m;
  Bytes root = RecordBuilder(5, 3).Add(ResidentAttr(0x30, FileNameValue(5, u".", 3))).Finish();
  ASSERT_TRUE(fq::AddMftRecord(root, boot, &m));
  EXPECT_EQ(m.Name(m.m_arrMftEntries[0]), "\\");
  EXPECT_EQ(m.m_arrMftEntries[0].parentNo, 5u);
  EXPECT_EQ(m.m_arrMftEntries[0].createTime, fq::kNoFileTime);
}

}  // namespace
