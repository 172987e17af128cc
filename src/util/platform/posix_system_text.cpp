#include "util/platform/system_text.h"

#include <ctime>

#include <iconv.h>

namespace fernquill::platform {
namespace {

// iconv with a conversion descriptor per call: cheap enough for names, and thread-safe.
bool Iconv(const char* to, const char* from, std::string_view in, std::string* result) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string out(in.size() * 4 + 8, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return false;
  out.resize(out.size() - dst_left);
  *result = std::move(out);
  return true;
}

}  // namespace

bool Cp936ToUtf8All(std::string_view bytes, std::string* out) { return Iconv("UTF-8", "CP936", bytes, out); }

bool Utf8ToCp936All(std::string_view utf8, std::string* out) { return Iconv("CP936", "UTF-8", utf8, out); }

bool UtcOffsetAt(std::int64_t unix_seconds, long* offset) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return false;
  *offset = tm.tm_gmtoff;
  return true;
}

}  // namespace fernquill::platform
