// The time texts shown in every listing: "2024年03月05日 14:07:09", and the date-only form.
#pragma once

#include <cstdint>
#include <string>

namespace fernquill {

std::string FormatTimeText(int year, int month, int day, int hour, int minute, int second);
std::string FormatDateText(int year, int month, int day);

// An NTFS FILETIME (100 ns units since 1601-01-01 UTC) as a local-time text; empty when it
// cannot be converted (out of range for the calendar).
std::string FileTimeToLocalText(std::uint64_t filetime);

// FILETIME to Unix seconds (may be negative); false when out of range.
bool FileTimeToUnix(std::uint64_t filetime, std::int64_t* seconds);

}  // namespace fernquill
