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

bool IsCivilDate(std::int64_t year, int month, int day) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

// Years counted from March, in 400-year eras of 146097 days.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  const std::int64_t yy = month <= 2 ? year - 1 : year;
  const std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  const std::int64_t yoe = yy - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilTime CivilFromUnix(std::int64_t t) {
  std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  const std::int64_t sod = t - days * 86400;
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilTime c {};
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  c.hour = static_cast<int>(sod / 3600);
  c.minute = static_cast<int>(sod / 60 % 60);
  c.second = static_cast<int>(sod % 60);
  return c;
}

std::int64_t FatTimeToUnix(std::uint16_t date, std::uint16_t time) {
  const int y = ((date >> 9) & 0x7F) + 1980;
  const int m = (date >> 5) & 0x0F;
  const int d = date & 0x1F;
  const int hh = (time >> 11) & 0x1F, mm = (time >> 5) & 0x3F, ss = (time & 0x1F) * 2;
  if (!IsCivilDate(y, m, d) || hh > 23 || mm > 59 || ss > 59) return INT64_MIN;
  return DaysFromCivil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss;
}

}  // namespace fernquill
