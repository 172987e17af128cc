/*
 * Decides whether an entry passes a user's filter, and turns typed sizes, days and group names
 * into the values such a filter holds. The parsers write their result only on success, so a
 * refused text leaves the caller's value as it was. RowFilter::Matches joins all conditions with
 * "and", and leaves the name pattern to the end. Pattern and name are both decoded and case-folded
 * before they are compared, so positions count characters rather than bytes.
 */
#include "navigator/filter.h"

#include "util/times.h"

#include <array>
#include <ctime>
#include <vector>

namespace fernquill {
namespace {

// Decodes UTF-8 into code points; a byte that starts no valid sequence stands for itself.
std::u32string CodePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length; 0 marks a byte that cannot start a
    // sequence. E5 9B BE has length 3, and its payload bits 5, 1B and 3E join to U+56FE.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // The length is checked against the end of the text first, so the loop below never reads past
    // it.
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = cp << 6 | (c & 0x3F);
    }
    // Only the one bad byte is consumed, so a good character right after a broken start is still
    // decoded: E5 41 gives U+00E5 and then "A".
    if (!ok) {
      out.push_back(b);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// One code point in, one out: folding never changes a name's length, which keeps "?" standing for
// one character.
char32_t Fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  // D7 is the multiplication sign and 3A2 is unassigned; both lie inside ranges of capitals but
  // have no small form 32 above.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F))
    return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x100 && c <= 0x17F && (c & 1) == 0 && c != 0x130 && c != 0x138) return c + 1;
  return c;
}

std::u32string Folded(std::string_view s) {
  std::u32string cps = CodePoints(s);
  for (char32_t& c : cps) c = Fold(c);
  return cps;
}

// Whole-name glob over code points: the usual greedy walk that goes back to the last star.
bool Glob(const std::u32string& p, const std::u32string& n) {
  std::size_t pi = 0, ni = 0, star = std::u32string::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      mark = ni;
    } else if (star != std::u32string::npos) {
      // Lets the last star take one more character and retries the pattern after it. With "*ab" on
      // "aab", the star first takes nothing and "b" fails against the second "a"; mark moves to 1
      // and "ab" then matches. Earlier stars need no retry.
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  // Whatever pattern is left besides stars would need characters the name no longer has.
  return pi == p.size();
}

struct GroupExts {
  TypeGroup group;
  std::vector<std::string_view> exts;
};

// The extensions of each group, as a user names the files: a camera's raw pictures and an
// editor's own layered ones are pictures, a WPS or OFD file a document, a packed tarball an
// archive. Kept in step with the lists in tests/cli/filters.sh.
const std::array<GroupExts, 5>& Groups() {
  static const std::array<GroupExts, 5> g = {{
      {TypeGroup::kImage,
       {"jpg", "jpeg", "jpe", "jfif", "png", "apng", "gif", "bmp", "dib", "webp", "avif", "jxl", "tif", "tiff",
        "heic", "heif", "svg", "ico", "psd", "xcf", "ppm", "pgm", "pbm", "pnm", "tga", "pcx", "emf", "wmf", "raw",
        "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "dng", "orf", "rw2", "raf", "pef", "srw", "x3f",
        "erf", "3fr", "mrw", "rwl", "kdc", "dcr", "mos", "iiq"}},
      {TypeGroup::kDocument,
       {"txt", "doc", "docx", "docm", "dot", "dotx", "xls", "xlsx", "xlsm", "xlt", "xltx", "ppt", "pptx", "pptm",
        "pps", "ppsx", "pdf", "rtf", "odt", "ods", "odp", "odg", "wps", "wpt", "et", "ett", "dps", "ofd", "xps",
        "oxps", "csv", "tsv", "md", "htm", "html", "xml", "json", "epub", "mobi", "azw3", "djvu", "chm", "pages",
        "numbers", "tex", "vsd", "vsdx"}},
      {TypeGroup::kAudio,
       {"mp3", "wav", "flac", "aac", "m4a", "m4b", "ogg", "oga", "opus", "wma", "ape", "amr", "mid", "midi", "aif",
        "aiff", "aifc", "ac3", "dts", "mka", "wv", "caf", "au", "ra", "mp2", "weba"}},
      {TypeGroup::kVideo,
       {"mp4", "mkv", "avi", "mov", "qt", "wmv", "asf", "flv", "f4v", "rmvb", "rm", "m4v", "mpg", "mpeg", "mpe",
        "m2v", "3gp", "3g2", "webm", "ogv", "ts", "mts", "m2ts", "vob", "divx", "mxf"}},
      {TypeGroup::kArchive,
       {"zip", "zipx", "rar", "7z", "gz", "tgz", "bz2", "tbz", "tbz2", "xz", "txz", "lz", "lzma", "lz4", "zst",
        "tzst", "z", "tar", "cab", "iso", "arj", "lzh", "cpio", "rpm", "deb", "dmg", "wim", "jar"}},
  }};
  return g;
}

}  // namespace

TypeGroup TypeGroupOf(std::string_view name) {
  const auto dot = name.rfind('.');
  // The last dot decides, so "a.tar.gz" is looked up as "gz"; a name without a dot or ending in
  // one has no extension.
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return TypeGroup::kOther;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  for (const GroupExts& g : Groups())
    for (std::string_view e : g.exts)
      if (e == ext) return g.group;
  return TypeGroup::kOther;
}

const char* TypeGroupText(TypeGroup g) {
  switch (g) {
    case TypeGroup::kImage: return "图片";
    case TypeGroup::kDocument: return "文档";
    case TypeGroup::kAudio: return "音频";
    case TypeGroup::kVideo: return "视频";
    case TypeGroup::kArchive: return "压缩包";
    case TypeGroup::kOther: return "其他";
    case TypeGroup::kAny: break;
  }
  return "";
}

bool ParseTypeGroup(std::string_view text, TypeGroup* out) {
  static const std::pair<std::string_view, TypeGroup> kNames[] = {
      {"", TypeGroup::kAny},           {"all", TypeGroup::kAny},          {"image", TypeGroup::kImage},
      {"document", TypeGroup::kDocument}, {"audio", TypeGroup::kAudio},   {"video", TypeGroup::kVideo},
      {"archive", TypeGroup::kArchive}, {"other", TypeGroup::kOther}};
  // Compared exactly, case included: "image" is known, "Image" is not.
  for (const auto& [name, g] : kNames)
    if (text == name) {
      *out = g;
      return true;
    }
  for (TypeGroup g : {TypeGroup::kImage, TypeGroup::kDocument, TypeGroup::kAudio, TypeGroup::kVideo,
                      TypeGroup::kArchive, TypeGroup::kOther})
    if (text == TypeGroupText(g)) {
      *out = g;
      return true;
    }
  return false;
}

bool NameMatches(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return true;
  const std::u32string p = Folded(pattern);
  const std::u32string n = Folded(name);
  // A wildcard switches from searching to matching the whole name: "jpg" finds "a.jpg.txt",
  // "*.jpg" does not.
  if (p.find_first_of(U"*?") != std::u32string::npos) return Glob(p, n);
  return n.find(p) != std::u32string::npos;
}

bool ParseSizeText(std::string_view text, std::uint64_t* out) {
  std::uint64_t whole = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Leaves room for a 9 whatever digit follows, so the next step cannot wrap around.
    if (whole > (UINT64_MAX - 9) / 10) return false;
    whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (i == 0) return false;
  // Six digits of a fraction are more than a byte of a terabyte; further ones are read and dropped.
  std::uint64_t fraction = 0, scale = 1;
  if (i < text.size() && text[i] == '.') {
    const std::size_t first = ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      if (scale < 1000000) {
        fraction = fraction * 10 + static_cast<std::uint64_t>(text[i] - '0');
        scale *= 10;
      }
    // A point must have a digit after it: "5." is refused.
    if (i == first) return false;
  }
  while (i < text.size() && text[i] == ' ') ++i;
  unsigned shift = 0;
  if (i < text.size()) {
    // Setting bit 0x20 turns an ASCII capital into its small letter, so "K" and "k" take the same
    // branch.
    const char u = static_cast<char>(text[i] | 0x20);
    if (u == 'k') shift = 10;
    else if (u == 'm') shift = 20;
    else if (u == 'g') shift = 30;
    else if (u == 't') shift = 40;
    else if (u != 'b') return false;
    ++i;
    // The extra B is taken only after a multiplying letter, so "10KB" passes and "10BB" fails the
    // end test below.
    if (shift > 0 && i < text.size() && (text[i] | 0x20) == 'b') ++i;
    if (i != text.size()) return false;
  }
  // Tests the value, not the point: "1.0" is one byte, while "1.5" and "1.5B" are refused.
  if (shift == 0 && fraction != 0) return false;
  if (shift > 0 && whole > (UINT64_MAX >> shift)) return false;
  const std::uint64_t bytes = whole << shift;
  // For "1.5K", fraction is 5 and scale 10: (5 << 10) / 10 = 512, added to 1024 makes 1536.
  // Shifting before dividing keeps the precision; the division cuts to a whole byte.
  const std::uint64_t part = (fraction << shift) / scale;  // fraction < 10^6 < 2^20: no overflow
  if (part > UINT64_MAX - bytes) return false;
  *out = bytes + part;
  return true;
}

bool ParseDay(std::string_view text, std::int64_t* day_start) {
  int v[3] = {0, 0, 0};
  const std::size_t most[3] = {4, 2, 2};
  std::size_t i = 0;
  char separator = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (i >= text.size()) return false;
      const char c = text[i++];
      if (c != '-' && c != '/' && c != '.') return false;
      // The first separator is remembered and the second must equal it: "2026-1/5" is refused.
      if (separator != 0 && c != separator) return false;
      separator = c;
    }
    const std::size_t first = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v[k] = v[k] * 10 + (text[i] - '0');
    const std::size_t len = i - first;
    if (k == 0 ? len != 4 : len == 0 || len > most[k]) return false;
  }
  if (i != text.size()) return false;
  const int y = v[0], m = v[1], d = v[2];
  // Years before 1601, where Windows file times begin, are refused along with days the calendar
  // does not have.
  if (y < 1601 || !IsCivilDate(y, m, d)) return false;
  *day_start = DaysFromCivil(y, m, d) * kSecondsPerDay;
  return true;
}

bool ModifiedWallClock(const Entry& e, std::int64_t* seconds) {
  std::int64_t t = 0;
  if (!EntryModifiedUnix(e, &t)) return false;
  if (e.time_base == TimeBase::kFileTime) {
    // File times count in UTC, so the offset that applies at t is added; if none can be had, t
    // stays in UTC. Other time bases skip this step.
    long offset = 0;
    if (LocalUtcOffset(t, &offset)) t += offset;
  }
  *seconds = t;
  return true;
}

bool RowFilter::Matches(const Entry& e, std::string_view shown_name) const {
  // Must come before the directory test: an empty filter lets directories through, any other drops
  // them.
  if (empty()) return true;
  if (e.directory) return false;
  if (deleted_only && !e.deleted) return false;
  if (min_size && e.size < *min_size) return false;
  if (max_size && e.size > *max_size) return false;
  if (type != TypeGroup::kAny && TypeGroupOf(shown_name) != type) return false;
  if (since || until) {
    std::int64_t t = 0;
    // An entry without a known time fails as soon as either day bound is set.
    if (!ModifiedWallClock(e, &t)) return false;
    if (since && t < *since) return false;
    // until is the start of its day, so the bound is the start of the next one; since and until on
    // the same day keep exactly that day.
    if (until && t >= *until + kSecondsPerDay) return false;
  }
  return NameMatches(name, shown_name);
}

}  // namespace fernquill
