// Byte-level FAT decoding: boot records and geometry, table entries, chain values, short
// names, long names, time texts.
#include <gtest/gtest.h>

#include <array>

#include "support/test_volumes.h"
#include "core/fat_craft.h"
#include "fat/dir_entry.h"
#include "fat/fat_boot.h"
#include "fat/fat_table.h"
#include "util/text.h"
#include "volume/volume.h"

using namespace fernquill;
using fqtest::Checksum;
using fqtest::LfnEntries;
using fqtest::Put16;
using fqtest::Put32;
using fqtest::ShortEntry;

namespace {

struct Bpb {
  int bps = 512, spc = 1, reserved = 1, fats = 2, root = 224, total16 = 2880, fat16 = 9;
  std::uint32_t total32 = 0, fat32 = 0, root_cluster = 2, hidden = 0;
};

std::array<std::byte, 512> BootOf(const Bpb& p) {
  std::array<std::byte, 512> b {};
  Put16(&b[0x0B], static_cast<std::uint16_t>(p.bps));
  b[0x0D] = std::byte(p.spc);
  Put16(&b[0x0E], static_cast<std::uint16_t>(p.reserved));
  b[0x10] = std::byte(p.fats);
  Put16(&b[0x11], static_cast<std::uint16_t>(p.root));
  Put16(&b[0x13], static_cast<std::uint16_t>(p.total16));
  Put16(&b[0x16], static_cast<std::uint16_t>(p.fat16));
  Put32(&b[0x1C], p.hidden);
  Put32(&b[0x20], p.total32);
  Put32(&b[0x24], p.fat32);
  Put32(&b[0x2C], p.root_cluster);
  return b;
}

TEST(FatBoot, FieldsAndLayout) {
  // A 1.44 MB floppy.
  auto b = BootOf({});
  _tagFat12Boot r;
  ASSERT_TRUE(ParseFat12Boot(b, &r));
  EXPECT_EQ(r.rootEntryCount, 224);
  FatGeometry g;
  ASSERT_TRUE(Fat12Geometry(r, 0, &g));
  EXPECT_EQ(g.type, FatType::kFat12);
  EXPECT_EQ(g.rootStart, 19u);
  EXPECT_EQ(g.rootSectors, 14u);
  EXPECT_EQ(g.dataStart, 33u);
  EXPECT_EQ(g.clusterCount, 2847u);

  struct Case {
    int root;
    std::uint32_t sectors;
  } roots[] = {{512, 32}, {224, 14}, {100, 7}, {16, 1}};
  for (auto c : roots) {
    Bpb p;
    p.root = c.root;
    ASSERT_TRUE(ParseFat12Boot(BootOf(p), &r));
    ASSERT_TRUE(Fat12Geometry(r, 0, &g));
    EXPECT_EQ(g.rootSectors, c.sectors) << c.root;
  }

  Bpb p32;
  p32.root = 0;
  p32.fat16 = 0;
  p32.total16 = 0;
  p32.total32 = 1 << 20;
  p32.fat32 = 1024;
  p32.spc = 0x80;
  p32.hidden = 2048;
  p32.root_cluster = 256;
  _tagFat32Boot r32;
  ASSERT_TRUE(ParseFat32Boot(BootOf(p32), &r32));
  EXPECT_EQ(r32.sectorsPerCluster, 128);
  EXPECT_EQ(r32.hiddenSectors, 2048u);
  EXPECT_EQ(r32.rootCluster, 256u);
  ASSERT_TRUE(Fat32Geometry(r32, 0, &g));
  EXPECT_EQ(g.dataStart, 1u + 2 * 1024);
  EXPECT_EQ(g.type, FatType::kFat32);

  // Which table copy is read, and whether a second is compared with it (extFlags: bit 7
  // mirroring off, bits 0..3 the active copy).
  const struct {
    std::uint16_t ext;
    std::uint32_t fat_start, copies;
  } mirroring[] = {{0x0000, 1, 2}, {0x0001, 1, 2}, {0x0080, 1, 1}, {0x0081, 1 + 1024, 1}, {0x008F, 1, 1}};
  for (auto m : mirroring) {
    r32.extFlags = m.ext;
    ASSERT_TRUE(Fat32Geometry(r32, 0, &g));
    EXPECT_EQ(g.fatStart, m.fat_start) << m.ext;
    EXPECT_EQ(g.fatCopies, m.copies) << m.ext;
    EXPECT_EQ(g.dataStart, 1u + 2 * 1024) << m.ext;
  }
}

TEST(FatBoot, CountOfClustersTellsFat12FromFat16) {
  // The FAT format's own boundaries: 4084 clusters are FAT12, 4085 FAT16.
  for (auto [clusters, type] : {std::pair{4084u, FatType::kFat12}, std::pair{4085u, FatType::kFat16},
                                std::pair{65524u, FatType::kFat16}}) {
    Bpb p;
    p.fats = 1;
    p.root = 512;
    p.fat16 = 256;  // room for 65536 16-bit entries
    p.total16 = 0;
    p.total32 = 1 + 256 + 32 + clusters;
    _tagFat12Boot r;
    FatGeometry g;
    ASSERT_TRUE(ParseFat12Boot(BootOf(p), &r));
    ASSERT_TRUE(Fat12Geometry(r, 0, &g));
    EXPECT_EQ(g.clusterCount, clusters);
    EXPECT_EQ(g.type, type) << clusters;
  }
}

TEST(FatBoot, ImpossibleGeometryIsRejected) {
  struct Case {
    const char* what;
    Bpb p;
  };
  auto with = [](auto f) {
    Bpb p;
    f(p);
    return p;
  };
  const Case cases[] = {
      {"all zero", with([](Bpb& p) { p = Bpb{0, 0, 0, 0, 0, 0, 0}; })},
      {"sector 0", with([](Bpb& p) { p.bps = 0; })},
      {"sector 256", with([](Bpb& p) { p.bps = 256; })},
      {"sector 513", with([](Bpb& p) { p.bps = 513; })},
      {"sector 8192", with([](Bpb& p) { p.bps = 8192; })},
      {"cluster 0", with([](Bpb& p) { p.spc = 0; })},
      {"cluster 3", with([](Bpb& p) { p.spc = 3; })},
      {"no table", with([](Bpb& p) { p.fats = 0; })},
      {"table size 0", with([](Bpb& p) { p.fat16 = 0; })},
      {"no reserved sector", with([](Bpb& p) { p.reserved = 0; })},
      {"no root", with([](Bpb& p) { p.root = 0; })},
      {"tables beyond the volume", with([](Bpb& p) { p.fat16 = 2000; })},
      {"root beyond the volume", with([](Bpb& p) { p.root = 65535; p.total16 = 100; })},
      {"no sectors", with([](Bpb& p) { p.total16 = 0; })},
  };
  for (const auto& c : cases) {
    _tagFat12Boot r;
    EXPECT_FALSE(ParseFat12Boot(BootOf(c.p), &r)) << c.what;
  }
  // FAT32: no table, a root cluster outside the data region.
  Bpb p32;
  p32.root = 0;
  p32.fat16 = 0;
  p32.total16 = 0;
  p32.total32 = 100000;
  p32.fat32 = 800;
  _tagFat32Boot r32;
  EXPECT_TRUE(ParseFat32Boot(BootOf(p32), &r32));
  for (std::uint32_t rc : {0u, 1u, 200000u}) {
    p32.root_cluster = rc;
    EXPECT_FALSE(ParseFat32Boot(BootOf(p32), &r32)) << rc;
  }
  p32.root_cluster = 2;
  p32.fat32 = 0;
  EXPECT_FALSE(ParseFat32Boot(BootOf(p32), &r32));
  // A sound record on a volume that is shorter than its own tables.
  _tagFat12Boot r;
  ASSERT_TRUE(ParseFat12Boot(BootOf({}), &r));
  FatGeometry g;
  EXPECT_TRUE(Fat12Geometry(r, 1474560, &g));
  EXPECT_FALSE(Fat12Geometry(r, 10 * 512, &g));
}

TEST(FatTable, EntriesOfEachWidth) {
  std::array<std::byte, 16> t {};
  // FAT12: clusters 2 and 3 share the bytes 03 40 00 at offset 3.
  t[3] = std::byte{0x03};
  t[4] = std::byte{0x40};
  t[5] = std::byte{0x00};
  EXPECT_EQ(DecodeFat12Entry(t, 2), 0x003u);
  EXPECT_EQ(DecodeFat12Entry(t, 3), 0x004u);
  EXPECT_FALSE(DecodeFat12Entry(t, 10).has_value());  // needs bytes 15 and 16
  // FAT16: the word at 2c.
  Put16(&t[6], 0xFFF8);
  EXPECT_EQ(DecodeFat16Entry(t, 3), 0xFFF8u);
  // FAT32: the word at 4c, its top four bits not part of the entry.
  Put32(&t[8], 0x10000005);
  EXPECT_EQ(DecodeFat32Entry(t, 2), 5u);
  Put32(&t[12], 0xFFFFFFFF);
  EXPECT_EQ(DecodeFat32Entry(t, 3), 0x0FFFFFFFu);
  EXPECT_FALSE(DecodeFat32Entry(t, 4).has_value());
}

TEST(FatTable, WhatEndsAWalk) {
  struct Case {
    FatType type;
    std::uint32_t v;
    FatLink want;
  } cases[] = {
      {FatType::kFat12, 0, FatLink::kFree},       {FatType::kFat12, 1, FatLink::kOutOfRange},
      {FatType::kFat12, 5, FatLink::kNext},       {FatType::kFat12, 101, FatLink::kOutOfRange},
      {FatType::kFat12, 0xFF0, FatLink::kOutOfRange}, {FatType::kFat12, 0xFF7, FatLink::kBad},
      {FatType::kFat12, 0xFF8, FatLink::kEnd},    {FatType::kFat12, 0xFFF, FatLink::kEnd},
      {FatType::kFat16, 0xFF8, FatLink::kOutOfRange}, {FatType::kFat16, 0xFFF7, FatLink::kBad},
      {FatType::kFat16, 0xFFF8, FatLink::kEnd},   {FatType::kFat16, 0xFFFF, FatLink::kEnd},
      {FatType::kFat32, 0xFFF8, FatLink::kOutOfRange}, {FatType::kFat32, 0x0FFFFFF7, FatLink::kBad},
      {FatType::kFat32, 0x0FFFFFF8, FatLink::kEnd}, {FatType::kFat32, 0x0FFFFFFF, FatLink::kEnd},
      {FatType::kFat32, 100, FatLink::kNext},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClassifyFatValue(c.type, c.v, 100), c.want) << static_cast<int>(c.type) << " " << std::hex << c.v;
}

TEST(FatTable, Fat12EntryAcrossASectorEdge) {
  // Cluster 341 starts at table byte 511, the last byte of the first table sector; its high
  // eight bits are the first byte of the next sector.
  fqtest::CraftedFat img(false, 64);
  std::vector<std::byte> bytes(512 * 8);
  bytes[512 + 511] = std::byte{0xA7};  // high nibble: cluster 341's low bits
  bytes[1024] = std::byte{0x12};
  MemoryVolume vol(bytes);
  FatGeometry g;
  g.type = FatType::kFat12;
  g.bytesPerSector = 512;
  g.sectorsPerCluster = 1;
  g.fatStart = 1;
  g.fatSectors = 2;
  g.clusterCount = 600;
  g.totalSectors = 8;
  FatTable table(vol, g, /*chunk_sectors=*/1);
  std::uint32_t v = 0;
  ASSERT_TRUE(GetFat12NextCluster(table, 341, &v));
  EXPECT_EQ(v, 0x12Au);
  ASSERT_TRUE(GetFat12NextCluster(table, 340, &v));
  EXPECT_EQ(v, 0x700u);
  EXPECT_EQ(table.reads(), 2u);  // each table sector read once
  // An entry beyond the table is no entry, and the value is left alone.
  v = 77;
  EXPECT_FALSE(GetFat12NextCluster(table, 2000, &v));
  EXPECT_EQ(v, 77u);
  EXPECT_FALSE(GetFat32NextCluster(table, 2, &v));  // wrong kind
}

// A chain 2 → 3 → 4 → end in two FAT16 table copies, one entry of one copy changed: the walk
// takes the second copy's entry only where the first's cannot go on (free, bad, off the volume,
// back into the chain) and the second's can; two copies alike or a second copy as bad change
// nothing, and a volume keeping one copy never asks the second.
TEST(FatTable, WalkFallsBackOnTheSecondCopy) {
  struct Case {
    const char* what;
    int copy;          // which copy is changed (0 the first, 1 the second)
    std::uint32_t c;   // whose entry
    std::uint32_t v;   // to what
    std::uint32_t copies;
    std::vector<std::uint32_t> want;
    ChainEnd end;
  } cases[] = {
      {"alike", 0, 2, 3, 2, {2, 3, 4}, ChainEnd::kEndMark},
      {"first off the volume", 0, 3, 900, 2, {2, 3, 4}, ChainEnd::kEndMark},
      {"first loops back", 0, 4, 2, 2, {2, 3, 4}, ChainEnd::kEndMark},
      {"first free", 0, 3, 0, 2, {2, 3, 4}, ChainEnd::kEndMark},
      {"first bad", 0, 3, 0xFFF7, 2, {2, 3, 4}, ChainEnd::kEndMark},
      {"first ends early: a sound end, kept", 0, 3, 0xFFFF, 2, {2, 3}, ChainEnd::kEndMark},
      {"first names another cluster: kept", 0, 3, 9, 2, {2, 3, 9}, ChainEnd::kFree},
      {"second off the volume: first kept", 1, 3, 900, 2, {2, 3, 4}, ChainEnd::kEndMark},
      {"one copy kept: no second asked", 0, 3, 900, 1, {2, 3}, ChainEnd::kOutOfRange},
  };
  for (const auto& k : cases) {
    // 1 reserved sector, two table copies of 1 sector each, then the clusters.
    std::vector<std::byte> bytes(512 * 16);
    for (std::size_t copy = 0; copy < 2; ++copy) {
      std::byte* t = bytes.data() + 512 * (1 + copy);
      fqtest::Put16(t + 4, 3);
      fqtest::Put16(t + 6, 4);
      fqtest::Put16(t + 8, 0xFFFF);
    }
    fqtest::Put16(bytes.data() + 512 * (1 + k.copy) + 2 * k.c, static_cast<std::uint16_t>(k.v));
    MemoryVolume vol(bytes);
    FatGeometry g;
    g.type = FatType::kFat16;
    g.bytesPerSector = 512;
    g.sectorsPerCluster = 1;
    g.fatStart = 1;
    g.fatSectors = 1;
    g.fatCopies = k.copies;
    g.dataStart = 3;
    g.clusterCount = 13;
    g.totalSectors = 16;
    FatTable table(vol, g);
    std::vector<std::uint32_t> got;
    const ChainEnd end = WalkChain(table, 2, [&](std::uint32_t c) {
      got.push_back(c);
      return true;
    });
    EXPECT_EQ(got, k.want) << k.what;
    EXPECT_EQ(end, k.end) << k.what;
  }
}

_tagFat12Item Decode(const fqtest::Entry32& e, LfnStack* stack = nullptr) {
  LfnStack none;
  _tagFat12Item it;
  EXPECT_TRUE(DecodeFatEntry(stack ? *stack : none, e, &it));
  return it;
}

TEST(FatEntry, ShortNames) {
  struct Case {
    const char* bytes;
    std::uint8_t attr;
    bool deleted;
    const char* want;
    bool dir;
  } cases[] = {
      {"FOO     BAR", 0x20, false, "FOO.BAR", false},
      {"README     ", 0x20, false, "README.", false},
      {"DOCS       ", 0x10, false, "DOCS    ", true},
      {"ARCH    ZIP", 0x10, false, "ARCH.ZIP", true},
      {"XYZ     TXT", 0x20, true, "_YZ.TXT", false},
      {"RO      TXT", 0x21, false, "RO.TXT", false},   // read-only file
      {"SYS     DIR", 0x16, false, "SYS.DIR", true},   // hidden system directory
      {"PLAIN   TXT", 0x00, false, "PLAIN.TXT", false},  // archive bit cleared
      {"RDONLY  TXT", 0x01, false, "RDONLY.TXT", false},
      {"\xB1\xA8\xB8\xE6    TXT", 0x20, false, "报告.TXT", false},  // code page 936
  };
  for (const auto& c : cases) {
    _tagFat12Item it = Decode(ShortEntry(c.bytes, c.attr, 0, 0, c.deleted));
    EXPECT_EQ(it.shortName, c.want) << c.bytes;
    EXPECT_EQ(it.isDirectory, c.dir) << c.bytes;
    EXPECT_EQ(it.isDeleted, c.deleted) << c.bytes;
    EXPECT_FALSE(it.hasLongName);
  }
  // Volume labels are no items.
  LfnStack stack;
  _tagFat12Item it;
  EXPECT_FALSE(DecodeFatEntry(stack, ShortEntry("MYDISK     ", 0x08), &it));
  EXPECT_FALSE(DecodeFatEntry(stack, ShortEntry("MYDISK     ", 0x28), &it));
  // Cluster words and size.
  auto e = ShortEntry("BIG     BIN", 0x20, 0x00010005, 0xFFFFFFFF);
  it = Decode(e);
  EXPECT_EQ(it.firstCluster, 65541u);
  EXPECT_EQ(it.fileSize, 4294967295u);
  EXPECT_EQ(it.DisplayName(), "BIG.BIN");
}

TEST(FatEntry, Times) {
  auto e = ShortEntry("T       TXT", 0x20);
  e[13] = std::byte{150};
  Put16(&e[14], 0x7BD5);
  Put16(&e[16], 0x4A21);
  Put16(&e[18], 0x4A20);
  Put16(&e[22], 0x7BD6);
  Put16(&e[24], 0x4A22);
  _tagFat12Item it = Decode(e);
  EXPECT_EQ(it.createdHundredths, 150);
  EXPECT_EQ(it.createdTimeWord, 0x7BD5);
  EXPECT_EQ(it.createdDateWord, 0x4A21);
  EXPECT_EQ(it.accessedDateWord, 0x4A20);
  EXPECT_EQ(it.modifiedTimeWord, 0x7BD6);
  EXPECT_EQ(it.modifiedDateWord, 0x4A22);
  EXPECT_EQ(it.modifiedUnix, 1483284642 + 86400 + 2);
  // The Unix time needs a real moment.
  it = Decode(ShortEntry("Z       TXT", 0x20));
  EXPECT_EQ(it.modifiedUnix, INT64_MIN);
  EXPECT_EQ(FatTimeToUnix(0x0021, 0), 315532800);  // 1980-01-01
  EXPECT_EQ(FatTimeToUnix(0x0C5D, 0), INT64_MIN);  // 1986-02-29 did not exist
}

TEST(FatEntry, ChecksumsAsToolsWriteThem) {
  // Values read from long-name pieces mtools wrote.
  EXPECT_EQ(Checksum("_SMILE  TXT"), 0xB7);
  EXPECT_EQ(Checksum("____    TXT"), 0x01);
  EXPECT_EQ(Checksum("____~1  TXT"), 0x3B);
  EXPECT_EQ(Checksum("LONGFI~1TXT"), 0xD4);
}

TEST(FatEntry, Classification) {
  auto e = ShortEntry("A       TXT", 0x20);
  EXPECT_EQ(ClassifyDirEntry(e), DirEntryKind::kShort);
  e[0] = std::byte{0};
  EXPECT_EQ(ClassifyDirEntry(e), DirEntryKind::kEnd);
  e[0] = std::byte{0xE5};
  EXPECT_EQ(ClassifyDirEntry(e), DirEntryKind::kShort);
  e[1] = std::byte{0xB0};
  EXPECT_EQ(ClassifyDirEntry(e), DirEntryKind::kIgnored);
  e[1] = std::byte{0xC2};
  EXPECT_EQ(ClassifyDirEntry(e), DirEntryKind::kIgnored);
  auto l = LfnEntries(u"abc", 1)[0];
  EXPECT_EQ(ClassifyDirEntry(l), DirEntryKind::kLongName);
  EXPECT_EQ(ClassifyDirEntry(std::span(l).first(31)), DirEntryKind::kEnd);
}

// Pushes the pieces as a listing does and decodes the short entry after them.
_tagFat12Item WithPieces(const std::vector<fqtest::Entry32>& pieces, const fqtest::Entry32& shortEntry,
                         LfnStack* left = nullptr) {
  LfnStack stack;
  for (const auto& p : pieces) {
    _tagLfnPiece piece;
    ParseLfnEntry(p, &piece);
    stack.push_back(piece);
  }
  _tagFat12Item it;
  EXPECT_TRUE(DecodeFatEntry(stack, shortEntry, &it));
  if (left) *left = stack;
  return it;
}

TEST(FatEntry, LongNamesLiveAndDeleted) {
  struct Case {
    const char* what;
    std::u16string name;
    std::string alias;  // 11 bytes
    bool deleted;
    bool found;
  } cases[] = {
      {"live ASCII", u"Long file name.txt", "LONGFI~1TXT", false, true},
      {"deleted ASCII", u"Long file name.txt", "LONGFI~1TXT", true, true},
      {"deleted, lower-case first letter", u"long file name.txt", "LONGFI~1TXT", true, true},
      // The alias of "+plus" starts with "_": the rebuilt first byte "+" does not match.
      {"deleted, alias differs", u"+plus.txt", "_PLUS~1 TXT", true, false},
      // Chinese Windows: the alias starts with the code page 936 bytes of the first character.
      {"deleted Chinese, Windows alias", u"中文文档.txt", "\xD6\xD0\xCE\xC4\xCE\xC4~1TXT", true, true},
      {"live Chinese, Windows alias", u"中文文档.txt", "\xD6\xD0\xCE\xC4\xCE\xC4~1TXT", false, true},
      // Tools that write "_" for a Chinese character.
      {"deleted Chinese, underscore alias", u"测试文件.txt", "____~1  TXT", true, true},
      // No code page form: "_" as Windows writes it. The surrogate pair survives.
      {"deleted emoji", u"\U0001F600a.txt", "_A~1    TXT", true, true},
      {"exactly 13 characters", u"thirteen.char", "THIRTE~1CHA", false, true},
      {"13 + 5 characters", u"abcdefghijklmnopq", "ABCDEF~1   ", true, true},
      {"pair across pieces", u"123456789012\U0001F600x", "123456~1   ", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LfnStack left;
    _tagFat12Item it = WithPieces(LfnEntries(c.name, Checksum(c.alias), c.deleted),
                                  ShortEntry(c.alias, 0x20, 0, 0, c.deleted), &left);
    EXPECT_EQ(it.hasLongName, c.found);
    if (c.found) {
      EXPECT_EQ(it.longName, Utf16ToUtf8(c.name));
      EXPECT_EQ(it.DisplayName(), it.longName);
      EXPECT_TRUE(left.empty());
    } else {
      EXPECT_FALSE(left.empty());  // the pieces stay for whatever follows
      EXPECT_TRUE(it.longName.empty());
    }
  }
}

TEST(FatEntry, PiecesOfAnotherNameStay) {
  LfnStack left;
  _tagFat12Item it = WithPieces(LfnEntries(u"Other name.txt", Checksum("OTHERN~1TXT")),
                                ShortEntry("PLAIN   TXT", 0x20), &left);
  EXPECT_FALSE(it.hasLongName);
  EXPECT_EQ(it.shortName, "PLAIN.TXT");
  EXPECT_EQ(left.size(), 2u);
  // A piece whose first group is empty keeps the fresh attribute and checksum.
  auto e = LfnEntries(u"x", 0x55)[0];
  Put16(&e[1], 0);
  _tagLfnPiece p;
  EXPECT_FALSE(ParseLfnEntry(e, &p));
  EXPECT_EQ(p.checksum, 0);
  EXPECT_EQ(p.attribute, 0);
}

}  // namespace
