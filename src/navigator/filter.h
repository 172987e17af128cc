// Which files a user wants to see: a name pattern, a type group, a size range, a range of
// modification days and "deleted only". The window's filter row and the command line's options
// both end up here, so a file shown in one is listed by the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"

namespace fernquill {

enum class TypeGroup : std::uint8_t { kAny, kImage, kDocument, kAudio, kVideo, kArchive, kOther };

// The group of a file by its extension (case-insensitive): kOther when none fits.
TypeGroup TypeGroupOf(std::string_view name);
// "图片", "文档", "音频", "视频", "压缩包", "其他"; "" for kAny.
const char* TypeGroupText(TypeGroup g);
// The group named by text: the Chinese names above or image, document, audio, video, archive,
// other (and "" or "all" for kAny).
bool ParseTypeGroup(std::string_view text, TypeGroup* out);

// Whether name matches pattern, case-insensitively (ASCII and the Latin, Greek and Cyrillic
// letters). A pattern with * (any run) or ? (one character) must match the whole name; one
// without them matches when it occurs anywhere in the name. Characters, not bytes, are counted.
bool NameMatches(std::string_view pattern, std::string_view name);

// A size as typed: bytes, or a number with K, M, G or T (powers of 1024) after it, a B after
// the letter or alone allowed, blanks between number and unit too, the unit in either case:
// "4096", "10K", "2m", "1.5 GB", "100B". A fraction needs a unit ("1.5" is no number of bytes);
// it counts to the byte below.
bool ParseSizeText(std::string_view text, std::uint64_t* bytes);

// A day as the seconds of its start, wall-clock time read as UTC: year, month and day joined by
// one kind of separator, "-", "/" or "." ("2026-12-17", "2026/12/17", "2026.1.5"); month and
// day of one or two digits.
bool ParseDay(std::string_view text, std::int64_t* day_start);
inline constexpr std::int64_t kSecondsPerDay = 86400;

// The modification time of an entry as wall-clock time read as UTC (FAT stores that; NTFS
// times are turned into local time), for comparing with days; false when unknown.
bool ModifiedWallClock(const Entry& e, std::int64_t* seconds);

struct RowFilter {
  std::string name;  // NameMatches pattern; empty: any
  TypeGroup type = TypeGroup::kAny;
  std::optional<std::uint64_t> min_size, max_size;  // bytes, inclusive
  std::optional<std::int64_t> since, until;         // ParseDay starts; until takes its whole day
  bool deleted_only = false;

  // A range whose start lies after its end, which would match nothing: a window flags it.
  bool SizesReversed() const { return min_size && max_size && *min_size > *max_size; }
  bool DaysReversed() const { return since && until && *since > *until; }

  bool empty() const {
    return name.empty() && type == TypeGroup::kAny && !min_size && !max_size && !since && !until && !deleted_only;
  }
  // Files only: a directory never matches a filter that is not empty.
  bool Matches(const Entry& e, std::string_view shown_name) const;
};

}  // namespace fernquill
