#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/test_volumes.h"
#include "core/test_support.h"
#include "volume/volume.h"
#include "volume/volume_list.h"

using namespace fernquill;

namespace {

std::vector<std::byte> Pattern(std::size_t n) {
  std::vector<std::byte> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::byte(i * 7 + 3);
  return v;
}

std::string TempImage(const std::vector<std::byte>& data) {
  auto p = std::filesystem::temp_directory_path() /
           ("fq-vol-" + std::to_string(::getpid()) + "-" + std::to_string(data.size()) + ".img");
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  return p.string();
}

TEST(ReadBootSector, RefusesNullOrSmallBufferWithoutOpening) {
  std::array<std::byte, 512> buf {};
  // The path does not exist: had it been opened, the result would be the same false, so use a
  // real image and show the size check wins.
  std::string img = TempImage(Pattern(4096));
  EXPECT_FALSE(ReadBootSector(img, nullptr, 512));
  EXPECT_FALSE(ReadBootSector(img, buf.data(), 511));
  EXPECT_EQ(buf[0], std::byte{0});
  EXPECT_TRUE(ReadBootSector(img, buf.data(), 512));
  EXPECT_EQ(buf[1], std::byte(10));
  std::filesystem::remove(img);
}

TEST(ReadBootSector, MissingPathFailsCleanly) {
  std::array<std::byte, 512> buf {};
  EXPECT_FALSE(ReadBootSector("/nonexistent/fernquill.img", buf.data(), 512));
  int err = 0;
  EXPECT_EQ(OpenVolume("/nonexistent/fernquill.img", &err), nullptr);
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(OpenVolume("", &err), nullptr);
  EXPECT_EQ(OpenVolume("/tmp", &err), nullptr);  // a folder is no volume
}

TEST(ReadBootSector, EmptyImageGivesTrueAndLeavesBuffer) {
  std::string img = TempImage({});
  std::array<std::byte, 512> buf;
  buf.fill(std::byte{0xAB});
  EXPECT_TRUE(ReadBootSector(img, buf.data(), 512));
  EXPECT_EQ(buf[0], std::byte{0xAB});
  EXPECT_EQ(buf[511], std::byte{0xAB});
  std::filesystem::remove(img);
}

TEST(ReadFully, ShortReadsAreReadToTheEnd) {
  auto data = Pattern(3000);
  FaultyVolume vol(std::make_unique<MemoryVolume>(data), UINT64_MAX, 256);
  std::vector<std::byte> buf(1024);
  ReadOutcome r = ReadFully(vol, 100, buf);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.got, 1024u);
  EXPECT_EQ(buf[0], data[100]);
  EXPECT_EQ(buf[1023], data[1123]);
  EXPECT_EQ(vol.calls(), 4u);
}

TEST(ReadFully, EndOfVolumeAndErrors) {
  auto data = Pattern(1000);
  MemoryVolume mem(data);
  std::vector<std::byte> buf(512);
  ReadOutcome tail = ReadFully(mem, 800, buf);
  EXPECT_TRUE(tail.ok);
  EXPECT_EQ(tail.got, 200u);
  EXPECT_FALSE(ReadExact(mem, 800, buf));
  EXPECT_TRUE(ReadExact(mem, 488, buf));

  FaultyVolume bad(std::make_unique<MemoryVolume>(data), 600, 128);
  std::vector<std::byte> big(1000);
  ReadOutcome r = ReadFully(bad, 0, big);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.got, 512u);  // four whole chunks before the one that reaches past 600
}

TEST(Volume, LargeReadsAtSixtyFourBitOffsets) {
  // A sparse file larger than 4 GiB: the read at its end must land there, not wrap.
  auto p = std::filesystem::temp_directory_path() / ("fq-big-" + std::to_string(::getpid()));
  {
    std::ofstream f(p, std::ios::binary);
    f.seekp((5ull << 30) - 4);
    f.write("TAIL", 4);
  }
  auto vol = OpenVolume(p.string());
  ASSERT_NE(vol, nullptr);
  EXPECT_EQ(vol->Size(), 5ull << 30);
  std::array<std::byte, 4> buf {};
  EXPECT_TRUE(ReadExact(*vol, (5ull << 30) - 4, buf));
  EXPECT_EQ(buf[0], std::byte{'T'});
  std::filesystem::remove(p);
}

TEST(VolumeKind, BlkidNamesMapToWindowsNames) {
  struct Case { const char* type; const char* version; const char* kind; };
  const Case cases[] = {
      {"vfat", "FAT12", "FAT"}, {"vfat", "FAT16", "FAT"}, {"vfat", "FAT32", "FAT32"},
      {"ntfs", "", "NTFS"},     {"exfat", "1.0", ""},     {"ext4", "1.0", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(KindFromBlkid(c.type, c.version), c.kind) << c.type;
}

TEST(VolumeKind, ProbeTellsRealImagesApart) {
  struct Case { const char* image; const char* kind; const char* label; };
  const Case cases[] = {
      {"probe/fat12.img", "FAT", "FQFAT12"}, {"probe/fat16.img", "FAT", "FQFAT16"},
      {"probe/fat32.img", "FAT32", "FQFAT32"}, {"probe/ntfs.img", "NTFS", "FQNTFS"},
      {"probe/ext4.img", "", ""},              {"probe/blank.img", "", ""},
      {"probe/missing.img", "", ""},
  };
  for (const auto& c : cases) {
    std::string label;
    EXPECT_EQ(ProbeFsKind(fqtest::Fixture(c.image), &label), c.kind) << c.image;
    if (*c.kind) {
      EXPECT_EQ(label, c.label) << c.image;
    }
  }
  if (std::filesystem::exists(fqtest::Fixture("probe/exfat.img"))) {
    EXPECT_EQ(ProbeFsKind(fqtest::Fixture("probe/exfat.img")), "");
  }
}

TEST(VolumeList, ListsOnlyKnownKinds) {
  for (const auto& v : ListVolumes()) {
    EXPECT_TRUE(v.kind == "FAT" || v.kind == "FAT32" || v.kind == "NTFS") << v.path;
    EXPECT_EQ(v.path.rfind("/dev/", 0), 0u);
  }
}

}  // namespace
