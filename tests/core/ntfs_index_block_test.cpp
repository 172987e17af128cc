// INDX blocks byte by byte: the update sequence, the entries that lie inside the bytes in use,
// the names and parents their keys give.
#include <gtest/gtest.h>

#include "core/ntfs_craft.h"
#include "ntfs/index_block.h"

namespace fq = fernquill;
using namespace fqtest;

namespace {

struct Key {
  std::uint32_t record;
  std::uint32_t parent;
  std::u16string name;
  bool directory;
  int nameSpace;
};

// A 4096-byte block holding the entries in order, then the last entry; the update sequence at
// 0x28 and every stride's end holding its number, as the disk has it.
Bytes IndexBlock(const std::vector<Key>& keys, std::uint16_t usn = 0x0304) {
  Bytes b(4096);
  std::memcpy(b.data(), "INDX", 4);
  PutU16(b, 0x04, 0x28);
  PutU16(b, 0x06, 9);
  const std::size_t first = 0x40;  // from 0x18: past the update sequence array
  std::size_t p = 0x18 + first;
  for (const Key& k : keys) {
    Bytes v = FileNameValue(k.parent, k.name, k.nameSpace);
    PutU32(v, 0x38, k.directory ? 0x10000000u : 0x20u);
    const std::size_t len = (16 + v.size() + 7) & ~std::size_t{7};
    PutU64(b, p, k.record | (std::uint64_t{1} << 48));
    PutU16(b, p + 8, static_cast<std::uint16_t>(len));
    PutU16(b, p + 10, static_cast<std::uint16_t>(v.size()));
    std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(p + 16));
    p += len;
  }
  PutU16(b, p + 8, 16);
  PutU32(b, p + 12, 2);
  p += 16;
  PutU32(b, 0x18, static_cast<std::uint32_t>(first));
  PutU32(b, 0x1C, static_cast<std::uint32_t>(p - 0x18));
  PutU32(b, 0x20, 4096 - 0x18);
  PutU16(b, 0x28, usn);
  for (std::size_t i = 1; i <= 8; ++i) {
    std::memcpy(b.data() + 0x28 + 2 * i, b.data() + i * 512 - 2, 2);
    PutU16(b, i * 512 - 2, usn);
  }
  return b;
}

const std::vector<Key> kKeys = {
    {70, 64, u"第01卷", true, 1},
    {71, 64, u"DIR~1", true, 2},
    {72, 64, u"照片.jpg", false, 3},
};

TEST(NtfsIndexBlock, EntriesGiveNamesParentsAndKinds) {
  Bytes b = IndexBlock(kKeys);
  std::vector<fq::_tagIndexName> out;
  ASSERT_TRUE(fq::ParseIndexBlock(b, &out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].fileRef & 0xFFFFFFFFFFFFu, 70u);
  EXPECT_EQ(out[0].parentRef & 0xFFFFFFFFFFFFu, 64u);
  EXPECT_EQ(out[0].name, "第01卷");
  EXPECT_TRUE(out[0].IsDirectory());
  EXPECT_EQ(out[1].nameSpace, 2);
  EXPECT_EQ(out[2].name, "照片.jpg");
  EXPECT_FALSE(out[2].IsDirectory());
}

// Each damage, on a good block: refused, or cut short with the entries before it kept.
TEST(NtfsIndexBlock, DamageIsRefused) {
  struct Case {
    const char* what;
    void (*spoil)(Bytes&);
    bool parses;
    std::size_t entries;
  } cases[] = {
      {"not INDX", [](Bytes& b) { b[0] = std::byte{'F'}; }, false, 0},
      {"a stride end that lost its number", [](Bytes& b) { PutU16(b, 3 * 512 - 2, 0x9999); }, false, 0},
      {"update sequence count for another size", [](Bytes& b) { PutU16(b, 0x06, 3); }, false, 0},
      {"update sequence array past the block", [](Bytes& b) { PutU16(b, 0x04, 4090); }, false, 0},
      {"bytes in use past the block", [](Bytes& b) { PutU32(b, 0x1C, 5000); }, false, 0},
      {"first entry past the bytes in use", [](Bytes& b) { PutU32(b, 0x18, 4000); }, false, 0},
      {"second entry's length past the bytes in use", [](Bytes& b) {
         const std::size_t second = 0x58 + (std::to_integer<std::size_t>(b[0x58 + 8]) | std::to_integer<std::size_t>(b[0x58 + 9]) << 8);
         PutU16(b, second + 8, 4000);
       }, false, 1},
      {"first entry's key longer than the entry", [](Bytes& b) { PutU16(b, 0x58 + 10, 0x200); }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = IndexBlock(kKeys);
    c.spoil(b);
    std::vector<fq::_tagIndexName> out;
    EXPECT_EQ(fq::ParseIndexBlock(b, &out), c.parses);
    EXPECT_EQ(out.size(), c.entries);
  }
}

}  // namespace
