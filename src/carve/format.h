// What the carver knows of one family of file types: the bytes its files begin with, a cheap
// test of a candidate start, and a walker that follows the structure from a start to the
// file's end. One file per family defines its Format; registry.cpp lists them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "carve/carver.h"
#include "util/byte_reader.h"
#include "volume/volume.h"

namespace fernquill::carve {

// Bytes a header test sees: fewer only at the end of the volume.
inline constexpr std::size_t kHeadBytes = 64;

// The bytes after a candidate start, read in large windows and kept, so that a walker's many
// small reads cost one volume read per window. Nothing at or past limit() is ever read: the
// volume's end, the type's longest file, or the next range something else claims.
class Input {
 public:
  static constexpr std::size_t kWindow = std::size_t{256} << 10;

  Input(Volume& vol, std::uint64_t start, std::uint64_t limit, std::uint64_t next_start);
  // A file in two pieces: the first `first` bytes at start, the rest from `second` on (up to
  // limit bytes in all). Walkers see one run of bytes.
  Input(Volume& vol, std::uint64_t start, std::uint64_t first, std::uint64_t second, std::uint64_t limit);
  std::uint64_t start() const { return start_; }
  std::uint64_t limit() const { return limit_; }
  // Where (from start) the next start of another candidate lies; limit() when none. Walkers
  // whose structure does not say where the file ends stop their search there.
  std::uint64_t next_start() const { return next_start_; }
  // Set when a walk decides a join of two pieces: walkers then run the checks too slow for
  // every start (decoding a JPEG's scan).
  bool strict() const { return strict_; }
  void set_strict(bool on) { strict_ = on; }
  bool Fits(std::uint64_t rel, std::uint64_t n) const { return rel <= limit_ && n <= limit_ - rel; }
  // Bytes handed to the walker so far, read again or not: the work a walk did, for budgets.
  std::uint64_t handed() const { return handed_; }

  // Exactly n bytes (n <= kWindow) at rel from the start; nothing when they pass the limit or
  // cannot be read. The span lives in the window: the next read may replace what it shows.
  std::optional<ByteSpan> At(std::uint64_t rel, std::size_t n);
  // Up to n bytes (n <= kWindow) at rel: fewer only at the limit or where reading fails; empty
  // past them. For scans.
  ByteSpan Upto(std::uint64_t rel, std::size_t n);

 private:
  bool Fill(std::uint64_t rel);

  Volume& vol_;
  std::uint64_t start_;
  std::uint64_t first_;   // bytes of the first piece (limit_ when there is one piece)
  std::uint64_t second_;  // where the second piece starts on the volume
  std::uint64_t limit_;
  std::uint64_t next_start_;
  // What the last fill read; not cleared when it grows (every fill writes what it hands out).
  std::unique_ptr<std::byte[]> buf_;
  std::size_t buf_cap_ = 0;
  bool strict_ = false;
  std::uint64_t handed_ = 0;
  std::size_t window_ = 2048;  // bytes the next fill reads (at most kWindow)
  std::uint64_t buf_rel_ = 0;
  std::size_t buf_len_ = 0;
};

// What a walk found at a start.
struct Walk {
  std::uint64_t length = 0;  // 0: no file of this type starts here
  CarveCertainty certainty = CarveCertainty::kWhole;
  std::string extension;               // when the content says more than the type ("docx")
  std::optional<CarvedGroup> group;    // when the content says another group (m4a: audio)
  std::string name;                    // from the content, without the extension; "" for none
  std::int64_t time = std::numeric_limits<std::int64_t>::min();  // Unix seconds; min: none
  // With an end guessed: how far the structure held. The guess stops at the first start of
  // another file found after that point.
  std::uint64_t sure = 0;
};
inline Walk Whole(std::uint64_t length) {
  Walk w;
  w.length = length;
  return w;
}
inline Walk Guessed(std::uint64_t length) {
  Walk w;
  w.length = length;
  w.certainty = CarveCertainty::kEndGuessed;
  return w;
}

struct Format {
  const char* extension;  // without the dot
  CarvedGroup group;
  std::uint64_t max_length;  // no file of the type is cut longer
  // The bytes every file begins with, at lead_at (0, or 4 for types whose first field is a
  // length): the header scan looks a start up by the first of them.
  std::string_view lead;
  std::uint8_t lead_at;
  // More checks of a start once lead matched (head holds kHeadBytes from the start, fewer at
  // the volume's end); null when lead is enough.
  bool (*header)(ByteSpan head);
  Walk (*walk)(Input& in);
  // Whether a walk's own checks are strong enough to tell a right join of two pieces from a
  // wrong one (CRCs of every entry, decodable data): only then is a file whose end was not
  // found tried in two pieces.
  bool joins = false;
};

// Every type, in the order the scan tries them at one offset.
std::span<const Format* const> Formats();

// Big-endian loads, for callers that took a span of the right size from Input::At.
inline std::uint16_t Be16(ByteSpan s, std::size_t off) {
  return static_cast<std::uint16_t>((std::to_integer<unsigned>(s[off]) << 8) | std::to_integer<unsigned>(s[off + 1]));
}
inline std::uint32_t Be32(ByteSpan s, std::size_t off) {
  return (static_cast<std::uint32_t>(Be16(s, off)) << 16) | Be16(s, off + 2);
}
inline std::uint64_t Be64(ByteSpan s, std::size_t off) {
  return (static_cast<std::uint64_t>(Be32(s, off)) << 32) | Be32(s, off + 4);
}
inline std::uint8_t U8(ByteSpan s, std::size_t off) { return std::to_integer<std::uint8_t>(s[off]); }
inline bool Same(ByteSpan s, std::size_t off, std::string_view text) {
  if (off > s.size() || text.size() > s.size() - off) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::to_integer<char>(s[off + i]) != text[i]) return false;
  }
  return true;
}
inline std::string_view AsText(ByteSpan s) { return {reinterpret_cast<const char*>(s.data()), s.size()}; }

// The first occurrence of needle at or after rel and before end, read through in; nothing
// when there is none (or reading fails first).
std::optional<std::uint64_t> FindForward(Input& in, std::uint64_t rel, std::uint64_t end, std::string_view needle);

// CRC-32 as zip, PNG, gzip, xz and 7z keep it (reflected, 0xEDB88320), continued from crc.
std::uint32_t Crc32(std::uint32_t crc, ByteSpan data);
// CRC-32 as OGG keeps it (0x04C11DB7, not reflected, no final inversion), continued from crc.
std::uint32_t Crc32Ogg(std::uint32_t crc, ByteSpan data);

// A name from content made safe for every file system we write to: control characters and
// \/:*?"<>| become '_', surrounding blanks and dots go, at most 120 bytes (whole UTF-8
// sequences).
std::string SafeName(std::string_view text);

// A civil date and time, read as UTC, to Unix seconds; nothing when it names no moment.
std::optional<std::int64_t> CivilToUnix(int year, int month, int day, int hour, int minute, int second);
// "IMG_20200124_231153" style stamps of a moment (UTC fields).
std::string Stamp(std::string_view prefix, std::int64_t unix_seconds);

}  // namespace fernquill::carve
