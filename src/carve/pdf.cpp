// PDF: "%PDF-" to the last "%%EOF" whose "startxref" points at a cross-reference (a table
// "xref" or a stream object "N G obj"). Incremental updates add sections, each with its own
// %%EOF: the search goes on past a good one until the next start of another file, a sector
// of zeros, or the type's limit. The document information's /Title names the file.
#include <cctype>

#include "carve/format.h"

namespace fernquill::carve {
namespace {

bool Header(ByteSpan h) { return h.size() >= 8 && U8(h, 5) >= '1' && U8(h, 5) <= '2' && U8(h, 6) == '.'; }

// Whether the startxref before the %%EOF at eof points at a cross-reference.
bool XrefAgrees(Input& in, std::uint64_t eof) {
  const std::uint64_t from = eof > 64 ? eof - 64 : 0;
  const auto tail = in.At(from, static_cast<std::size_t>(eof - from));
  if (!tail) return false;
  const std::string_view t = AsText(*tail);
  const std::size_t at = t.rfind("startxref");
  if (at == std::string_view::npos) return false;
  std::size_t i = at + 9;
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  std::uint64_t off = 0;
  std::size_t digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && digits < 16) {
    off = off * 10 + static_cast<std::uint64_t>(t[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || off >= eof) return false;
  const auto x = in.At(off, 24);
  if (!x) return false;
  const std::string_view s = AsText(*x);
  if (s.starts_with("xref")) return true;
  // "12 0 obj"
  std::size_t j = 0;
  while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
  if (j == 0 || j >= s.size() || s[j] != ' ') return false;
  const std::size_t k = j + 1;
  j = k;
  while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
  return j > k && s.substr(j).starts_with(" obj");
}

// A literal string "(…)" at the start of s, with its escapes; PDFDocEncoding taken as Latin-1
// where it is ASCII, UTF-16BE with a BOM otherwise.
std::string Literal(std::string_view s) {
  if (s.empty() || s[0] != '(') return {};
  std::string raw;
  int depth = 0;
  for (std::size_t i = 0; i < s.size() && raw.size() < 512; ++i) {
    const char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      const char e = s[++i];
      raw += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      continue;
    }
    if (c == '(' && depth++ == 0) continue;
    if (c == ')' && --depth == 0) break;
    raw += c;
  }
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFE && static_cast<unsigned char>(raw[1]) == 0xFF) {
    std::string out;
    for (std::size_t i = 2; i + 1 < raw.size(); i += 2) {
      const unsigned c = (static_cast<unsigned char>(raw[i]) << 8) | static_cast<unsigned char>(raw[i + 1]);
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }
  std::string out;
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x80) out += c;
  }
  return out;
}

Walk WalkPdf(Input& in) {
  std::uint64_t end = 0;
  std::uint64_t pos = 5;
  const std::uint64_t stop = in.limit();
  while (true) {
    const auto eof = FindForward(in, pos, stop, "%%EOF");
    if (!eof) break;
    // Once one good end is known, the file goes no further than the next file's start.
    if (end != 0 && *eof >= in.next_start()) break;
    if (XrefAgrees(in, *eof)) {
      end = *eof + 5;
      if (auto eol = in.At(end, 2)) {
        if (Same(*eol, 0, "\r\n")) {
          end += 2;
        } else if (U8(*eol, 0) == '\n' || U8(*eol, 0) == '\r') {
          end += 1;
        }
      } else if (auto eol1 = in.At(end, 1); eol1 && (U8(*eol1, 0) == '\n' || U8(*eol1, 0) == '\r')) {
        end += 1;
      }
    }
    pos = *eof + 5;
    // A sector of zeros after a good end: nothing of this file comes after it.
    if (end != 0) {
      const std::uint64_t next_sector = (in.start() + end + 511) / 512 * 512 - in.start();
      const auto sector = in.At(next_sector, 512);
      if (!sector) break;
      bool zeros = true;
      for (std::byte b : *sector) zeros = zeros && b == std::byte{0};
      if (zeros) break;
    }
  }
  Walk w;
  if (end == 0) {
    w = Guessed(std::min(in.next_start(), in.limit()));
  } else {
    w = Whole(end);
  }
  if (const auto title = FindForward(in, 0, w.length, "/Title")) {
    if (auto text = in.Upto(*title + 6, 600); !text.empty()) {
      std::string_view t = AsText(text);
      while (!t.empty() && (t[0] == ' ' || t[0] == '\r' || t[0] == '\n')) t.remove_prefix(1);
      w.name = SafeName(Literal(t));
    }
  }
  return w;
}

}  // namespace

extern const Format kPdf{"pdf", CarvedGroup::kDocuments, std::uint64_t{1} << 30, "%PDF-", 0, Header, WalkPdf};

}  // namespace fernquill::carve
