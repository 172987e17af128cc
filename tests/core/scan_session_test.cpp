// One volume through a scan session, as every window and the command line drive it: the phases
// in their order with what each engine says of them, the survey's folder at the root once the
// passes have run, stop, passes that outlive the volume shown, and the messages of a directory
// that cannot be opened.
#include <gtest/gtest.h>

#include <cerrno>

#include <atomic>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/test_support.h"
#include "navigator/messages.h"
#include "navigator/scan_session.h"

namespace fq = fernquill;
using fq::ScanError;
using fq::ScanPhase;
using fqtest::Fixture;

namespace {

struct Seen {
  std::vector<std::pair<ScanPhase, bool>> started;  // phase, long_running
  std::vector<ScanPhase> progress;                  // the phase of each report, runs collapsed
};

fq::SessionControl Recording(Seen* seen) {
  fq::SessionControl ctl;
  ctl.phase_started = [seen](ScanPhase p, bool long_running) { seen->started.emplace_back(p, long_running); };
  ctl.progress = [seen](ScanPhase p, std::uint64_t, std::uint64_t) {
    if (seen->progress.empty() || seen->progress.back() != p) seen->progress.push_back(p);
  };
  return ctl;
}

bool RootHasOrphanFolder(const fq::ScanSession& s) {
  for (const fq::ListedEntry& d : s.navigator().Current().dirs)
    if (d.entry.ref.id == fq::kOrphanFolderId) return true;
  return false;
}

#define REQUIRE_FIXTURE(name)                                                        \
  if (!std::filesystem::exists(Fixture(name))) GTEST_SKIP() << name << " not built"; \
  static_assert(true)

// Each kind of volume through Scan and RunPasses: which phases start, which are long, and what
// the root shows afterwards. The callers never ask the kind: these answers are all they go by.
TEST(ScanSession, PhasesFollowWhatTheEngineDoes) {
  struct Case {
    const char* image;
    bool long_load;
    bool survey;
    bool orphans_after;  // the root shows the orphan folder once the passes have run
  };
  const Case cases[] = {
      {"fatcases16.img", false, true, true},
      {"fatcases32.img", false, true, true},
      {"ntfs.img", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    if (!std::filesystem::exists(Fixture(c.image))) continue;
    fq::ScanSession s;
    Seen seen;
    const fq::SessionControl ctl = Recording(&seen);
    ASSERT_EQ(s.Scan(Fixture(c.image), ctl), ScanError::kOk);
    ASSERT_TRUE(s.loaded());
    EXPECT_EQ(s.abilities().long_load, c.long_load);
    ASSERT_EQ(seen.started.size(), 1u);
    EXPECT_EQ(seen.started[0], std::make_pair(ScanPhase::kLoad, c.long_load));
    EXPECT_FALSE(RootHasOrphanFolder(s)) << "nothing searched free space yet";
    EXPECT_EQ(s.Pending().empty(), !c.survey);

    EXPECT_EQ(s.RunPasses(ctl), ScanError::kOk);
    if (c.survey) {
      ASSERT_EQ(seen.started.size(), 2u);
      EXPECT_EQ(seen.started[1], std::make_pair(ScanPhase::kSurvey, true));
    }
    EXPECT_TRUE(s.Pending().empty()) << "a pass runs once";
    EXPECT_EQ(RootHasOrphanFolder(s), c.orphans_after);
    for (std::size_t i = 1; i < seen.progress.size(); ++i)
      EXPECT_LT(static_cast<int>(seen.progress[i - 1]), static_cast<int>(seen.progress[i])) << "phases in order";
  }
}

// The command line lists without the search of free space unless it walks the whole tree.
TEST(ScanSession, OrphanSearchCanBeLeftOut) {
  REQUIRE_FIXTURE("fatcases16.img");
  fq::ScanSession s;
  ASSERT_EQ(s.Scan(Fixture("fatcases16.img"), {}), ScanError::kOk);
  s.SetOrphanSearch(false);
  ASSERT_EQ(s.RunPasses({}), ScanError::kOk);
  EXPECT_FALSE(RootHasOrphanFolder(s));
  EXPECT_TRUE(s.Pending().empty());
}

// A stopped pass keeps nothing and can run again; passes made for a volume no longer shown
// are known as such, so a window does not show what they learnt over another volume.
TEST(ScanSession, StoppedPassesRunAgainAndOutlivedOnesAreKnown) {
  REQUIRE_FIXTURE("fatcases32.img");
  fq::ScanSession s;
  ASSERT_EQ(s.Scan(Fixture("fatcases32.img"), {}), ScanError::kOk);
  const fq::PendingPasses passes = s.Pending();
  ASSERT_FALSE(passes.empty());
  EXPECT_TRUE(s.Owns(passes));
  std::atomic<bool> stop{true};
  fq::SessionControl ctl;
  ctl.stop = &stop;
  EXPECT_EQ(passes.Run(ctl), ScanError::kStopped);
  EXPECT_FALSE(s.Pending().empty());
  EXPECT_FALSE(RootHasOrphanFolder(s));

  ASSERT_EQ(s.Scan(Fixture("fatcases32.img"), {}), ScanError::kOk);  // the same image, opened anew
  EXPECT_FALSE(s.Owns(passes));
  EXPECT_EQ(passes.Run({}), ScanError::kOk) << "the old engine is kept alive by its passes";
  EXPECT_FALSE(s.Pending().empty()) << "the new volume has not had them";
  s.Close();
  EXPECT_FALSE(s.Owns(passes));
  EXPECT_TRUE(s.Pending().empty());
  EXPECT_EQ(s.RunPasses({}), ScanError::kOk);
}

// Failures name their step, and nothing is kept of the volume before.
TEST(ScanSession, FailedOpensForgetTheVolumeBefore) {
  REQUIRE_FIXTURE("fatcases16.img");
  fq::ScanSession s;
  ASSERT_EQ(s.Scan(Fixture("fatcases16.img"), {}), ScanError::kOk);
  EXPECT_EQ(s.open_errno(), 0);
  Seen seen;
  EXPECT_EQ(s.Scan(fq::VolumeSource("/nonexistent/volume.img"), Recording(&seen)), ScanError::kUnknownFormat);
  // Why it did not open, for a window that tells a missing drive from an unknown format.
  EXPECT_EQ(s.open_errno(), ENOENT);
  EXPECT_TRUE(seen.started.empty()) << "no load for a volume that did not open";
  EXPECT_FALSE(s.loaded());
  EXPECT_TRUE(s.navigator().Current().dirs.empty());
  EXPECT_TRUE(s.Pending().empty());
  EXPECT_EQ(s.Scan(fq::VolumeSource(""), {}), ScanError::kNoDrive);
  EXPECT_EQ(s.abilities().long_load, false);
  EXPECT_TRUE(s.Notices().empty());
  EXPECT_EQ(s.UnreadableNotice(), "");
}

TEST(ScanSession, DirectoryErrorsByWhatFailed) {
  EXPECT_STREQ(fq::OpenDirErrorText(fq::ListProblem::kRecord), fq::kMftRecordErrorText);
  EXPECT_STREQ(fq::OpenDirErrorText(fq::ListProblem::kTable), fq::kReadDiskErrorText);
  EXPECT_STREQ(fq::OpenDirErrorText(fq::ListProblem::kDirectory), fq::kReadDirErrorText);
  EXPECT_STREQ(fq::OpenDirErrorText(fq::ListProblem::kNone), fq::kReadDirErrorText);
}

}  // namespace
