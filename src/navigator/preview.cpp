#include "navigator/preview.h"

#include <algorithm>
#include <cstdio>

#include "util/text.h"

namespace fernquill {
namespace {

// Keeps the first `limit` bytes and then refuses, which ends the copy.
class LimitedSink : public ByteSink {
 public:
  LimitedSink(std::vector<std::byte>* out, std::uint64_t limit) : out_(out), limit_(limit) {}
  bool Write(std::span<const std::byte> data) override {
    const std::uint64_t room = limit_ - out_->size();
    if (data.size() > room) {
      out_->insert(out_->end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(room));
      full_ = true;
      return false;
    }
    out_->insert(out_->end(), data.begin(), data.end());
    return true;
  }
  bool full() const { return full_; }

 private:
  std::vector<std::byte>* out_;
  std::uint64_t limit_;
  bool full_ = false;
};

unsigned U(std::byte b) { return std::to_integer<unsigned>(b); }

// Length of the UTF-8 sequence at p (strict: no overlongs, surrogates or code points past
// U+10FFFF); 0 when invalid, -1 when it runs past the end.
int Utf8Length(std::span<const std::byte> s, std::size_t p) {
  const unsigned c = U(s[p]);
  if (c < 0x80) return 1;
  int n = 0;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int k = 1; k < n; ++k) {
    if (p + static_cast<std::size_t>(k) >= s.size()) return -1;
    const unsigned t = U(s[p + static_cast<std::size_t>(k)]);
    if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return 0;
  }
  return n;
}

// Length of the GB18030 sequence at p: 1 (ASCII), 2 (lead 81-FE, trail 40-7E or 80-FE),
// 4 (81-FE, 30-39, 81-FE, 30-39); 0 when invalid, -1 when it runs past the end.
int Gb18030Length(std::span<const std::byte> s, std::size_t p) {
  const unsigned c = U(s[p]);
  if (c < 0x80) return 1;
  if (c == 0x80 || c == 0xFF) return 0;
  if (p + 1 >= s.size()) return -1;
  const unsigned t = U(s[p + 1]);
  if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFE)) return 2;
  if (t < 0x30 || t > 0x39) return 0;
  if (p + 3 >= s.size()) return -1;
  const unsigned t3 = U(s[p + 2]), t4 = U(s[p + 3]);
  return t3 >= 0x81 && t3 <= 0xFE && t4 >= 0x30 && t4 <= 0x39 ? 4 : 0;
}

// Bytes up to the last whole character, when the end was cut by the read limit.
template <typename Len>
bool Decodes(std::span<const std::byte> s, bool cut, Len len, std::size_t* whole) {
  std::size_t p = 0;
  while (p < s.size()) {
    const int n = len(s, p);
    if (n < 0) {
      if (!cut) return false;
      break;
    }
    if (n == 0) return false;
    p += static_cast<std::size_t>(n);
  }
  *whole = p;
  return true;
}

}  // namespace

PreviewData ReadPreview(const Engine& engine, const Entry& file, std::uint64_t limit,
                        const std::atomic<bool>* cancel) {
  PreviewData d;
  d.bytes.reserve(static_cast<std::size_t>(std::min(file.size, limit)));
  LimitedSink sink(&d.bytes, limit);
  CopyControl ctl;
  ctl.cancel = cancel;
  const CopyOutcome out = engine.Copy(file, sink, ctl);
  d.cut = sink.full() || (out.status == CopyStatus::kOk && file.size > d.bytes.size());
  d.status = sink.full() ? CopyStatus::kOk : out.status;
  return d;
}

TextEncoding GuessTextEncoding(std::span<const std::byte> bytes, bool cut) {
  if (bytes.empty()) return TextEncoding::kUtf8;
  std::size_t controls = 0;
  for (std::byte b : bytes) {
    const unsigned c = U(b);
    if (c == 0) return TextEncoding::kNotText;
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7F) ++controls;
  }
  // A stray escape or bell is still text; a byte in a hundred is not.
  if (controls * 100 > bytes.size()) return TextEncoding::kNotText;
  std::size_t whole = 0;
  if (Decodes(bytes, cut, Utf8Length, &whole)) return TextEncoding::kUtf8;
  if (Decodes(bytes, cut, Gb18030Length, &whole)) return TextEncoding::kGb18030;
  return TextEncoding::kNotText;
}

std::string TextAsUtf8(std::span<const std::byte> bytes, TextEncoding enc) {
  std::size_t whole = bytes.size();
  std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (enc == TextEncoding::kUtf8) {
    if (!Decodes(bytes, true, Utf8Length, &whole)) whole = bytes.size();
    return std::string(raw.substr(0, whole));
  }
  if (enc != TextEncoding::kGb18030) return {};
  if (!Decodes(bytes, true, Gb18030Length, &whole)) whole = bytes.size();
  // Code page 936 is GB18030's two-byte part; four-byte sequences are given to it one pair at a
  // time, which it cannot decode, so each becomes U+FFFD.
  std::string out;
  std::size_t p = 0, run = 0;
  while (p < whole) {
    const int n = Gb18030Length(bytes, p);
    if (n == 4) {
      out += Cp936ToUtf8(raw.substr(run, p - run));
      out += "\xEF\xBF\xBD";
      p += 4;
      run = p;
      continue;
    }
    p += static_cast<std::size_t>(n > 0 ? n : 1);
  }
  out += Cp936ToUtf8(raw.substr(run, whole - run));
  return out;
}

std::string HexDump(std::span<const std::byte> bytes, std::size_t max_bytes) {
  const std::size_t n = std::min(bytes.size(), max_bytes);
  std::string out;
  out.reserve((n / 16 + 1) * 78);
  char buf[24];
  for (std::size_t line = 0; line < n; line += 16) {
    std::snprintf(buf, sizeof buf, "%08zx ", line);
    out += buf;
    const std::size_t end = std::min(n, line + 16);
    for (std::size_t i = line; i < line + 16; ++i) {
      if (i - line == 8) out += ' ';
      if (i < end) {
        std::snprintf(buf, sizeof buf, " %02x", U(bytes[i]));
        out += buf;
      } else {
        out += "   ";
      }
    }
    out += "  |";
    for (std::size_t i = line; i < end; ++i) {
      const unsigned c = U(bytes[i]);
      out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    out += "|\n";
  }
  return out;
}

}  // namespace fernquill
