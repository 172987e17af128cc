// The NTFS engine on hand-made MFTs, for the cases a tool does not make on demand: which
// entries are orphans by their parent references' sequence numbers, how recoverable a deleted
// file is by the cluster bitmap, and zeros past a stream's initialized size.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/ntfs_craft.h"
#include "engine/engine.h"
#include "navigator/listing.h"
#include "navigator/messages.h"
#include "support/test_volumes.h"
#include "volume/volume.h"

namespace fq = fernquill;
using namespace fqtest;

namespace {

constexpr std::uint64_t kCs = 4096;

// A $FILE_NAME whose parent reference carries sequence number seq.
Bytes NameIn(std::uint32_t parent, std::uint16_t seq, const std::u16string& name) {
  Bytes v = FileNameValue(parent, name, 1);
  PutU16(v, 6, seq);
  return v;
}

Bytes Record(std::uint32_t n, std::uint16_t flags, std::uint16_t seq, std::uint32_t parent,
             std::uint16_t parentSeq, const std::u16string& name, const Bytes& data = {}) {
  RecordBuilder b(n, flags);
  b.Seq(seq).Add(ResidentAttr(0x10, StdInfoValue(kSomeTime, kSomeTime, kSomeTime)))
      .Add(ResidentAttr(0x30, NameIn(parent, parentSeq, name)));
  if (!data.empty()) b.Add(data);
  return b.Finish();
}

std::unique_ptr<fq::Engine> Load(const Bytes& vol) {
  auto src = fq::VolumeSource::Shared(std::make_shared<fq::MemoryVolume>(vol), "crafted");
  auto engine = fq::MakeEngine(src, "NTFS", std::span<const std::byte, 512>(vol.data(), 512));
  EXPECT_NE(engine, nullptr);
  if (engine) {
    EXPECT_EQ(engine->Load(fq::ScanControl{}), fq::ScanError::kOk);
  }
  return engine;
}

std::map<std::string, fq::Entry> ByName(const std::vector<fq::Entry>& v) {
  std::map<std::string, fq::Entry> m;
  for (const auto& e : v) m[e.name] = e;
  return m;
}

TEST(NtfsEngineCraft, OrphansAreEntriesWhoseParentRecordNoLongerIsTheirFolder) {
  // The root (record 5) has sequence number 1.
  Bytes vol = CraftMft({
      {20, Record(20, 3, 1, 5, 1, u"live-dir")},
      {21, Record(21, 0, 2, 20, 1, u"in-live-dir")},
      // A deleted folder: deleting moved its sequence number on; its entries name the old one.
      {22, Record(22, 2, 2, 5, 1, u"gone-dir")},
      {23, Record(23, 0, 2, 22, 1, u"in-gone-dir")},
      // Record 24 was a folder, now it is a file: what named it as parent is an orphan.
      {24, Record(24, 1, 2, 5, 1, u"reused-as-file")},
      {25, Record(25, 0, 2, 24, 1, u"o-file-parent")},
      // Record 26 is a new folder in an old one's record: the old one's entries are orphans.
      {26, Record(26, 3, 2, 5, 1, u"new-dir")},
      {27, Record(27, 0, 2, 26, 1, u"o-reused-dir")},
      // The parent's record holds nothing at all.
      {28, Record(28, 0, 2, 40, 1, u"o-no-parent")},
      // An orphan folder keeps its own entries below it.
      {30, Record(30, 2, 2, 24, 1, u"o-dir")},
      {31, Record(31, 0, 2, 30, 1, u"below-o-dir")},
  });
  auto engine = Load(vol);
  ASSERT_NE(engine, nullptr);
  std::vector<fq::Entry> root;
  ASSERT_TRUE(engine->List(engine->Root(), &root));
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(root.back().ref.id, fq::kOrphanFolderId);
  EXPECT_EQ(root.back().name_source, fq::NameSource::kOrphanFolder);
  EXPECT_EQ(root.back().parent.id, engine->Root().ref.id);
  auto top = ByName(root);
  for (const char* n : {"live-dir", "gone-dir", "reused-as-file", "new-dir"}) EXPECT_TRUE(top.count(n)) << n;
  for (const auto& [name, e] : top) EXPECT_NE(name.substr(0, 2), "o-") << name;

  std::vector<fq::Entry> v;
  ASSERT_TRUE(engine->List(top["live-dir"], &v));
  EXPECT_EQ(ByName(v).count("in-live-dir"), 1u);
  v.clear();
  ASSERT_TRUE(engine->List(top["gone-dir"], &v));
  EXPECT_EQ(ByName(v).count("in-gone-dir"), 1u);
  v.clear();
  ASSERT_TRUE(engine->List(top["new-dir"], &v));
  EXPECT_TRUE(v.empty());

  std::vector<fq::Entry> orphans;
  ASSERT_TRUE(engine->List(root.back(), &orphans));
  auto o = ByName(orphans);
  EXPECT_EQ(o.size(), 4u);
  for (const char* n : {"o-file-parent", "o-reused-dir", "o-no-parent", "o-dir"}) {
    ASSERT_TRUE(o.count(n)) << n;
    EXPECT_TRUE(o[n].orphan) << n;
  }
  v.clear();
  ASSERT_TRUE(engine->List(o["o-dir"], &v));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].name, "below-o-dir");
  EXPECT_TRUE(v[0].orphan);

  // A walk from the root reaches them all, under the orphan folder's name.
  std::vector<std::string> paths;
  engine->Enumerate(engine->Root(), [&](const fq::DirVisit& d) {
    std::string base;
    for (std::size_t i = 1; i < d.path.size(); ++i) base += fq::DisplayName(*d.path[i]) + "/";
    for (const auto& e : d.entries) paths.push_back(base + fq::DisplayName(e));
    return true;
  }, fq::ScanControl{});
  EXPECT_NE(std::find(paths.begin(), paths.end(), std::string(fq::kOrphanFolderName) + "/o-dir/below-o-dir"), paths.end());
}

TEST(NtfsEngineCraft, RecoverabilityComesFromTheClusterBitmap) {
  // $Bitmap (record 6) lies in cluster 100, whose bytes are all 0x64: clusters 2, 5 and 6 of
  // every eight are allocated, so 8 and 9 are free and 10 is in use.
  auto data = [](std::vector<std::pair<std::int64_t, std::uint64_t>> runs, std::uint64_t size) {
    return NonResidentData(EncodeRuns(runs), size);
  };
  Bytes vol = CraftMft({
      {6, Record(6, 1, 6, 5, 1, u"$Bitmap", data({{100, 1}}, 64))},
      {20, Record(20, 0, 2, 5, 1, u"free.bin", data({{8, 2}}, 2 * kCs))},
      {21, Record(21, 0, 2, 5, 1, u"taken.bin", data({{10, 1}}, kCs))},
      {22, Record(22, 0, 2, 5, 1, u"some.bin", data({{8, 3}}, 3 * kCs))},
      {23, Record(23, 0, 2, 5, 1, u"short.bin", data({{8, 3}}, kCs))},  // reads cluster 8 only
      {24, Record(24, 0, 2, 5, 1, u"hole-then-taken.bin", data({{-1, 1}, {10, 1}}, 2 * kCs))},
      {25, Record(25, 0, 2, 5, 1, u"resident.txt", ResidentAttr(0x80, B({'h', 'i'})))},
      {26, Record(26, 1, 2, 5, 1, u"live.bin", data({{10, 1}}, kCs))},
      // Free clusters whose first bytes agree with the name, or contradict it.
      {27, Record(27, 0, 2, 5, 1, u"photo.jpg", data({{25, 1}}, kCs))},
      {28, Record(28, 0, 2, 5, 1, u"zeros.jpg", data({{24, 1}}, kCs))},
      {29, Record(29, 0, 2, 5, 1, u"not-a.pdf", data({{25, 1}}, kCs))},
  });
  // Clusters 24 and 25 are free and zeros; 25 starts as a JPEG does.
  const std::byte jpeg[] = {std::byte{0xFF}, std::byte{0xD8}, std::byte{0xFF}, std::byte{0xE0}};
  std::copy(std::begin(jpeg), std::end(jpeg), vol.begin() + 25 * kCs);
  auto engine = Load(vol);
  ASSERT_NE(engine, nullptr);
  std::vector<fq::Entry> root;
  ASSERT_TRUE(engine->List(engine->Root(), &root));
  auto m = ByName(root);
  const std::pair<const char*, fq::Recoverability> want[] = {
      {"free.bin", fq::Recoverability::kIntact},
      {"taken.bin", fq::Recoverability::kOverwritten},
      {"some.bin", fq::Recoverability::kPartial},
      {"short.bin", fq::Recoverability::kIntact},
      {"hole-then-taken.bin", fq::Recoverability::kOverwritten},
      {"resident.txt", fq::Recoverability::kIntact},
      {"live.bin", fq::Recoverability::kNone},
      {"photo.jpg", fq::Recoverability::kIntact},
      {"zeros.jpg", fq::Recoverability::kContentMismatch},
      {"not-a.pdf", fq::Recoverability::kContentMismatch},
  };
  for (const auto& [name, r] : want) {
    ASSERT_TRUE(m.count(name)) << name;
    EXPECT_EQ(m[name].recoverability, r) << name;
  }
}

TEST(NtfsEngineCraft, BitmapThatCannotBeReadLeavesRecoverabilityUnknown) {
  // $Bitmap shorter than the volume's clusters need.
  Bytes vol = CraftMft({
      {6, Record(6, 1, 6, 5, 1, u"$Bitmap", NonResidentData(EncodeRuns({{100, 1}}), 8))},
      {20, Record(20, 0, 2, 5, 1, u"free.bin", NonResidentData(EncodeRuns({{8, 1}}), kCs))},
  });
  auto engine = Load(vol);
  ASSERT_NE(engine, nullptr);
  std::vector<fq::Entry> root;
  ASSERT_TRUE(engine->List(engine->Root(), &root));
  EXPECT_EQ(ByName(root)["free.bin"].recoverability, fq::Recoverability::kUnknown);
}

TEST(NtfsEngineCraft, BitmapClaimingAHugeSizeIsReadOnlyAsFarAsTheVolumeNeeds) {
  // A damaged $Bitmap: terabytes, mostly a hole. Its first 64 bytes are the volume's bitmap.
  Bytes vol = CraftMft({
      {6, Record(6, 1, 6, 5, 1, u"$Bitmap",
                 NonResidentData(EncodeRuns({{100, 1}, {-1, std::uint64_t{1} << 40}}), std::uint64_t{1} << 50))},
      {20, Record(20, 0, 2, 5, 1, u"free.bin", NonResidentData(EncodeRuns({{8, 1}}), kCs))},
      {21, Record(21, 0, 2, 5, 1, u"taken.bin", NonResidentData(EncodeRuns({{10, 1}}), kCs))},
  });
  auto engine = Load(vol);
  ASSERT_NE(engine, nullptr);
  std::vector<fq::Entry> root;
  ASSERT_TRUE(engine->List(engine->Root(), &root));
  auto m = ByName(root);
  EXPECT_EQ(m["free.bin"].recoverability, fq::Recoverability::kIntact);
  EXPECT_EQ(m["taken.bin"].recoverability, fq::Recoverability::kOverwritten);
}

TEST(NtfsEngineCraft, BytesPastTheInitializedSizeAreZeros) {
  class Sink : public fq::ByteSink {
   public:
    bool Write(std::span<const std::byte> d) override {
      bytes.insert(bytes.end(), d.begin(), d.end());
      return true;
    }
    Bytes bytes;
  };
  struct Case {
    const char* name;
    std::uint64_t size, initialized;
  };
  const Case cases[] = {
      {"mid-cluster", 3 * kCs, kCs + 100},
      {"none", 2 * kCs, 0},
      {"all", 2 * kCs, 2 * kCs},
      {"past-size", 2 * kCs, 5 * kCs},  // a damaged initialized size: the size rules
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes attr = NonResidentData(EncodeRuns({{120, 3}}), c.size);
    PutU64(attr, 0x38, c.initialized);
    Bytes vol = CraftMft({{20, Record(20, 1, 1, 5, 1, u"f.bin", attr)}});
    auto engine = Load(vol);
    ASSERT_NE(engine, nullptr);
    std::vector<fq::Entry> root;
    ASSERT_TRUE(engine->List(engine->Root(), &root));
    Sink sink;
    ASSERT_EQ(engine->Copy(ByName(root)["f.bin"], sink, {}).status, fq::CopyStatus::kOk);
    ASSERT_EQ(sink.bytes.size(), c.size);
    const std::uint64_t live = std::min(c.size, c.initialized);
    for (std::uint64_t i = 0; i < c.size; ++i) {
      const std::byte want = i < live ? std::byte((120 + i / kCs) & 0xFF) : std::byte{0};
      if (sink.bytes[i] != want) {
        ADD_FAILURE() << "byte " << i;
        break;
      }
    }
  }
}

TEST(NtfsEngineCraft, RecordsWhoseUpdateSequenceFailsAreCountedAndSaid) {
  Bytes vol = CraftMft({
      {20, Record(20, 1, 1, 5, 1, u"good.bin", NonResidentData(EncodeRuns({{120, 1}}), kCs))},
      {21, Record(21, 1, 1, 5, 1, u"torn.bin", NonResidentData(EncodeRuns({{121, 1}}), kCs))},
  });
  // The MFT starts at cluster 4; the last two bytes of record 21's first sector no longer
  // hold its update sequence number (a write torn between sectors).
  const std::size_t tail = 4 * 4096 + 21 * 1024 + 510;
  vol[tail] = std::byte(std::to_integer<unsigned>(vol[tail]) ^ 0xFF);
  auto engine = Load(vol);
  ASSERT_NE(engine, nullptr);
  std::vector<fq::Entry> root;
  ASSERT_TRUE(engine->List(engine->Root(), &root));
  auto m = ByName(root);
  EXPECT_EQ(m.count("good.bin"), 1u);
  EXPECT_EQ(m.count("torn.bin"), 0u);
  const fq::DamageCounts d = engine->Damage();
  EXPECT_EQ(d.fileRecords.corrupt, 1u);
  EXPECT_GT(d.fileRecords.fine, 2u);
  EXPECT_EQ(fq::DamageMessage(d.fileRecords.corrupt, d.runLists.corrupt),
            "已跳过 1 个损坏的记录，文件列表可能不完整。");
  EXPECT_EQ(fq::DamageMessage(0, 0), "");
}

TEST(NtfsEngineCraft, RunListsThatDoNotFitAreNeitherJudgedNorRead) {
  class Sink : public fq::ByteSink {
   public:
    bool Write(std::span<const std::byte> d) override {
      written += d.size();
      return true;
    }
    std::size_t written = 0;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, std::uint64_t>> runs;
    std::int64_t lastVcnShift;  // added to the VCN range the runs cover
    bool fits;
  } cases[] = {
      {"sound", {{8, 2}}, 0, true},
      {"runs-short-of-range", {{8, 2}}, 1, false},
      {"runs-past-range", {{8, 2}}, -1, false},
      {"overlapping", {{8, 2}, {9, 1}}, 0, false},
      {"past-volume-end", {{8, 2}, {1 << 30, 4}}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t clusters = 0;
    for (const auto& r : c.runs) clusters += r.second;
    Bytes attr = NonResidentData(EncodeRuns(c.runs), clusters * kCs);
    PutU64(attr, 0x18, clusters - 1 + static_cast<std::uint64_t>(c.lastVcnShift));
    Bytes vol = CraftMft({{20, Record(20, 0, 2, 5, 1, u"f.bin", attr)}});
    auto engine = Load(vol);
    ASSERT_NE(engine, nullptr);
    std::vector<fq::Entry> root;
    ASSERT_TRUE(engine->List(engine->Root(), &root));
    auto m = ByName(root);
    ASSERT_TRUE(m.count("f.bin"));
    Sink sink;
    const auto status = engine->Copy(m["f.bin"], sink, {}).status;
    EXPECT_EQ(engine->Damage().runLists.corrupt, c.fits ? 0u : 1u);
    if (c.fits) {
      EXPECT_EQ(status, fq::CopyStatus::kOk);
      EXPECT_EQ(sink.written, clusters * kCs);
    } else {
      EXPECT_EQ(m["f.bin"].recoverability, fq::Recoverability::kUnknown);
      EXPECT_EQ(status, fq::CopyStatus::kBadRecord);
      EXPECT_EQ(sink.written, 0u);
    }
  }
}

}  // namespace

#include "recovery/recover.h"

namespace {

// A stream row is recovered as "file[stream]": never the file's own name, and no character a
// FAT, NTFS or Linux folder refuses, whatever the stream is called.
TEST(NtfsStreamRecoveredName, FileThenStreamInBrackets) {
  struct Case {
    const char* name;
    const char* stream;
    const char* want;
  };
  const Case cases[] = {
      {"report.txt", "", "report.txt"},
      {"report.txt:Zone.Identifier", "Zone.Identifier", "report.txt[Zone.Identifier]"},
      {"notes.txt :meta", "meta", "notes.txt[meta]"},
      {"a:q?*<>|\"\\/\x01", "q?*<>|\"\\/\x01", "a[q_________]"},
      {"odd:name:s", "s", "odd:name[s]"},  // a POSIX name with a colon keeps it (Linux takes it)
      {"mismatch", "other", "mismatch"},
  };
  for (const Case& c : cases) {
    fq::Entry e;
    e.name = c.name;
    e.stream = c.stream;
    EXPECT_EQ(fq::RecoveredFileName(e), c.want) << c.name;
  }
}

}  // namespace
