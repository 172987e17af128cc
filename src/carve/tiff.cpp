// TIFF and the camera raws built on it (CR2, NEF, ARW, DNG). A TIFF names no length of its
// own: the file ends at the furthest byte its IFDs point to (IFDs, values, strips, tiles).
#include <cctype>
#include <cstdio>

#include "carve/tiff_ifd.h"
#include "util/times.h"

namespace fernquill::carve {

std::optional<std::int64_t> ExifTime(std::string_view when, std::string_view offset) {
  int y, mo, d, h, mi, s;
  if (when.size() < 19 || std::sscanf(std::string(when.substr(0, 19)).c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> local = CivilToUnix(y, mo, d, h, mi, s);
  if (!local) return std::nullopt;
  int oh, om;
  char sign;
  if (offset.size() >= 6 && std::sscanf(std::string(offset.substr(0, 6)).c_str(), "%c%2d:%2d", &sign, &oh, &om) == 3 &&
      (sign == '+' || sign == '-')) {
    const std::int64_t off = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
    return *local - off;
  }
  long zone = 0;
  if (LocalUtcOffset(*local, &zone)) return *local - zone;
  return local;
}

std::string PhotoName(const TiffFacts& facts) {
  // The stamp shows the camera's own clock, as the camera would have named the file.
  if (facts.clock) return Stamp("IMG", *facts.clock);
  return SafeName(facts.model);
}

namespace {

bool Header(ByteSpan h) {
  if (h.size() < 8) return false;
  const std::uint32_t first = Same(h, 0, "II") ? LoadU32(h, 4) : Be32(h, 4);
  return first >= 8 && first < (std::uint32_t{1} << 30);
}

Walk WalkTiff(Input& in) {
  const TiffFacts facts = ReadTiff([&](std::uint64_t off, std::size_t n) { return in.At(off, n); });
  if (!facts.ok || facts.end <= 8) return {};
  Walk w = facts.damaged || !facts.has_image_data || !in.Fits(0, facts.end) ? Guessed(std::min(facts.end, in.limit()))
                                                                             : Whole(facts.end);
  const auto head = in.At(0, 16);
  std::string make = facts.make;
  for (char& c : make) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (head && Same(*head, 8, "CR")) {
    w.extension = "cr2";
  } else if (facts.dng) {
    w.extension = "dng";
  } else if (make.starts_with("NIKON")) {
    w.extension = "nef";
  } else if (make.starts_with("SONY")) {
    w.extension = "arw";
  }
  w.name = PhotoName(facts);
  if (facts.taken) w.time = *facts.taken;
  return w;
}

}  // namespace

extern const Format kTiffLe{"tif", CarvedGroup::kPictures, std::uint64_t{1} << 30, std::string_view("II*\0", 4), 0, Header, WalkTiff};
extern const Format kTiffBe{"tif", CarvedGroup::kPictures, std::uint64_t{1} << 30, std::string_view("MM\0*", 4), 0, Header, WalkTiff};

}  // namespace fernquill::carve
