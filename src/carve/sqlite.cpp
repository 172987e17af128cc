// SQLite: a 100-byte header; page size (u16 BE at 16, 1 meaning 65536) times the page count
// (u32 BE at 28, valid when the change counter at 24 equals the one at 92) is the file.
#include "carve/format.h"

namespace fernquill::carve {
namespace {

bool Header(ByteSpan h) {
  if (h.size() < 32) return false;
  const std::uint32_t page = Be16(h, 16);
  return (page == 1 || (page >= 512 && (page & (page - 1)) == 0)) && U8(h, 21) == 64 && U8(h, 22) == 32 && U8(h, 23) == 32;
}

Walk WalkSqlite(Input& in) {
  const auto h = in.At(0, 100);
  if (!h) return {};
  const std::uint64_t page = Be16(*h, 16) == 1 ? 65536 : Be16(*h, 16);
  const std::uint64_t pages = Be32(*h, 28);
  if (pages == 0 || Be32(*h, 24) != Be32(*h, 92)) return Guessed(std::min(in.next_start(), in.limit()));
  const std::uint64_t size = page * pages;
  if (!in.Fits(0, size)) return Guessed(in.limit());
  // The first page is a table b-tree page (leaf or interior): its type byte follows the header.
  const auto first = in.At(100, 1);
  if (!first || (U8(*first, 0) != 0x0D && U8(*first, 0) != 0x05)) return Guessed(size);
  return Whole(size);
}

}  // namespace

extern const Format kSqlite{"sqlite", CarvedGroup::kDocuments, std::uint64_t{16} << 30, std::string_view("SQLite format 3\0", 16), 0, Header, WalkSqlite};

}  // namespace fernquill::carve
