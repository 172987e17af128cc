// The image file directories of TIFF, shared by TIFF and its camera raws and by the EXIF block
// of a JPEG: a walk over the IFD chain and the IFDs it points to (EXIF, GPS, sub-IFDs) that
// learns how far the file's data reaches and what the camera wrote of itself.
//
// Header: 0 "II" or "MM", 2 42, 4 offset of the first IFD. An IFD: u16 count, count entries
// of 12 bytes (tag u16, type u16, count u32, value or offset u32), u32 offset of the next.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "carve/format.h"

namespace fernquill::carve {

struct TiffFacts {
  bool ok = false;              // the header and the first IFD read
  bool damaged = false;         // an IFD or a value pointed outside what could be read
  bool has_image_data = false;  // strips or tiles were found
  bool dng = false;
  std::uint64_t end = 0;        // one past the furthest byte any IFD points to
  std::string make, model;
  std::optional<std::int64_t> taken;  // DateTimeOriginal (or DateTime), Unix seconds
  std::optional<std::int64_t> clock;  // the same as the camera's clock showed it, read as UTC
};

// "2020:01:24 23:11:53" (local time of the camera) with an optional "+08:00" to Unix seconds.
// Without the offset, the time is read in this system's zone.
std::optional<std::int64_t> ExifTime(std::string_view when, std::string_view offset);

// get(off, n) -> std::optional<ByteSpan>: n bytes at off from the TIFF header.
template <class Get>
TiffFacts ReadTiff(Get&& get) {
  TiffFacts facts;
  const auto head = get(0, 8);
  if (!head) return facts;
  const bool le = Same(*head, 0, "II");
  if (!le && !Same(*head, 0, "MM")) return facts;
  auto u16 = [&](ByteSpan s, std::size_t off) -> std::uint32_t { return le ? LoadU16(s, off) : Be16(s, off); };
  auto u32 = [&](ByteSpan s, std::size_t off) -> std::uint32_t { return le ? LoadU32(s, off) : Be32(s, off); };
  if (u16(*head, 2) != 42) return facts;
  facts.ok = true;
  facts.end = 8;

  static constexpr std::uint8_t kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  std::vector<std::uint64_t> todo{u32(*head, 4)};
  std::vector<std::uint64_t> seen;
  std::string when, when_offset, when_plain;
  // Values of a tag as unsigned numbers (SHORT or LONG), at most 4096 of them.
  auto numbers = [&](std::uint32_t type, std::uint32_t count, ByteSpan entry) {
    std::vector<std::uint64_t> v;
    if ((type != 3 && type != 4 && type != 13) || count == 0 || count > 4096) return v;
    const std::size_t each = type == 3 ? 2 : 4;
    std::optional<ByteSpan> data;
    if (count * each <= 4) {
      data = entry.subspan(8, 4);
    } else {
      data = get(u32(entry, 8), count * each);
    }
    if (!data) {
      facts.damaged = true;
      return v;
    }
    for (std::size_t i = 0; i < count; ++i) v.push_back(each == 2 ? u16(*data, i * 2) : u32(*data, i * 4));
    return v;
  };
  auto text = [&](std::uint32_t type, std::uint32_t count, ByteSpan entry) -> std::string {
    if (type != 2 || count == 0 || count > 256) return {};
    std::optional<ByteSpan> data = count <= 4 ? std::optional<ByteSpan>(entry.subspan(8, count)) : get(u32(entry, 8), count);
    if (!data) return {};
    std::string s(AsText(*data));
    s.resize(std::min(s.find('\0'), s.size()));
    return s;
  };

  while (!todo.empty() && seen.size() < 64) {
    const std::uint64_t at = todo.back();
    todo.pop_back();
    if (at == 0 || std::find(seen.begin(), seen.end(), at) != seen.end()) continue;
    seen.push_back(at);
    const auto count_bytes = get(at, 2);
    if (!count_bytes) {
      facts.damaged = true;
      continue;
    }
    const std::uint32_t n = u16(*count_bytes, 0);
    const auto ifd = get(at + 2, std::size_t{n} * 12 + 4);
    if (n == 0 || n > 1000 || !ifd) {
      facts.damaged = true;
      continue;
    }
    facts.end = std::max(facts.end, at + 2 + std::uint64_t{n} * 12 + 4);
    std::vector<std::uint64_t> offsets, counts, tile_offsets, tile_counts;
    std::uint64_t jpeg_at = 0, jpeg_len = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const ByteSpan e = ifd->subspan(std::size_t{i} * 12, 12);
      const std::uint32_t tag = u16(e, 0), type = u16(e, 2), count = u32(e, 4);
      if (type == 0 || type >= std::size(kTypeSize)) continue;
      const std::uint64_t bytes = std::uint64_t{count} * kTypeSize[type];
      if (bytes > 4) facts.end = std::max(facts.end, std::uint64_t{u32(e, 8)} + bytes);
      switch (tag) {
        case 0x010F: facts.make = text(type, count, e); break;
        case 0x0110: facts.model = text(type, count, e); break;
        case 0x0132: when_plain = text(type, count, e); break;
        case 0x9003: when = text(type, count, e); break;
        case 0x9011: when_offset = text(type, count, e); break;
        case 0xC612: facts.dng = true; break;
        case 0x0111: offsets = numbers(type, count, e); break;
        case 0x0117: counts = numbers(type, count, e); break;
        case 0x0144: tile_offsets = numbers(type, count, e); break;
        case 0x0145: tile_counts = numbers(type, count, e); break;
        case 0x0201: jpeg_at = numbers(type, count, e).empty() ? 0 : numbers(type, count, e)[0]; break;
        case 0x0202: jpeg_len = numbers(type, count, e).empty() ? 0 : numbers(type, count, e)[0]; break;
        case 0x014A: case 0x8769: case 0x8825: case 0xA005:
          for (std::uint64_t off : numbers(type, count, e)) todo.push_back(off);
          break;
        default: break;
      }
    }
    auto reach = [&](const std::vector<std::uint64_t>& at_list, const std::vector<std::uint64_t>& len_list) {
      for (std::size_t i = 0; i < at_list.size() && i < len_list.size(); ++i) {
        facts.end = std::max(facts.end, at_list[i] + len_list[i]);
        facts.has_image_data = true;
      }
    };
    reach(offsets, counts);
    reach(tile_offsets, tile_counts);
    if (jpeg_at != 0 && jpeg_len != 0) facts.end = std::max(facts.end, jpeg_at + jpeg_len);
    todo.push_back(u32(*ifd, std::size_t{n} * 12));
  }
  const std::string& taken = when.empty() ? when_plain : when;
  if (!taken.empty()) {
    facts.taken = ExifTime(taken, when.empty() ? std::string_view() : std::string_view(when_offset));
    facts.clock = ExifTime(taken, "+00:00");
  }
  return facts;
}

// A name for a photo from what its EXIF says: IMG_<date>_<time>, or the camera's model.
std::string PhotoName(const TiffFacts& facts);

}  // namespace fernquill::carve
