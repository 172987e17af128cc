// The MFT scan on small hand-made volumes: MFT layouts the tools do not make on demand
// (records split across runs, a stop between chunks, holes in the MFT).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "support/test_volumes.h"
#include "core/ntfs_craft.h"
#include "ntfs/boot.h"
#include "ntfs/mft_scan.h"
#include "engine/engine.h"
#include "navigator/navigator.h"
#include "navigator/messages.h"
#include "ntfs/ntfs_copy.h"
#include "navigator/messages.h"
#include "volume/volume.h"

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

// The root as the window shows it: the NTFS engine over the same bytes, loaded as a scan does.
fq::Listing RootOf(const Bytes& vol, const fq::ScanControl& ctl = {}) {
  auto src = fq::VolumeSource::Shared(std::make_shared<fq::MemoryVolume>(vol), "crafted");
  fq::Navigator nav;
  const fq::ScanError e = nav.Adopt(fq::MakeEngine(src, "NTFS", std::span<const std::byte, 512>(vol.data(), 512)), ctl);
  EXPECT_TRUE(e == fq::ScanError::kOk || e == fq::ScanError::kStopped);
  return nav.Current();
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
  const Bytes vol = CraftVolume(4096, 4096, 512, {{8, 40}});
  Scan(vol, &s);
  ASSERT_EQ(s.error, fq::ScanError::kOk);
  EXPECT_EQ(s.model.m_arrMftEntries.size(), 2u + 24u);
  const fq::Listing root = RootOf(vol);
  EXPECT_EQ(root.files.size(), 25u);  // $MFT and f16..f39
  EXPECT_TRUE(root.dirs.empty());
}

TEST(NtfsScanCraft, LongMftInManyRunsComesOutInOrder) {
  // About 12 MiB of MFT in runs of odd lengths with a hole: many more chunks than the reader
  // keeps in flight, chunks cut short at run ends, records that straddle runs.
  struct Case {
    int clusterSize;
    std::vector<std::pair<std::int64_t, std::uint64_t>> runs;
  } cases[] = {
      {4096, {{16, 701}, {-1, 3}, {1000, 1499}, {3000, 897}}},
      {512, {{64, 9001}, {10000, 7}, {-1, 5}, {20000, 15001}}},
  };
  for (const auto& c : cases) {
    // Expected: $MFT, the root and f16 on, less every record that touches the hole.
    std::uint64_t at = 0, holeFrom = 0, holeTo = 0;
    for (const auto& [lcn, n] : c.runs) {
      if (lcn < 0) holeFrom = at, holeTo = at + n * c.clusterSize;
      at += n * c.clusterSize;
    }
    std::set<std::uint32_t> expected{0, 5};
    for (std::uint64_t r = 16; r < at / 1024; ++r) {
      if ((r + 1) * 1024 <= holeFrom || r * 1024 >= holeTo) expected.insert(static_cast<std::uint32_t>(r));
    }
    Scanned s;
    Scan(CraftVolume(c.clusterSize, 1024, 40000, c.runs), &s);
    ASSERT_EQ(s.error, fq::ScanError::kOk) << c.clusterSize;
    EXPECT_EQ(Records(s.model), expected) << c.clusterSize;
    std::uint32_t last = 0;
    bool ordered = true;
    for (const auto& e : s.model.m_arrMftEntries) {
      ordered = ordered && (e.recordNo == 0 || e.recordNo > last);
      last = e.recordNo;
    }
    EXPECT_TRUE(ordered) << c.clusterSize;
  }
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
  const Bytes vol = CraftVolume(4096, 1024, 2048, {{16, 768}});
  Scan(vol, &s, ctl);
  EXPECT_EQ(s.error, fq::ScanError::kStopped);
  EXPECT_EQ(lastTotal, 768u);  // progress in MFT clusters
  EXPECT_EQ(reports, 2u);      // the start and one chunk
  // The first chunk holds records 0 to 1023.
  ASSERT_EQ(s.model.m_arrMftEntries.size(), 2u + (1024 - 16));
  EXPECT_EQ(s.model.m_arrMftEntries.back().recordNo, 1023u);
  // A stopped load still shows the root of what was read.
  stop = false;
  EXPECT_EQ(RootOf(vol, ctl).files.size(), 1u + (1024 - 16));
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

namespace {

class BytesSink : public fq::ByteSink {
 public:
  bool Write(std::span<const std::byte> data) override {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return true;
  }
  Bytes bytes;
};

TEST(NtfsScanCraft, AttributeListFilesTakeTheirExtensionRecords) {
  constexpr std::uint64_t kCs = 4096;
  const Bytes attrList = B({0x10, 0, 0, 0, 0x20, 0});  // its content is not read
  auto info = ResidentAttr(0x10, StdInfoValue(kSomeTime, kSomeTime, kSomeTime));
  Bytes vol = CraftMft({
      // A live file: the base holds a DOS name and the first extent; the long name sits in an
      // extension that comes earlier in the MFT, the second extent in a later one, and a
      // stale extension (another sequence number) must be ignored.
      {20, RecordBuilder(20).Seq(4).Add(info).Add(ResidentAttr(0x20, attrList))
               .Add(ResidentAttr(0x30, FileNameValue(5, u"QUILT~1.BIN", 2)))
               .Add(NonResidentData(EncodeRuns({{100, 3}}), 5 * kCs + 100))
               .Finish()},
      {12, RecordBuilder(12).Base(20, 4).Add(ResidentAttr(0x30, FileNameValue(5, u"quilt.bin", 1))).Finish()},
      {21, RecordBuilder(21).Base(20, 4).Add(NonResidentData(EncodeRuns({{200, 3}}), 0, 0, 0, 3)).Finish()},
      {13, RecordBuilder(13).Base(20, 9).Add(NonResidentData(EncodeRuns({{300, 3}}), 0, 0, 0, 3)).Finish()},
      // A deleted one: deleting moved the base's sequence number on by one.
      {30, RecordBuilder(30, 0).Seq(3).Add(info).Add(ResidentAttr(0x20, attrList))
               .Add(NonResidentData(EncodeRuns({{110, 2}}), 3 * kCs))
               .Finish()},
      {31, RecordBuilder(31, 0).Base(30, 2).Add(ResidentAttr(0x30, FileNameValue(5, u"gone.bin", 0)))
               .Add(NonResidentData(EncodeRuns({{120, 1}}), 0, 0, 0, 2))
               .Finish()},
      // No name anywhere: not listed. An extension whose base does not exist: nothing.
      {40, RecordBuilder(40).Add(ResidentAttr(0x20, attrList)).Finish()},
      {41, RecordBuilder(41).Base(50, 1).Add(ResidentAttr(0x30, FileNameValue(5, u"orphan", 1))).Finish()},
      // A named stream before the content: the content is the unnamed $DATA.
      {42, RecordBuilder(42).Add(info).Add(ResidentAttr(0x30, FileNameValue(5, u"streams.txt", 1)))
               .Add(ResidentAttr(0x80, B({'m', 'e', 't', 'a'}), u"meta"))
               .Add(ResidentAttr(0x80, B({'m', 'a', 'i', 'n', '!'})))
               .Finish()},
  });
  Scanned s;
  Scan(vol, &s);
  ASSERT_EQ(s.error, fq::ScanError::kOk);
  std::map<std::string, fq::ListedEntry> files;
  for (const auto& f : RootOf(vol).files) files[f.name] = f;
  EXPECT_EQ(files.count("QUILT~1.BIN"), 0u);
  EXPECT_EQ(files.count("orphan"), 0u);
  ASSERT_EQ(files.count("quilt.bin"), 1u);
  ASSERT_EQ(files.count("gone.bin"), 1u);
  ASSERT_EQ(files.count("streams.txt"), 1u);
  ASSERT_EQ(files.count("streams.txt:meta"), 1u);
  EXPECT_EQ(files["streams.txt:meta"].entry.stream, "meta");
  EXPECT_EQ(files.size(), 5u);  // and $MFT

  fq::MemoryVolume mv(vol);
  auto copy = [&](const fq::ListedEntry& f) {
    const fq::_tagMFTDir& e = s.model.m_arrMftEntries[f.entry.ref.slot];
    fq::NtfsCopySource src;
    src.size = e.size;
    src.isResident = e.isResident;
    Bytes resident;
    if (e.isResident) {
      EXPECT_EQ(fq::ReadResidentData(mv, s.boot, s.model, e, &resident), fq::ResidentRead::kOk) << f.name;
    }
    src.residentData = resident;
    src.clusters = s.model.Clusters(e);
    src.badRuns = e.badRuns;
    BytesSink sink;
    EXPECT_EQ(fq::CopyNtfsData(mv, s.boot, src, sink, {}).status, fq::CopyStatus::kOk) << f.name;
    return sink.bytes;
  };
  const auto& quilt = files["quilt.bin"];
  EXPECT_EQ(quilt.size, 5 * kCs + 100);
  EXPECT_FALSE(quilt.created.empty());
  Bytes q = copy(quilt);
  ASSERT_EQ(q.size(), 5 * kCs + 100);
  const int expected[] = {100, 101, 102, 200, 201, 202};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(q[i * kCs], std::byte(expected[i])) << i;

  const auto& gone = files["gone.bin"];
  EXPECT_TRUE(gone.deleted);
  Bytes g = copy(gone);
  ASSERT_EQ(g.size(), 3 * kCs);
  EXPECT_EQ(g[2 * kCs], std::byte{120});

  EXPECT_EQ(copy(files["streams.txt"]), B({'m', 'a', 'i', 'n', '!'}));
  EXPECT_EQ(copy(files["streams.txt:meta"]), B({'m', 'e', 't', 'a'}));
}

}  // namespace

namespace {

// 768 MFT clusters in one run: three 1 MiB chunks of 1024 records each.
Bytes ThreeChunkVolume() { return CraftVolume(4096, 1024, 2048, {{16, 768}}); }

// The records the first n chunks hold: 0 ($MFT), 5 (the root) and the files from 16 on.
std::set<std::uint32_t> RecordsOfChunks(int n) {
  std::set<std::uint32_t> s;
  if (n == 0) return s;
  s = {0, 5};
  for (std::uint32_t r = 16; r < 1024u * n; ++r) s.insert(r);
  return s;
}

TEST(NtfsScanCraft, ADeviceThatVanishesMidScanEndsTheScanKeepingWhatWasDecoded) {
  // The device goes after a number of reads, not at a moment: the MFT may be read ahead of the
  // decoding, but its reads come one after the other, record 0 first and then chunk by chunk.
  struct Case {
    const char* what;
    std::size_t reads;  // served before the device goes
    fq::ScanError error;
    int chunks_kept;
    std::uint64_t unreadable;
  } cases[] = {
      {"before record 0", 0, fq::ScanError::kReadMft, 0, 0},
      {"after record 0, before the first chunk", 1, fq::ScanError::kOk, 0, 768},
      {"after the first chunk", 2, fq::ScanError::kOk, 1, 512},
      {"after the second chunk", 3, fq::ScanError::kOk, 2, 256},
      {"never", SIZE_MAX, fq::ScanError::kOk, 3, 0},
  };
  for (const auto& c : cases) {
    Bytes bytes = ThreeChunkVolume();
    fq::_tagNtfsBoot boot;
    ASSERT_TRUE(fq::ParseNtfsBoot(std::span<const std::byte, 512>(bytes.data(), 512), &boot));
    fq::VanishingVolume vol(std::make_unique<fq::MemoryVolume>(std::move(bytes)), c.reads);
    fq::CMftModel model;
    EXPECT_EQ(fq::ScanMft(vol, boot, {}, &model), c.error) << c.what;
    EXPECT_EQ(Records(model), RecordsOfChunks(c.chunks_kept)) << c.what;
    EXPECT_EQ(model.m_stats.clustersUnreadable, c.unreadable) << c.what;
    // No endless retrying: the first chunk that fails is asked for whole, then cluster by
    // cluster, then the start of the volume; once that fails too nothing more is read.
    EXPECT_LE(vol.failed_calls(), std::min<std::uint64_t>(c.unreadable, 256) + 3) << c.what;
  }
}

TEST(NtfsScanCraft, AnImageCutShortInsideItsMftIsReportedAfterTheLoad) {
  namespace fs = std::filesystem;
  const fs::path path = fs::temp_directory_path() / ("fq-ntfs-cut-" + std::to_string(::getpid()) + ".img");
  const Bytes bytes = ThreeChunkVolume();
  // The MFT starts at cluster 16: its first chunk is there, the other two are not.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), (16 + 256) * 4096);
  auto engine = fq::MakeEngine(path.string(), "NTFS", std::span<const std::byte, 512>(bytes.data(), 512));
  ASSERT_NE(engine, nullptr);
  fq::Navigator s;
  EXPECT_EQ(s.Adopt(std::move(engine)), fq::ScanError::kOk);
  EXPECT_EQ(s.UnreadableClusters(), 512u);
  EXPECT_EQ(fq::UnreadableMessage(s.UnreadableClusters()), "有512个MFT簇无法读取，文件列表可能不完整。");
  EXPECT_EQ(s.Current().files.size(), 1u + (1024 - 16));  // $MFT and f16..f1023
  // The boot sector still answers: a copy that fails here is a bad spot, not a lost device.
  EXPECT_TRUE(s.engine()->StillReadable());
  fs::resize_file(path, 0);
  EXPECT_FALSE(s.engine()->StillReadable());
  fs::remove(path);
  // A volume read whole has nothing to say.
  EXPECT_EQ(fq::UnreadableMessage(0), "");
}

TEST(NtfsScanCraft, ResidentBytesAreReadAgainFromTheirSlot) {
  // The MFT in runs out of order, with a hole, and with clusters smaller than records: the
  // copy must find each record where the scan did, also when it straddles two runs.
  struct Case {
    int clusterSize;
    std::vector<std::pair<std::int64_t, std::uint64_t>> runs;
  } cases[] = {
      {4096, {{16, 8}}},
      {4096, {{40, 3}, {-1, 1}, {16, 5}, {90, 4}}},
      {512, {{100, 7}, {2000, 9}, {-1, 4}, {50, 21}, {3000, 3}}},
  };
  for (const auto& c : cases) {
    Bytes vol = CraftVolume(c.clusterSize, 1024, 4096, c.runs);
    Scanned s;
    Scan(vol, &s);
    ASSERT_EQ(s.error, fq::ScanError::kOk) << c.clusterSize;
    fq::MemoryVolume mv(vol);
    std::size_t resident = 0;
    for (const auto& e : s.model.m_arrMftEntries) {
      if (!e.isResident) continue;
      Bytes got;
      EXPECT_EQ(fq::ReadResidentData(mv, s.boot, s.model, e, &got), fq::ResidentRead::kOk) << e.recordNo;
      EXPECT_EQ(got, B({'d', 'a', 't', 'a', 0, 1, 2, 3})) << e.recordNo;
      ++resident;
    }
    EXPECT_GT(resident, 4u) << c.clusterSize;
  }
}

TEST(NtfsScanCraft, ResidentRecordChangedSinceTheScanIsRefused) {
  constexpr std::size_t kSlot20 = 4 * 4096 + 20 * 1024;  // CraftMft's MFT starts at cluster 4
  auto file = [](std::uint16_t flags, const Bytes& value, std::uint32_t no = 20) {
    return RecordBuilder(no, flags)
        .Add(ResidentAttr(0x10, StdInfoValue(kSomeTime, kSomeTime, kSomeTime)))
        .Add(ResidentAttr(0x30, FileNameValue(5, u"note.txt", 1)))
        .Add(ResidentAttr(0x80, value))
        .Finish();
  };
  const Bytes hello = B({'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '!'});
  const Bytes vol = CraftMft({{20, file(0, hello)}, {21, file(1, B({}), 21)}});
  Scanned s;
  Scan(vol, &s);
  ASSERT_EQ(s.error, fq::ScanError::kOk);
  const fq::_tagMFTDir* note = nullptr;
  for (const auto& e : s.model.m_arrMftEntries) {
    if (e.recordNo == 20) note = &e;
  }
  ASSERT_NE(note, nullptr);
  ASSERT_TRUE(note->isResident);

  auto withSlot20 = [&](const Bytes& rec) {
    Bytes v = vol;
    std::copy(rec.begin(), rec.end(), v.begin() + kSlot20);
    return v;
  };
  Bytes oneByteOff = hello;
  oneByteOff[4] = std::byte{'O'};
  Bytes torn = vol;
  torn[kSlot20 + 510] ^= std::byte{0xFF};  // a stride end no longer holds the sequence number
  struct Case {
    const char* what;
    Bytes vol;
    fq::ResidentRead want;
  } cases[] = {
      {"unchanged", vol, fq::ResidentRead::kOk},
      {"one byte of the value changed", withSlot20(file(0, oneByteOff)), fq::ResidentRead::kChanged},
      {"value grown", withSlot20(file(0, B({'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}))),
       fq::ResidentRead::kChanged},
      {"slot taken by a live file", withSlot20(file(1, hello)), fq::ResidentRead::kChanged},
      {"slot holds another record number", withSlot20(file(0, hello, 22)), fq::ResidentRead::kChanged},
      {"value moved out of the record",
       withSlot20(RecordBuilder(20, 0).Add(ResidentAttr(0x30, FileNameValue(5, u"note.txt", 1)))
                      .Add(NonResidentData(EncodeRuns({{100, 1}}), 13)).Finish()),
       fq::ResidentRead::kChanged},
      {"slot wiped", withSlot20(Bytes(1024)), fq::ResidentRead::kChanged},
      {"torn record", torn, fq::ResidentRead::kChanged},
      {"volume ends before the record", Bytes(vol.begin(), vol.begin() + kSlot20 + 512), fq::ResidentRead::kReadError},
  };
  for (auto& c : cases) {
    fq::MemoryVolume mv(c.vol);
    Bytes got = B({7});
    EXPECT_EQ(fq::ReadResidentData(mv, s.boot, s.model, *note, &got), c.want) << c.what;
    if (c.want == fq::ResidentRead::kOk) {
      EXPECT_EQ(got, hello) << c.what;
    }
  }

  // An empty value comes back empty; an entry that is not resident is never read as one.
  fq::MemoryVolume mv(vol);
  for (const auto& e : s.model.m_arrMftEntries) {
    Bytes got = B({7});
    if (e.recordNo == 21) {
      EXPECT_EQ(fq::ReadResidentData(mv, s.boot, s.model, e, &got), fq::ResidentRead::kOk);
      EXPECT_TRUE(got.empty());
    } else if (!e.isResident) {
      EXPECT_EQ(fq::ReadResidentData(mv, s.boot, s.model, e, &got), fq::ResidentRead::kChanged) << e.recordNo;
    }
  }
}

}  // namespace

namespace {

// An $ATTRIBUTE_LIST entry: type, lowest VCN, the record that holds the attribute.
Bytes ListEntry(std::uint32_t type, std::uint64_t vcn, std::uint64_t record) {
  Bytes e(0x20);
  PutU32(e, 0, type);
  PutU16(e, 4, 0x20);
  e[7] = std::byte{0x1A};
  PutU64(e, 8, vcn);
  PutU64(e, 0x10, record | (std::uint64_t{1} << 48));
  return e;
}

// An MFT in three runs whose record 0 maps only the first: the second and third extents sit in
// extension records 3 and 40 (40 itself inside the second extent), named by record 0's
// $ATTRIBUTE_LIST, resident or (a large list) in a cluster of its own.
TEST(NtfsScanCraft, MftExtentsInExtensionRecordsAreFollowed) {
  constexpr int kCs = 4096;
  for (bool listInCluster : {false, true}) {
    SCOPED_TRACE(listInCluster ? "list in a cluster" : "resident list");
    Bytes vol = CraftVolume(kCs, 1024, 2048, {{16, 8}, {600, 8}, {900, 8}});
    Bytes list;
    for (const Bytes& e : {ListEntry(0x30, 0, 0), ListEntry(0x80, 0, 0), ListEntry(0x80, 8, 3), ListEntry(0x80, 16, 40)})
      list.insert(list.end(), e.begin(), e.end());
    Bytes listAttr = ResidentAttr(0x20, list);
    if (listInCluster) {
      std::copy(list.begin(), list.end(), vol.begin() + 1500 * kCs);
      listAttr = NonResidentData(EncodeRuns({{1500, 1}}), list.size());
      PutU32(listAttr, 0, 0x20);
    }
    Bytes rec0 = RecordBuilder(0, 1)
                     .Add(ResidentAttr(0x10, StdInfoValue(kSomeTime, kSomeTime, kSomeTime)))
                     .Add(listAttr)
                     .Add(ResidentAttr(0x30, FileNameValue(5, u"$MFT", 3)))
                     .Add(NonResidentData(EncodeRuns({{16, 8}}), 24 * kCs))
                     .Finish();
    Bytes rec3 = RecordBuilder(3, 1).Base(0, 1).Add(NonResidentData(EncodeRuns({{600, 8}}), 0, 0, 0, 8)).Finish();
    Bytes rec40 = RecordBuilder(40, 1).Base(0, 1).Add(NonResidentData(EncodeRuns({{900, 8}}), 0, 0, 0, 16)).Finish();
    std::copy(rec0.begin(), rec0.end(), vol.begin() + 16 * kCs);
    std::copy(rec3.begin(), rec3.end(), vol.begin() + 16 * kCs + 3 * 1024);
    std::copy(rec40.begin(), rec40.end(), vol.begin() + 600 * kCs + 8 * 1024);  // slot 40: 8 into run 2
    Scanned s;
    Scan(vol, &s);
    ASSERT_EQ(s.error, fq::ScanError::kOk);
    ASSERT_EQ(s.model.m_mftRuns.size(), 3u);
    EXPECT_EQ(s.model.m_mftRuns[2].startLcn, 900);
    auto records = Records(s.model);
    for (std::uint32_t n : {16u, 31u, 32u, 63u, 64u, 95u}) {
      if (n == 40) continue;
      EXPECT_TRUE(records.count(n)) << n;
    }
    // $MFT itself is listed with its whole size and all three extents.
    std::map<std::string, fq::ListedEntry> files;
    for (const auto& f : RootOf(vol).files) files[f.name] = f;
    ASSERT_EQ(files.count("$MFT"), 1u);
    EXPECT_EQ(files["$MFT"].size, 24u * kCs);
    EXPECT_EQ(files.count("f95"), 1u);
  }
  // An extent that does not continue where the one before ended is not taken; the MFT ends
  // with what record 0 mapped.
  Bytes vol = CraftVolume(kCs, 1024, 2048, {{16, 8}, {600, 8}});
  Bytes list = ListEntry(0x80, 9, 3);
  Bytes rec0 = RecordBuilder(0, 1).Add(ResidentAttr(0x20, list)).Add(ResidentAttr(0x30, FileNameValue(5, u"$MFT", 3)))
                   .Add(NonResidentData(EncodeRuns({{16, 8}}), 16 * kCs)).Finish();
  Bytes rec3 = RecordBuilder(3, 1).Base(0, 1).Add(NonResidentData(EncodeRuns({{600, 8}}), 0, 0, 0, 9)).Finish();
  std::copy(rec0.begin(), rec0.end(), vol.begin() + 16 * kCs);
  std::copy(rec3.begin(), rec3.end(), vol.begin() + 16 * kCs + 3 * 1024);
  Scanned s;
  Scan(vol, &s);
  ASSERT_EQ(s.error, fq::ScanError::kOk);
  EXPECT_EQ(s.model.m_mftRuns.size(), 1u);
  EXPECT_FALSE(Records(s.model).count(32));
}

}  // namespace
