// RTF: plain text in braces, "{\rtf1" to the brace that closes the first; \{ \} and \\ are
// escaped braces and backslashes, \binN is followed by N raw bytes.
#include <cctype>

#include "carve/format.h"

namespace fernquill::carve {
namespace {

Walk WalkRtf(Input& in) {
  std::int64_t depth = 0;
  bool escape = false;
  for (std::uint64_t pos = 0; pos < in.limit();) {
    const ByteSpan chunk = in.Upto(pos, Input::kWindow);
    if (chunk.empty()) break;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const auto c = static_cast<char>(U8(chunk, i));
      if (c == '\0') return Guessed(pos + i);  // no RTF holds a NUL outside \bin
      if (escape) {
        escape = false;
        if (c == 'b' && Same(chunk, i, "bin")) {
          std::size_t j = i + 3;
          std::uint64_t n = 0;
          while (j < chunk.size() && std::isdigit(static_cast<unsigned char>(U8(chunk, j))) && n < (1u << 30)) {
            n = n * 10 + (U8(chunk, j) - '0');
            ++j;
          }
          if (j < chunk.size() && U8(chunk, j) == ' ') ++j;
          pos += j + n;
          goto next_chunk;
        }
        continue;
      }
      if (c == '\\') {
        escape = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) {
          std::uint64_t end = pos + i + 1;
          // Writers end the file with a line break or a NUL.
          if (auto tail = in.At(end, 1); tail && (U8(*tail, 0) == '\n' || U8(*tail, 0) == '\r')) {
            ++end;
            if (auto lf = in.At(end, 1); lf && U8(*lf, 0) == '\n' && U8(*tail, 0) == '\r') ++end;
          }
          return Whole(end);
        }
      }
    }
    pos += chunk.size();
  next_chunk:;
  }
  return Guessed(std::min(in.next_start(), in.limit()));
}

}  // namespace

extern const Format kRtf{"rtf", CarvedGroup::kDocuments, std::uint64_t{1} << 30, "{\\rtf", 0, nullptr, WalkRtf};

}  // namespace fernquill::carve
