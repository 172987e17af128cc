// NTFS times as the listing shows them: the time 0, which the MFT's own records carry, is no
// moment at all and shows as an empty text whatever the time zone, while 1601's first real
// second still converts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "engine/engine.h"
#include "navigator/time_texts.h"
#include "util/times.h"

namespace fq = fernquill;

namespace {

class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(NtfsTimes, ZeroFileTimeIsEmptyInEveryZone) {
  for (const char* tz : {"UTC0", "CST-8", "EST5EDT,M3.2.0,M11.1.0", "<+14>-14", "<-12>12"}) {
    SCOPED_TRACE(tz);
    ZoneGuard zone(tz);
    EXPECT_EQ(fq::FileTimeToLocalText(0), "");
    fq::LocalTimeFormatter fast;
    EXPECT_TRUE(fast.Text(0).empty());
    std::int64_t secs = 0;
    EXPECT_FALSE(fq::FileTimeToUnix(0, &secs));
    fq::Entry e;
    e.modified = 0;
    EXPECT_FALSE(fq::EntryModifiedUnix(e, &secs));
  }
  // A day into 1601 is a real time: east of UTC it shows, at 1601-01-01 or -02.
  ZoneGuard zone("CST-8");
  EXPECT_EQ(fq::FileTimeToLocalText(864000000000ull), "1601年01月02日 08:00:00");
}

}  // namespace
