#include "util/times.h"

#include <climits>

#include "util/platform/system_text.h"

namespace fernquill {

bool FileTimeToUnix(std::uint64_t filetime, std::int64_t* seconds) {
  // Windows refuses FILETIMEs with the top bit set; so do we. 0 is the time never set (the
  // MFT's own records carry it): no moment, in any time zone.
  if (filetime == 0 || filetime > 0x7FFFFFFFFFFFFFFFull) return false;
  constexpr std::int64_t kEpochDelta = 11644473600LL;  // 1601-01-01 to 1970-01-01, seconds
  *seconds = static_cast<std::int64_t>(filetime / 10000000ull) - kEpochDelta;
  return true;
}

bool LocalUtcOffset(std::int64_t unix_seconds, long* offset) { return platform::UtcOffsetAt(unix_seconds, offset); }

std::int64_t FatTimeToUnix(std::uint16_t date, std::uint16_t time) {
  const int y = ((date >> 9) & 0x7F) + 1980;
  const int m = (date >> 5) & 0x0F;
  const int d = date & 0x1F;
  const int hh = (time >> 11) & 0x1F, mm = (time >> 5) & 0x3F, ss = (time & 0x1F) * 2;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1] || hh > 23 || mm > 59 || ss > 59) return INT64_MIN;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && d == 29 && !leap) return INT64_MIN;
  // Days from 1970-01-01 to the date (proleptic Gregorian).
  const int yy = m <= 2 ? y - 1 : y;
  const int era = yy / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  return days * 86400 + hh * 3600 + mm * 60 + ss;
}

}  // namespace fernquill
