// Arbitrary bytes through the text conversions used for names on disk. Beyond not crashing:
// whatever comes out is well-formed UTF-8 that survives a trip through UTF-16 unchanged.
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "util/byte_reader.h"
#include "util/text.h"

namespace {

bool WellFormedUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    const char32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Well-formed UTF-8 through UTF-16 and back is the same text.
void CheckStable(const std::string& utf8) {
  fqfuzz::Require(WellFormedUtf8(utf8));
  const std::u16string units = fernquill::Utf8ToUtf16(utf8);
  fqfuzz::Require(fernquill::Utf16ToUtf8(units) == utf8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fqfuzz::AsBytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  CheckStable(fernquill::Utf16LeBytesToUtf8(bytes));
  CheckStable(fernquill::Cp936ToUtf8(text));
  // Any bytes read as UTF-8: the repaired text is well-formed and then stable.
  CheckStable(fernquill::Utf16ToUtf8(fernquill::Utf8ToUtf16(text)));

  // The first code points, read as little-endian 32-bit values, out to code page 936 and back.
  fernquill::ByteReader r(bytes);
  for (int n = 0; n < 4; ++n) {
    const auto v = r.u32le();
    if (!v) break;
    const std::string gbk = fernquill::CodePointToCp936(*v % 0x110000);
    if (!gbk.empty()) CheckStable(fernquill::Cp936ToUtf8(gbk));
  }
  return 0;
}
