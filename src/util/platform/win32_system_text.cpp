#include "util/platform/system_text.h"

#include <windows.h>

#include "util/text.h"

namespace fernquill::platform {

bool Cp936ToUtf8All(std::string_view bytes, std::string* out) {
  if (bytes.empty()) {
    out->clear();
    return true;
  }
  const int n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return false;
  std::u16string w(static_cast<std::size_t>(n), u'\0');
  if (MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                          reinterpret_cast<wchar_t*>(w.data()), n) != n)
    return false;
  *out = Utf16ToUtf8(std::span<const char16_t>(w.data(), w.size()));
  return true;
}

bool Utf8ToCp936All(std::string_view utf8, std::string* out) {
  if (utf8.empty()) {
    out->clear();
    return true;
  }
  const std::u16string w = Utf8ToUtf16(utf8);
  const auto* src = reinterpret_cast<const wchar_t*>(w.data());
  const int len = static_cast<int>(w.size());
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, src, len, nullptr, 0, nullptr, &lossy);
  if (n <= 0 || lossy) return false;
  std::string s(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, src, len, s.data(), n, nullptr, &lossy) != n || lossy) return false;
  *out = std::move(s);
  return true;
}

bool UtcOffsetAt(std::int64_t unix_seconds, long* offset) {
  // The zone's rules for that date (its daylight saving time), as the system keeps them.
  constexpr std::int64_t kEpochDelta = 11644473600LL;
  if (unix_seconds < -kEpochDelta || unix_seconds > 900000000000LL) return false;
  const std::uint64_t ticks = static_cast<std::uint64_t>(unix_seconds + kEpochDelta) * 10000000ull;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&ft, &utc)) return false;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return false;
  FILETIME lft;
  if (!SystemTimeToFileTime(&local, &lft)) return false;
  const std::uint64_t lticks = (static_cast<std::uint64_t>(lft.dwHighDateTime) << 32) | lft.dwLowDateTime;
  *offset = static_cast<long>((static_cast<std::int64_t>(lticks) - static_cast<std::int64_t>(ticks)) / 10000000LL);
  return true;
}

}  // namespace fernquill::platform
