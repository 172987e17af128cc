#include "util/text.h"

#include "util/platform/system_text.h"

namespace fernquill {
namespace {

// Writes cp as UTF-8 at p (room for four bytes); returns where it ends.
char* PutUtf8(char* p, char32_t cp) {
  if (cp < 0x80) {
    *p++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *p++ = static_cast<char>(0xC0 | (cp >> 6));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (cp >> 12));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (cp >> 18));
    *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return p;
}

void AppendUtf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, PutUtf8(bytes, cp));
}

// Appends n UTF-16 units, unit(i) giving each, as UTF-8; a lone surrogate becomes U+FFFD.
// Names are converted by the hundred thousand: the string is sized once (three bytes a unit
// at most; a surrogate pair takes four for two) and cut to what was written.
template <typename Unit>
void AppendUnitsAsUtf8(std::size_t n, Unit unit, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + 3 * n);
  char* const first = out.data();
  char* p = first + start;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t u = unit(i);
    if (u < 0x80) {
      *p++ = static_cast<char>(u);
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const char32_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        p = PutUtf8(p, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    p = PutUtf8(p, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  out.resize(static_cast<std::size_t>(p - first));
}

}  // namespace

std::string Utf16ToUtf8(std::span<const char16_t> units) {
  std::string out;
  AppendUnitsAsUtf8(units.size(), [units](std::size_t i) { return char32_t{units[i]}; }, out);
  return out;
}

void AppendUtf16LeAsUtf8(ByteSpan utf16, std::string& out) {
  const auto* b = reinterpret_cast<const unsigned char*>(utf16.data());
  AppendUnitsAsUtf8(
      utf16.size() / 2, [b](std::size_t i) { return static_cast<char32_t>(b[2 * i] | (b[2 * i + 1] << 8)); }, out);
}

std::string Utf16LeBytesToUtf8(ByteSpan bytes) {
  std::string out;
  AppendUtf16LeAsUtf8(bytes, out);
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6) {
      len = 2;
    } else if ((c >> 4) == 0xE) {
      len = 3;
    } else if ((c >> 3) == 0x1E) {
      len = 4;
    }
    if (len > 1) {
      if (i + len > s.size()) {
        cp = 0xFFFD;
        len = 1;
      } else {
        cp = c & (0x7F >> len);
        bool good = true;
        for (std::size_t k = 1; k < len; ++k) {
          unsigned char cc = static_cast<unsigned char>(s[i + k]);
          if ((cc & 0xC0) != 0x80) good = false;
          cp = (cp << 6) | (cc & 0x3F);
        }
        if (!good || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          cp = 0xFFFD;
          len = 1;
        }
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string Cp936ToUtf8(std::string_view bytes) {
  std::string out;
  if (platform::Cp936ToUtf8All(bytes, &out)) return out;
  // Decode what can be decoded, one character at a time.
  out.clear();
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (i + 1 < bytes.size()) {
      std::string part;
      if (platform::Cp936ToUtf8All(bytes.substr(i, 2), &part)) {
        out += part;
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, 0xFFFD);
    ++i;
  }
  return out;
}

std::string CodePointToCp936(char32_t cp) {
  std::string utf8;
  AppendUtf8(utf8, cp);
  std::string out;
  return platform::Utf8ToCp936All(utf8, &out) ? out : std::string();
}

std::string TrimBlank(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string TrimRightSpaces(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string AsciiFolded(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace fernquill
