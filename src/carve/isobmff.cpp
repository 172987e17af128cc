// The ISO base media file format (MP4, MOV, M4A, 3GP, HEIC, AVIF): top-level boxes (u32 size,
// 4-byte type; size 1: a u64 size follows; size 0: to the end of the file) from "ftyp" on.
// The file ends where the next eight bytes are no top-level box; it is whole when it holds
// the box that describes its media (moov, or meta for images) and every box fits. The movie
// header (moov/mvhd) holds the creation time, in seconds since 1904.
#include "carve/format.h"

namespace fernquill::carve {
namespace {

bool Header(ByteSpan h) {
  if (h.size() < 16) return false;
  const std::uint32_t size = Be32(h, 0);
  return size >= 16 && size <= 4096 && size % 4 == 0;
}

bool TopLevel(ByteSpan t) {
  static constexpr std::string_view kTypes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta",
                                                "pdin", "moof", "mfra", "styp", "sidx", "pnot", "udta", "junk"};
  for (std::string_view k : kTypes) {
    if (Same(t, 0, k)) return true;
  }
  return false;
}

std::optional<std::int64_t> MovieTime(Input& in, std::uint64_t moov, std::uint64_t moov_end) {
  std::uint64_t pos = moov + 8;
  while (pos < moov_end) {
    const auto h = in.At(pos, 8);
    if (!h) return std::nullopt;
    const std::uint64_t size = Be32(*h, 0);
    if (size < 8) return std::nullopt;
    if (Same(*h, 4, "mvhd")) {
      const auto v = in.At(pos + 8, 12);
      if (!v) return std::nullopt;
      const std::uint64_t created = U8(*v, 0) == 1 ? Be64(*v, 4) : Be32(*v, 4);
      constexpr std::uint64_t k1904 = 2082844800;  // 1904-01-01 to 1970-01-01, seconds
      if (created <= k1904 || created - k1904 > (std::uint64_t{1} << 40)) return std::nullopt;
      return static_cast<std::int64_t>(created - k1904);
    }
    pos += size;
  }
  return std::nullopt;
}

Walk WalkBoxes(Input& in) {
  const auto ftyp = in.At(0, 12);
  if (!ftyp) return {};
  const std::string_view brand = AsText(ftyp->subspan(8, 4));
  Walk w;
  w.extension = "mp4";
  if (brand == "qt  ") {
    w.extension = "mov";
  } else if (brand == "M4A " || brand == "M4B ") {
    w.extension = "m4a";
    w.group = CarvedGroup::kAudio;
  } else if (brand.starts_with("3g")) {
    w.extension = "3gp";
  } else if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1" || brand == "heim") {
    w.extension = "heic";
    w.group = CarvedGroup::kPictures;
  } else if (brand == "avif") {
    w.extension = "avif";
    w.group = CarvedGroup::kPictures;
  }
  std::uint64_t pos = 0;
  bool described = false, broken = false;
  while (true) {
    const auto h = in.At(pos, 16);
    const auto h8 = h ? h : in.At(pos, 8);
    if (!h8 || !TopLevel(h8->subspan(4, 4))) break;
    std::uint64_t size = Be32(*h8, 0);
    if (size == 1) {
      if (!h) {
        broken = true;
        break;
      }
      size = Be64(*h, 8);
    } else if (size == 0) {
      broken = true;  // to the end of a file whose end is what we look for
      break;
    }
    if (size < 8 || !in.Fits(pos, size)) {
      broken = true;
      break;
    }
    const bool meta = Same(*h8, 4, "meta");
    if (Same(*h8, 4, "moov")) {
      described = true;
      if (auto t = MovieTime(in, pos, pos + size)) {
        w.time = *t;
        w.name = Stamp(w.group == CarvedGroup::kAudio ? "AUD" : "VID", *t);
      }
    }
    if (meta) described = true;
    pos += size;
  }
  if (pos == 0) return {};
  w.length = broken ? std::min(in.limit(), std::max(pos, in.next_start())) : pos;
  w.certainty = described && !broken ? CarveCertainty::kWhole : CarveCertainty::kEndGuessed;
  return w;
}

}  // namespace

extern const Format kIsoBmff{"mp4", CarvedGroup::kVideos, std::uint64_t{16} << 30, "ftyp", 4, Header, WalkBoxes};

}  // namespace fernquill::carve
