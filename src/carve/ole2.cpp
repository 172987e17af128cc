// OLE2 compound files (DOC, XLS, PPT, MSG): a 512-byte header (sector shift at 0x1E, FAT
// sector count at 0x2C, first directory sector at 0x30, first DIFAT sector at 0x44 and their
// count at 0x48, the first 109 FAT sector numbers at 0x4C), sectors after it. The file ends
// after the highest sector its FAT marks used. The root's stream names say what it holds.
#include <algorithm>

#include "carve/format.h"

namespace fernquill::carve {
namespace {

constexpr std::uint32_t kFree = 0xFFFFFFFF, kEndOfChain = 0xFFFFFFFE;

bool Header(ByteSpan h) {
  return h.size() >= 64 && LoadU16(h, 0x1C) == 0xFFFE && (LoadU16(h, 0x1E) == 9 || LoadU16(h, 0x1E) == 12);
}

Walk WalkOle(Input& in) {
  const auto first = in.At(0, 512);
  if (!first) return {};
  const std::vector<std::byte> header(first->begin(), first->end());
  const ByteSpan h0(header);
  const ByteSpan* h = &h0;
  const std::uint32_t shift = LoadU16(*h, 0x1E);
  const std::uint64_t sector = std::uint64_t{1} << shift;
  const std::uint32_t fat_count = LoadU32(*h, 0x2C);
  if (fat_count == 0 || fat_count > (1u << 20)) return {};
  auto at = [&](std::uint64_t s) { return sector + s * sector; };
  // The FAT's own sectors: 109 in the header, the rest in the DIFAT chain.
  std::vector<std::uint32_t> fat;
  for (std::uint32_t i = 0; i < 109 && fat.size() < fat_count; ++i) fat.push_back(LoadU32(*h, 0x4C + i * 4));
  std::uint32_t difat = LoadU32(*h, 0x44);
  for (std::uint32_t n = 0; fat.size() < fat_count && difat < kEndOfChain && n < LoadU32(*h, 0x48); ++n) {
    const auto d = in.At(at(difat), static_cast<std::size_t>(sector));
    if (!d) return Guessed(std::min(in.next_start(), in.limit()));
    const std::size_t per = static_cast<std::size_t>(sector / 4) - 1;
    for (std::size_t i = 0; i < per && fat.size() < fat_count; ++i) fat.push_back(LoadU32(*d, i * 4));
    difat = LoadU32(*d, per * 4);
  }
  if (fat.size() < fat_count) return Guessed(std::min(in.next_start(), in.limit()));
  std::uint64_t used = 0;  // one past the highest sector in use
  std::vector<std::uint32_t> table;
  for (std::size_t k = 0; k < fat.size(); ++k) {
    const auto f = in.At(at(fat[k]), static_cast<std::size_t>(sector));
    if (fat[k] >= kEndOfChain - 4 || !f) return Guessed(std::min(in.next_start(), in.limit()));
    for (std::size_t i = 0; i < sector / 4; ++i) {
      const std::uint32_t v = LoadU32(*f, i * 4);
      if (table.size() < (1u << 22)) table.push_back(v);
      if (v != kFree) used = k * (sector / 4) + i + 1;
    }
  }
  const std::uint64_t length = at(used);
  Walk w = in.Fits(0, length) ? Whole(length) : Guessed(in.limit());
  w.extension = "ole";
  // The directory's first sector holds the root and the first streams' names (UTF-16).
  if (auto dir = in.At(at(LoadU32(*h, 0x30)), static_cast<std::size_t>(std::min<std::uint64_t>(sector, 4096)))) {
    for (std::size_t e = 0; e + 128 <= dir->size(); e += 128) {
      std::string name;
      for (std::size_t i = 0; i < 64; i += 2) {
        const std::uint16_t c = LoadU16(*dir, e + i);
        if (c == 0) break;
        name += c < 0x80 ? static_cast<char>(c) : '?';
      }
      if (name == "WordDocument") w.extension = "doc";
      if (name == "Workbook" || name == "Book") w.extension = "xls";
      if (name == "PowerPoint Document") w.extension = "ppt";
      if (name.starts_with("__substg1.0_") || name.starts_with("__nameid_version1.0")) w.extension = "msg";
    }
  }
  if (w.extension == "ole") w.group = CarvedGroup::kOther;
  return w;
}

}  // namespace

extern const Format kOle2{"doc", CarvedGroup::kDocuments, std::uint64_t{4} << 30, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 0, Header, WalkOle};

}  // namespace fernquill::carve
