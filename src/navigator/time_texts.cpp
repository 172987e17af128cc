#include "navigator/time_texts.h"

#include <cstdio>
#include <climits>
#include <cstring>

#include "util/times.h"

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

std::string FileTimeToLocalText(std::uint64_t filetime) {
  std::int64_t secs = 0;
  if (!FileTimeToUnix(filetime, &secs)) return {};
  long offset = 0;
  if (!LocalUtcOffset(secs, &offset)) return {};
  const CivilTime c = CivilFromUnix(secs + offset);
  if (c.year < 1601 || c.year > 30827) return {};
  return FormatTimeText(static_cast<int>(c.year), c.month, c.day, c.hour, c.minute, c.second);
}

// The texts of FormatTimeText/FormatDateText, written out by hand: a listing makes three per
// entry, and every field of a FAT date or time fits its digits (years 1980-2107, the other
// fields below 100), so no formatting machinery is needed.
namespace {

void Digits(std::string& out, int v, int width) {
  char buf[4];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

void DatePart(std::string& out, std::uint16_t date) {
  Digits(out, ((date >> 9) & 0x7F) + 1980, 4);
  out += "年";
  Digits(out, (date >> 5) & 0x0F, 2);
  out += "月";
  Digits(out, date & 0x1F, 2);
  out += "日";
}

}  // namespace

std::string FatTimeText(std::uint16_t date, std::uint16_t time, std::uint8_t hundredths) {
  std::string out;
  out.reserve(32);
  DatePart(out, date);
  out += ' ';
  Digits(out, (time >> 11) & 0x1F, 2);
  out += ':';
  Digits(out, (time >> 5) & 0x3F, 2);
  out += ':';
  Digits(out, (time & 0x1F) * 2 + hundredths / 100, 2);
  return out;
}

std::string FatDateText(std::uint16_t date) {
  std::string out;
  out.reserve(20);
  DatePart(out, date);
  return out;
}



namespace {

bool UtcOffset(std::int64_t secs, long* off) { return LocalUtcOffset(secs, off); }

std::string SlowText(std::int64_t local) {
  const CivilTime c = CivilFromUnix(local);
  return FormatTimeText(static_cast<int>(c.year), c.month, c.day, c.hour, c.minute, c.second);
}

// Seconds of local time since 1970 to the text.
TimeText FormatLocal(std::int64_t local) {
  const CivilTime c = CivilFromUnix(local);
  const std::int64_t year = c.year;
  if (year < 1601 || year > 9999) return year <= 30827 && year >= 1601 ? TimeText(SlowText(local)) : TimeText();
  // "%04d年%02d月%02d日 %02d:%02d:%02d", written digit by digit (printf is most of a listing).
  char out[] = "0000年00月00日 00:00:00";
  auto put = [&out](std::size_t at, int v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
  };
  put(0, static_cast<int>(year), 4);
  put(7, c.month, 2);
  put(12, c.day, 2);
  put(18, c.hour, 2);
  put(21, c.minute, 2);
  put(24, c.second, 2);
  return TimeText(std::string_view(out, sizeof out - 1));
}

}  // namespace

// The C library's conversion costs a lock and a time-zone check per call, which a
// 10,000-file directory feels three times over; so the offset from UTC is looked up once per
// hour of UTC time and reused when the hour's first and last second agree on it (a zone
// changes its offset at most once an hour).
TimeText LocalTimeFormatter::Text(std::uint64_t ft) {
  std::int64_t secs = 0;
  if (!FileTimeToUnix(ft, &secs)) return {};
  const std::int64_t hour = secs >= 0 ? secs / 3600 : -((-secs + 3599) / 3600);
  Slot& slot = slots_[static_cast<std::size_t>(hour) % slots_.size()];
  if (!slot.valid || slot.hour != hour) {
    slot.valid = false;
    slot.hour = hour;
    long a = 0, b = 0;
    if (!UtcOffset(hour * 3600, &a) || !UtcOffset(hour * 3600 + 3599, &b) || a != b) return FileTimeToLocalText(ft);
    slot.offset = a;
    slot.valid = true;
  }
  const std::int64_t local = secs + slot.offset;
  const std::int64_t day = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  if (day != last_day_) {
    TimeText t = FormatLocal(local);
    if (t.size() != last_.size()) {
      last_day_ = INT64_MIN;
      return t;
    }
    std::memcpy(last_.data(), t.data(), last_.size());
    last_day_ = day;
    return t;
  }
  // "…日 hh:mm:ss": the date part as before, the time of day written anew.
  int sod = static_cast<int>(local - day * 86400);
  char* out = last_.data();
  const int hms[3] = {sod / 3600, sod / 60 % 60, sod % 60};
  for (int i = 0; i < 3; ++i) {
    out[18 + 3 * i] = static_cast<char>('0' + hms[i] / 10);
    out[19 + 3 * i] = static_cast<char>('0' + hms[i] % 10);
  }
  return TimeText(std::string_view(last_.data(), last_.size()));
}

}  // namespace fernquill
