// What the util layer asks of the operating system: the conversion tables of code page 936
// and the local time zone. posix_*.cpp and win32_*.cpp implement it; the build picks one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fernquill::platform {

// Code page 936 bytes to UTF-8, all or nothing: false when a byte sequence has no character.
bool Cp936ToUtf8All(std::string_view bytes, std::string* out);
// UTF-8 to code page 936, all or nothing: false when a character has no code.
bool Utf8ToCp936All(std::string_view utf8, std::string* out);

// Seconds local time is ahead of UTC at the moment unix_seconds; false when the system cannot
// tell (out of its range).
bool UtcOffsetAt(std::int64_t unix_seconds, long* offset);

}  // namespace fernquill::platform
