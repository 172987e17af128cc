// Times as the volumes store them, turned into moments: NTFS FILETIMEs and FAT date and time
// words to Unix seconds, and the local zone's offset from UTC. The texts shown for them are the
// navigator's (navigator/time_texts.h).
#pragma once

#include <cstdint>

namespace fernquill {

// Seconds local time is ahead of UTC at the moment unix_seconds (the system's time zone, its
// rules for that date); false when the system cannot tell.
bool LocalUtcOffset(std::int64_t unix_seconds, long* offset);

// FILETIME to Unix seconds (may be negative); false for 0 (never set) and when out of range.
bool FileTimeToUnix(std::uint64_t filetime, std::int64_t* seconds);

// The proleptic Gregorian calendar, for every reader of dates: whether y-m-d is a real day, the
// days from 1970-01-01 to it, and seconds since 1970 (of whichever zone) back to the calendar.
bool IsCivilDate(std::int64_t year, int month, int day);
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);
struct CivilTime {
  std::int64_t year;
  int month, day, hour, minute, second;
};
CivilTime CivilFromUnix(std::int64_t seconds);

// A FAT date and time as Unix seconds, the local time read as UTC; INT64_MIN when the words
// name no real moment (month 0, day 0, hour 24, ...).
std::int64_t FatTimeToUnix(std::uint16_t date, std::uint16_t time);

}  // namespace fernquill
