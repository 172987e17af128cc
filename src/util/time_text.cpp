#include "util/time_text.h"

#include <cstdio>
#include <ctime>

namespace fernquill {

std::string FormatTimeText(int year, int month, int day, int hour, int minute, int second) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d年%02d月%02d日 %02d:%02d:%02d", year, month, day, hour,
                minute, second);
  return buf;
}

std::string FormatDateText(int year, int month, int day) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d年%02d月%02d日", year, month, day);
  return buf;
}

bool FileTimeToUnix(std::uint64_t filetime, std::int64_t* seconds) {
  // Windows refuses FILETIMEs with the top bit set; so do we.
  if (filetime > 0x7FFFFFFFFFFFFFFFull) return false;
  constexpr std::int64_t kEpochDelta = 11644473600LL;  // 1601-01-01 to 1970-01-01, seconds
  *seconds = static_cast<std::int64_t>(filetime / 10000000ull) - kEpochDelta;
  return true;
}

std::string FileTimeToLocalText(std::uint64_t filetime) {
  std::int64_t secs = 0;
  if (!FileTimeToUnix(filetime, &secs)) return {};
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return {};
  int year = tm.tm_year + 1900;
  if (year < 1601 || year > 30827) return {};
  return FormatTimeText(year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace fernquill
