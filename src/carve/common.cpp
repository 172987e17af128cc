/*
 * Gives file walkers a buffered view of one or two runs of volume bytes as a single run, plus the
 * search, checksum, naming and time helpers they share. At and Upto answer from one window and
 * call Fill when the request is not wholly inside it, so a span is good only until the next read.
 * FindForward searches through Upto and therefore moves that same window.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "carve/format.h"
#include "util/times.h"

namespace fernquill::carve {

Input::Input(Volume& vol, std::uint64_t start, std::uint64_t limit, std::uint64_t next_start)
    : vol_(vol), start_(start), first_(limit), second_(start + limit), limit_(limit), next_start_(std::min(next_start, limit)) {}

// No next start is known for a join, so next_start_ equals the limit.
Input::Input(Volume& vol, std::uint64_t start, std::uint64_t first, std::uint64_t second, std::uint64_t limit)
    : vol_(vol), start_(start), first_(std::min(first, limit)), second_(second), limit_(limit), next_start_(limit) {}

bool Input::Fill(std::uint64_t rel) {
  if (rel >= limit_) return false;
  // Most starts are false or small: the first reads are small, and each one after doubles, so
  // that a long walk still reads in big pieces.
  window_ = std::min(kWindow, window_ * 2);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(window_, limit_ - rel));
  if (buf_cap_ < want) {
    // Growing drops the old bytes without copying, since the fill below starts again from rel.
    buf_cap_ = std::max(want, std::min(buf_cap_ * 2, kWindow));
    buf_ = std::make_unique_for_overwrite<std::byte[]>(buf_cap_);
  }
  buf_rel_ = rel;
  buf_len_ = 0;
  while (buf_len_ < want) {
    const std::uint64_t at = rel + buf_len_;
    // Up to the end of the piece that holds at.
    const std::uint64_t where = at < first_ ? start_ + at : second_ + (at - first_);
    // A read stops at the seam between the pieces. With first_ 1000, limit_ 1200 and rel 900, the
    // loop takes 100 bytes at start_ + 900, then 200 at second_.
    const std::size_t n = static_cast<std::size_t>(at < first_ ? std::min<std::uint64_t>(want - buf_len_, first_ - at) : want - buf_len_);
    const ReadOutcome r = ReadFully(vol_, where, std::span<std::byte>(buf_.get() + buf_len_, n));
    buf_len_ += r.got;
    // A short read ends the fill but keeps what arrived, so callers must check the size they get.
    if (r.got < n) break;
  }
  return buf_len_ > 0;
}

std::optional<ByteSpan> Input::At(std::uint64_t rel, std::size_t n) {
  // Checked before Upto, which would clip the request at the limit instead of refusing it.
  if (n > kWindow || !Fits(rel, n)) return std::nullopt;
  ByteSpan got = Upto(rel, n);
  if (got.size() < n) return std::nullopt;
  return got;
}

ByteSpan Input::Upto(std::uint64_t rel, std::size_t n) {
  if (rel >= limit_) return {};
  n = static_cast<std::size_t>(std::min<std::uint64_t>({n, kWindow, limit_ - rel}));
  window_ = std::max(window_, n / 2);
  // The comparisons run in this order so that neither unsigned subtraction can wrap.
  const bool inside = rel >= buf_rel_ && rel - buf_rel_ <= buf_len_ && n <= buf_len_ - (rel - buf_rel_);
  if (!inside && !Fill(rel)) return {};
  const std::size_t off = static_cast<std::size_t>(rel - buf_rel_);
  const ByteSpan got(buf_.get() + off, std::min(n, buf_len_ - off));
  handed_ += got.size();
  return got;
}

std::optional<std::uint64_t> FindForward(Input& in, std::uint64_t rel, std::uint64_t end, std::string_view needle) {
  end = std::min(end, in.limit());
  if (needle.empty() || needle.size() > Input::kWindow / 2) return std::nullopt;
  while (rel < end && needle.size() <= end - rel) {
    ByteSpan chunk = in.Upto(rel, Input::kWindow);
    if (chunk.size() < needle.size()) return std::nullopt;
    // Cut at end, so a match must lie wholly before it.
    const std::string_view text = AsText(chunk.first(static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - rel))));
    const std::size_t hit = text.find(needle);
    if (hit != std::string_view::npos) return rel + hit;
    // Keep the needle's length less one, so that one across two windows is seen.
    if (text.size() < needle.size()) return std::nullopt;
    // A 4-byte needle in a 262144-byte window moves rel on by 262141.
    rel += text.size() - (needle.size() - 1);
  }
  return std::nullopt;
}

namespace {

std::array<std::uint32_t, 256> ReflectedTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}
std::array<std::uint32_t, 256> StraightTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    t[i] = c;
  }
  return t;
}

}  // namespace

// Inverting on entry undoes the inversion of the previous result, so a first call passes 0 and
// later ones pass what the last returned.
std::uint32_t Crc32(std::uint32_t crc, ByteSpan data) {
  static const std::array<std::uint32_t, 256> kTable = ReflectedTable();
  crc = ~crc;
  for (std::byte b : data) crc = kTable[(crc ^ std::to_integer<std::uint32_t>(b)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t Crc32Ogg(std::uint32_t crc, ByteSpan data) {
  static const std::array<std::uint32_t, 256> kTable = StraightTable();
  for (std::byte b : data) crc = (crc << 8) ^ kTable[((crc >> 24) ^ std::to_integer<std::uint32_t>(b)) & 0xFF];
  return crc;
}

std::string SafeName(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::strchr("\\/:*?\"<>|", c) != nullptr) {
      out += '_';
    } else {
      out += c;
    }
  }
  // Counting '_' as blank also trims replaced characters at the ends: "?a:b." becomes "_a_b." and
  // then "a_b". A name of nothing else ends up empty.
  const auto blank = [](char c) { return c == ' ' || c == '.' || c == '_'; };
  while (!out.empty() && blank(out.back())) out.pop_back();
  std::size_t lead = 0;
  while (lead < out.size() && blank(out[lead])) ++lead;
  out.erase(0, lead);
  if (out.size() > 120) {
    // Steps back while the first dropped byte continues a sequence: a three-byte character at 119
    // to 121 moves the cut to 119.
    std::size_t cut = 120;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

std::optional<std::int64_t> CivilToUnix(int y, int m, int d, int hh, int mm, int ss) {
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (y < 1601 || y > 9999 || !IsCivilDate(y, m, d) || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 60)
    return std::nullopt;
  return DaysFromCivil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss;
}

std::string Stamp(std::string_view prefix, std::int64_t t) {
  const CivilTime c = CivilFromUnix(t);
  char buf[128];
  std::snprintf(buf, sizeof buf, "_%04lld%02d%02d_%02d%02d%02d", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  // The prefix is joined outside buf, so its length cannot cut the stamp short.
  return std::string(prefix) + buf;
}

}  // namespace fernquill::carve
