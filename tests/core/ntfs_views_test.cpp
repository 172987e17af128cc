// Directory views over a small model, and the listing's fast time texts against the library's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "core/ntfs_craft.h"
#include "ntfs/mft_scan.h"
#include "ntfs/views.h"
#include "util/time_text.h"

namespace fq = fernquill;
using namespace fqtest;

namespace {

TEST(NtfsViews, LocalTimeTextsMatchTheLibraryAcrossZones) {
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
    auto fast = fq::LocalTimeTexts(times);
    for (std::size_t i = 0; i < times.size(); ++i) {
      std::string slow = times[i] == fq::kNoFileTime ? "" : fq::FileTimeToLocalText(times[i]);
      ASSERT_EQ(fast[i], slow) << zone << " filetime " << times[i];
    }
  }
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(NtfsViews, ListingLookUpsAndTrimmedNames) {
  fq::_tagNtfsBoot boot;
  boot.totalClusters = 1000;
  fq::CMftModel m;
  auto add = [&](std::uint32_t no, std::uint16_t flags, std::uint32_t parent, std::u16string name,
                 std::uint64_t created = kSomeTime) {
    Bytes rec = RecordBuilder(no, flags)
                    .Add(ResidentAttr(0x10, StdInfoValue(created, created, created)))
                    .Add(ResidentAttr(0x30, FileNameValue(parent, name, 1)))
                    .Finish();
    ASSERT_TRUE(fq::AddMftRecord(rec, boot, &m));
  };
  add(5, 3, 5, u".");
  add(30, 1, 5, u" notes.txt  ");
  add(31, 2, 5, u"old");   // deleted directory
  add(32, 3, 5, u"old");   // live directory of the same name
  add(33, 0, 31, u"gone.txt", kSomeTime);
  add(34, 0, 31, u"gone.txt", kSomeTime);  // same name, state and time: the first wins
  add(35, 1, 5, u"old");   // a file named like the directories
  m.BuildParentIndex();

  fq::CNtfsView v(&m);
  v.ShowNtfsRoot();
  const auto& root = v.Current();
  ASSERT_EQ(root.dirs.size(), 2u);
  EXPECT_FALSE(root.dirs[0].go_up);
  EXPECT_TRUE(root.dirs[0].deleted);
  EXPECT_FALSE(root.dirs[1].deleted);
  ASSERT_EQ(root.files.size(), 2u);
  EXPECT_EQ(root.files[0].name, "notes.txt");
  EXPECT_EQ(root.files[1].name, "old");
  EXPECT_EQ(v.m_arrMftView.size(), 4u);  // the root's own entry is left out

  std::uint32_t no = 0;
  EXPECT_TRUE(v.FindMftRecordNo("old", true, &no));
  EXPECT_EQ(no, 31u);
  EXPECT_TRUE(v.FindMftRecordNo("old", false, &no));
  EXPECT_EQ(no, 32u);  // the live directory comes before the file of that name
  EXPECT_FALSE(v.FindMftRecordNo("missing", false, &no));
  const fq::_tagMFTDir* e = nullptr;
  EXPECT_TRUE(v.FindMftViewEntry("notes.txt", false, root.files[0].created, &e));
  EXPECT_EQ(e->recordNo, 30u);
  EXPECT_FALSE(v.FindMftViewEntry("notes.txt", true, root.files[0].created, &e));

  v.m_dqNtfsPath.push_back(31);
  v.ShowNtfsDirectory(31);
  const auto& sub = v.Current();
  ASSERT_EQ(sub.dirs.size(), 1u);
  EXPECT_TRUE(sub.dirs[0].go_up);
  EXPECT_EQ(sub.dirs[0].name, "返回上级目录");
  ASSERT_EQ(sub.files.size(), 2u);
  EXPECT_TRUE(v.FindMftViewEntry("gone.txt", true, sub.files[1].created, &e));
  EXPECT_EQ(e->recordNo, 33u);
  EXPECT_EQ(sub.files[0].record, 4u);  // the model index
  EXPECT_EQ(sub.files[0].id, 33u);

  v.ShowNtfsDirectory(35);  // a directory without children: only the go-up item
  EXPECT_EQ(v.Current().dirs.size(), 1u);
  EXPECT_TRUE(v.Current().files.empty());

  // Deleted files only: every directory stays (live or not), live files go; and back.
  for (const bool only : {true, false}) {
    v.SetDeletedFilesOnly(only);
    v.ShowNtfsDirectory(5);
    std::vector<std::uint32_t> shown;
    for (const auto& d : v.Current().dirs) shown.push_back(static_cast<std::uint32_t>(d.id));
    for (const auto& f : v.Current().files) shown.push_back(static_cast<std::uint32_t>(f.id));
    const std::vector<std::uint32_t> want = only ? std::vector<std::uint32_t>{31, 32}
                                                 : std::vector<std::uint32_t>{31, 32, 30, 35};
    EXPECT_EQ(shown, want) << only;
    v.ShowNtfsDirectory(31);
    EXPECT_EQ(v.Current().files.size(), 2u) << only;  // both deleted
  }
}

}  // namespace
