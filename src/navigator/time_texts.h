// Every time text of the program is made here: "2024年03月05日 14:07:09" and the date-only form,
// from NTFS FILETIMEs (local time) and from FAT date and time words (as stored, no zone).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace fernquill {

std::string FormatTimeText(int year, int month, int day, int hour, int minute, int second);
std::string FormatDateText(int year, int month, int day);

// An NTFS FILETIME (100 ns units since 1601-01-01 UTC) as a local-time text; empty for 0 (a
// time never set) and when it cannot be converted (out of range for the calendar).
std::string FileTimeToLocalText(std::uint64_t filetime);

// Time texts from FAT date and time words; hundredths adds its whole seconds.
std::string FatTimeText(std::uint16_t date, std::uint16_t time, std::uint8_t hundredths);
std::string FatDateText(std::uint16_t date);

// A time column's text, kept inline: a listing has three per entry and hundreds of thousands
// of entries, and the texts ("2024年03月05日 14:07:09", 26 bytes) are past what std::string
// keeps without a heap block. Longer texts are cut at a character boundary.
class TimeText {
 public:
  TimeText() = default;
  TimeText(std::string_view s) { assign(s); }  // NOLINT: a text converts implicitly
  TimeText(const std::string& s) { assign(s); }  // NOLINT
  TimeText(const char* s) { assign(s); }         // NOLINT
  TimeText& operator=(std::string_view s) { return assign(s); }
  TimeText& operator=(const std::string& s) { return assign(s); }
  TimeText& operator=(const char* s) { return assign(s); }

  std::string_view view() const { return {buf_, len_}; }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  const char* data() const { return buf_; }
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  friend bool operator==(const TimeText& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const TimeText& t) { return os << t.view(); }

 private:
  TimeText& assign(std::string_view s) {
    std::size_t n = std::min(s.size(), sizeof buf_);
    if (n < s.size()) {
      while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;  // keep UTF-8 whole
    }
    std::memcpy(buf_, s.data(), n);
    len_ = static_cast<std::uint8_t>(n);
    return *this;
  }
  char buf_[31] = {};
  std::uint8_t len_ = 0;
};

// Local-time texts of many FILETIMEs at once, as FileTimeToLocalText makes them (empty for
// times it cannot convert), at a fraction of its cost. One per listing, so that a change of
// time zone shows at the next one.
class LocalTimeFormatter {
 public:
  TimeText Text(std::uint64_t filetime);

 private:
  struct Slot {
    std::int64_t hour = 0;
    long offset = 0;
    bool valid = false;
  };
  std::array<Slot, 64> slots_ {};
  // The last text made and its local day: most entries of a listing share their day with the
  // one before, and only the time of day then needs writing.
  std::int64_t last_day_ = INT64_MIN;
  std::array<char, 26> last_ {};
};

}  // namespace fernquill
