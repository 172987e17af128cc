// What the window shows of a small NTFS volume (rows, go-up item, look-ups, deleted-only
// listings), and the listing's fast time texts against the library's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "core/ntfs_craft.h"
#include "navigator/navigator.h"
#include "ntfs/file_record.h"
#include "recovery/recover.h"
#include "support/test_volumes.h"
#include "navigator/time_texts.h"


#ifdef _WIN32
// The Windows C runtime names these differently. There the zone comes from the system, which
// TZ does not change: only the "UTC" round runs, in the system's own zone.
static int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
static int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif

namespace fq = fernquill;
using namespace fqtest;

namespace {

TEST(Listing, LocalTimeTextsMatchTheLibraryAcrossZones) {
  const char* zones[] = {"UTC", "Asia/Shanghai", "Europe/Berlin", "America/New_York",
                         "Australia/Lord_Howe", "America/St_Johns"};
  // FILETIMEs around DST changes and at random, plus the edges of what converts.
  std::vector<std::uint64_t> times;
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ull, kSec = 10000000ull;
  for (std::int64_t base : {1711846800LL /*2024-03-31 01:00Z*/, 1730595600LL /*2024-11-03 01:00Z*/,
                            1712415600LL /*2024-04-06 15:00Z*/, 1696089600LL, 0LL}) {
    for (std::int64_t d = -7200; d <= 7200; d += 599)
      times.push_back(kUnixEpoch + static_cast<std::uint64_t>(base + d) * kSec);
  }
  std::uint64_t x = 12345;
  for (int i = 0; i < 2000; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    times.push_back(x % 0x0300000000000000ull);  // up to about the year 7000
  }
  times.push_back(0);
  times.push_back(fq::kNoFileTime);
  times.push_back(0x8000000000000000ull);
  times.push_back(0x7FFFFFFFFFFFFFFFull);

  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  for (const char* zone : zones) {
    if (std::string(zone) != "UTC" && !std::filesystem::exists(std::string("/usr/share/zoneinfo/") + zone)) continue;
    setenv("TZ", zone, 1);
    tzset();
    fq::LocalTimeFormatter fast;
    for (std::size_t i = 0; i < times.size(); ++i) {
      std::string slow = times[i] == fq::kNoFileTime ? "" : fq::FileTimeToLocalText(times[i]);
      ASSERT_EQ(fast.Text(times[i]).view(), slow) << zone << " filetime " << times[i];
    }
  }
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Navigator, ListingLookUpsAndTrimmedNames) {
  auto rec = [](std::uint32_t no, std::uint16_t flags, std::uint32_t parent, std::u16string name) {
    return std::pair<std::uint32_t, Bytes>(no, RecordBuilder(no, flags)
                                                   .Add(ResidentAttr(0x10, StdInfoValue(kSomeTime, kSomeTime, kSomeTime)))
                                                   .Add(ResidentAttr(0x30, FileNameValue(parent, name, 1)))
                                                   .Finish());
  };
  const Bytes vol = CraftMft({
      rec(30, 1, 5, u" notes.txt  "),
      rec(31, 2, 5, u"old"),  // deleted directory
      rec(32, 3, 5, u"old"),  // live directory of the same name
      rec(33, 0, 31, u"gone.txt"),
      rec(34, 0, 31, u"gone.txt"),  // same name, state and time: the first wins
      rec(35, 1, 5, u"old"),  // a file named like the directories
  });
  fq::Navigator v;
  ASSERT_EQ(v.Adopt(fq::MakeEngine(fq::VolumeSource::Shared(std::make_shared<fq::MemoryVolume>(vol), "crafted"),
                                   "NTFS", std::span<const std::byte, 512>(vol.data(), 512))),
            fq::ScanError::kOk);
  const fq::Listing root = v.Current();
  ASSERT_EQ(root.dirs.size(), 2u);
  EXPECT_FALSE(root.dirs[0].go_up);
  EXPECT_TRUE(root.dirs[0].deleted);
  EXPECT_FALSE(root.dirs[1].deleted);
  ASSERT_EQ(root.files.size(), 3u);
  EXPECT_EQ(root.files[0].name, "$MFT");
  EXPECT_EQ(root.files[1].name, "notes.txt");  // file names are shown trimmed
  EXPECT_EQ(root.files[1].entry.name, " notes.txt  ");
  EXPECT_EQ(root.files[2].name, "old");
  EXPECT_EQ(v.m_arrMftView.size(), 5u);  // the root's own entry is left out
  EXPECT_EQ(v.m_dqNtfsPath, std::deque<std::uint32_t>{5});

  // The deleted directory, then the live one of the same name, each by its record.
  EXPECT_EQ(root.dirs[0].entry.ref.id, 31u);
  EXPECT_EQ(root.dirs[1].entry.ref.id, 32u);
  EXPECT_EQ(root.files[1].entry.ref.id, 30u);

  ASSERT_TRUE(v.OpenDir(0));  // the deleted "old"
  EXPECT_EQ(v.m_dqNtfsPath, (std::deque<std::uint32_t>{5, 31}));
  EXPECT_EQ(v.CurrentPath(), "old");
  const fq::Listing sub = v.Current();
  ASSERT_EQ(sub.dirs.size(), 1u);
  EXPECT_TRUE(sub.dirs[0].go_up);
  EXPECT_EQ(sub.dirs[0].name, "返回上级目录");
  ASSERT_EQ(sub.files.size(), 2u);
  EXPECT_EQ(sub.files[0].entry.ref.id, 33u);
  EXPECT_EQ(sub.files[0].entry.parent.id, 31u);
  EXPECT_EQ(v.m_arrMftView.size(), 2u);

  ASSERT_TRUE(v.OpenDir(0));  // up
  EXPECT_EQ(v.CurrentPath(), "");
  EXPECT_FALSE(v.GoUp());  // nothing above the root

  // By record number, as a window holding record numbers goes.
  ASSERT_TRUE(v.ShowNtfsDirectory(32));
  EXPECT_EQ(v.m_dqNtfsPath, (std::deque<std::uint32_t>{5, 32}));
  EXPECT_EQ(v.CurrentPath(), "old");
  EXPECT_EQ(v.Current().files.size(), 0u);
  ASSERT_TRUE(v.ShowNtfsRoot());
  EXPECT_EQ(v.m_dqNtfsPath, std::deque<std::uint32_t>{5});
  EXPECT_EQ(v.Current().files.size(), 3u);

  // A directory without children: only the go-up item.
  const fq::Engine& engine = *v.engine();
  std::vector<fq::Entry> none;
  fq::Entry file35;
  file35.ref.id = 35;
  EXPECT_TRUE(engine.List(file35, &none));
  EXPECT_TRUE(none.empty());
  const fq::Listing empty = fq::MakeListing(none, false);
  EXPECT_EQ(empty.dirs.size(), 1u);
  EXPECT_TRUE(empty.files.empty());

  // Deleted files only: every directory stays (live or not), live files go.
  for (const bool only : {true, false}) {
    fq::ListOptions opt;
    opt.deleted_files_only = only;
    std::vector<fq::Entry> got;
    EXPECT_TRUE(engine.List(engine.Root(), &got, opt));
    std::vector<std::uint64_t> shown;
    for (const auto& x : got) shown.push_back(x.ref.id);
    const std::vector<std::uint64_t> want = only ? std::vector<std::uint64_t>{31, 32}
                                                 : std::vector<std::uint64_t>{0, 30, 31, 32, 35};
    EXPECT_EQ(shown, want) << only;
  }
}

// What the volume keeps no name for is named here, from the number the engine hands out; the
// rows carry that name in their entries, so that a recovery writes the file under it.
TEST(Listing, NamesWhatTheVolumeKeepsNoNameFor) {
  struct Case {
    fq::NameSource source;
    std::uint32_t number;
    const char* name;  // as the engine hands it out
    const char* stream;
    bool directory;
    const char* shown;
    const char* recovered;  // "" for directories
  };
  const Case cases[] = {
      {fq::NameSource::kStored, 0, " a.txt ", "", false, "a.txt", "a.txt"},
      {fq::NameSource::kStored, 0, "DOCS    ", "", true, "DOCS    ", ""},
      {fq::NameSource::kOrphanFolder, 0, "", "", true, "孤立文件", ""},
      {fq::NameSource::kRecordNumber, 4711, "", "", false, "无名文件-4711", "无名文件-4711"},
      {fq::NameSource::kRecordNumber, 4711, ":meta", "meta", false, "无名文件-4711:meta", "无名文件-4711[meta]"},
      {fq::NameSource::kRecordNumber, 90, "", "", true, "无名文件-90", ""},
      {fq::NameSource::kFirstCluster, 12, "", "", true, "文件夹_12", ""},
  };
  std::vector<fq::Entry> entries;
  for (const Case& c : cases) {
    fq::Entry e;
    e.name_source = c.source;
    e.name_number = c.number;
    e.name = c.name;
    e.stream = c.stream;
    e.directory = c.directory;
    EXPECT_EQ(fq::DisplayName(e), c.shown) << c.shown;
    entries.push_back(e);
  }
  const fq::Listing l = fq::MakeListing(entries, true);
  for (std::size_t i = 0; i < l.order.size(); ++i) {
    const fq::ListedEntry& row = l.InOrder(i);
    const Case& c = cases[i];
    EXPECT_EQ(row.name, c.shown);
    EXPECT_EQ(row.entry.name_source, fq::NameSource::kStored) << c.shown;
    EXPECT_EQ(fq::DisplayName(row.entry), c.shown);  // named once, not twice
    if (!c.directory) {
      EXPECT_EQ(fq::RecoveredFileName(row.entry), c.recovered);
    }
  }
}

// Another volume, or a failed open, forgets what was shown.
TEST(Navigator, BeginForgetsTheVolumeShown) {
  const Bytes vol = CraftMft({});
  fq::Navigator v;
  ASSERT_EQ(v.Adopt(fq::MakeEngine(fq::VolumeSource::Shared(std::make_shared<fq::MemoryVolume>(vol), "crafted"),
                                   "NTFS", std::span<const std::byte, 512>(vol.data(), 512))),
            fq::ScanError::kOk);
  EXPECT_FALSE(v.Current().files.empty());
  EXPECT_EQ(v.Begin("/nonexistent/volume.img"), fq::ScanError::kUnknownFormat);
  EXPECT_FALSE(v.loaded());
  EXPECT_TRUE(v.Current().files.empty());
  EXPECT_TRUE(v.Current().dirs.empty());
  EXPECT_EQ(v.Begin(""), fq::ScanError::kNoDrive);
}

}  // namespace
