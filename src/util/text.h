// Text conversions between the encodings found on disk and the UTF-8 used everywhere else.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/byte_reader.h"

namespace fernquill {

// UTF-16 code units to UTF-8. A lone surrogate becomes U+FFFD, so no name is ever dropped.
std::string Utf16ToUtf8(std::span<const char16_t> units);
// Little-endian UTF-16 bytes (an odd trailing byte is ignored) to UTF-8.
std::string Utf16LeBytesToUtf8(ByteSpan bytes);
// Appends little-endian UTF-16 bytes to out as UTF-8, without a temporary: the MFT scan names
// hundreds of thousands of records this way.
void AppendUtf16LeAsUtf8(ByteSpan utf16, std::string& out);
// UTF-8 to UTF-16 code units; invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);

// Code page 936 (GBK) bytes to UTF-8, as Chinese Windows stores 8.3 names. Bytes that do not
// decode become U+FFFD.
std::string Cp936ToUtf8(std::string_view bytes);
// One Unicode code point to its code page 936 bytes; empty when it has no GBK form.
std::string CodePointToCp936(char32_t cp);

// Trims ASCII white space (space, tab, line breaks, vertical tab, form feed) at both ends: how
// names are shown and recovered.
std::string TrimBlank(std::string_view s);

// Removes trailing blanks (U+0020).
std::string TrimRightSpaces(std::string s);

// ASCII letters folded to lower case, for names typed in another case.
std::string AsciiFolded(std::string s);

}  // namespace fernquill
