#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/test_volumes.h"
#include "core/test_support.h"
#include "disks/system_volumes.h"
#include "support/loop_device.h"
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

// Scans of free space pass over the holes of a sparse image: each answer must name where data
// may lie, seen through a window too; a volume that knows of no holes calls everything data.
TEST(Volume, DataRangesOfASparseFile) {
  auto p = std::filesystem::temp_directory_path() / ("fq-holes-" + std::to_string(::getpid()));
  const std::uint64_t kMiB = 1 << 20;
  {
    std::ofstream f(p, std::ios::binary);
    f.write("HEAD", 4);
    f.seekp(4 * kMiB);
    f.write("BODY", 4);
    f.seekp(8 * kMiB - 4);
    f.write("TAIL", 4);
  }
  auto vol = OpenVolume(p.string());
  ASSERT_NE(vol, nullptr);
  const Volume::DataRange head = vol->DataFrom(0);
  EXPECT_EQ(head.first, 0u);
  const Volume::DataRange mid = vol->DataFrom(64 * 1024);
  if (mid.first == 64 * 1024) {
    std::filesystem::remove(p);
    GTEST_SKIP() << "the temporary folder's file system does not tell holes";
  }
  EXPECT_LE(head.end, mid.first);
  // The data at 4 MiB lies in the range found (file systems round holes to their blocks).
  EXPECT_GT(mid.first, 64 * 1024u);
  EXPECT_LE(mid.first, 4 * kMiB);
  EXPECT_GT(mid.end, 4 * kMiB + 3);
  std::array<std::byte, 4> buf{};
  ASSERT_TRUE(ReadExact(*vol, 4 * kMiB, buf));
  EXPECT_EQ(buf[0], std::byte{'B'});
  // Seen through a window from 1 MiB on: the same range, moved.
  VolumeSource windowed(p.string());
  windowed.offset = kMiB;
  windowed.length = 6 * kMiB;
  auto win = OpenVolume(windowed);
  ASSERT_NE(win, nullptr);
  const Volume::DataRange w = win->DataFrom(0);
  EXPECT_EQ(w.first, mid.first - kMiB);
  EXPECT_LE(w.end, 6 * kMiB);
  // Past the window's last data: nothing but zeros up to its end.
  const Volume::DataRange after = win->DataFrom(mid.end - kMiB);
  EXPECT_GE(after.first, mid.end - kMiB);
  std::filesystem::remove(p);

  MemoryVolume mem(std::vector<std::byte>(4096));
  const Volume::DataRange all = mem.DataFrom(100);
  EXPECT_EQ(all.first, 100u);
  EXPECT_EQ(all.end, UINT64_MAX);
}

TEST(VolumeKind, BlkidNamesMapToWindowsNames) {
  struct Case { const char* type; const char* version; const char* kind; };
  const Case cases[] = {
      {"vfat", "FAT12", "FAT"}, {"vfat", "FAT16", "FAT"}, {"vfat", "FAT32", "FAT32"},
      {"ntfs", "", "NTFS"},     {"exfat", "1.0", "exFAT"}, {"ext4", "1.0", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(KindFromBlkid(c.type, c.version), c.kind) << c.type;
}

TEST(VolumeList, ListsOnlyKnownKinds) {
  for (const auto& v : ListVolumes()) {
    EXPECT_TRUE(v.kind == "FAT" || v.kind == "FAT32" || v.kind == "NTFS" || v.kind == "exFAT") << v.path;
    EXPECT_EQ(v.path.rfind("/dev/", 0), 0u);
  }
}

// Volumes made by the real tools, each on its own loop device; only the FAT and NTFS ones are
// listed, with the size of their device and their label.
TEST(VolumeList, ListsLoopDevicesByKind) {
  if (auto why = fqtest::LoopTestsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    std::vector<std::string> mkfs;  // the image path is appended
    std::uint64_t bytes;
    std::string kind;  // empty: must not be listed
    std::string label;
  };
  const std::vector<Case> cases = {
      {"fat12", {"mkfs.fat", "-F", "12", "-n", "FQFAT12"}, 4u << 20, "FAT", "FQFAT12"},
      {"fat16", {"mkfs.fat", "-F", "16", "-n", "FQFAT16"}, 24u << 20, "FAT", "FQFAT16"},
      {"fat32", {"mkfs.fat", "-F", "32", "-n", "FQFAT32"}, 40u << 20, "FAT32", "FQFAT32"},
      {"ntfs", {"mkntfs", "-F", "-f", "-Q", "-L", "FQ NTFS"}, 44u << 20, "NTFS", "FQ NTFS"},
      {"ext4", {"mkfs.ext4", "-q", "-F", "-L", "fqext4"}, 36u << 20, "", ""},
      {"blank", {}, 8u << 20, "", ""},
  };
  fqtest::ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  std::vector<std::unique_ptr<fqtest::LoopDevice>> loops;
  for (const Case& c : cases) {
    const std::string image = scratch / (std::string(c.name) + ".img");
    ASSERT_TRUE(fqtest::MakeSparseFile(image, c.bytes)) << image;
    if (!c.mkfs.empty()) {
      std::vector<std::string> argv = c.mkfs;
      argv.push_back(image);
      std::string out;
      ASSERT_EQ(fqtest::RunTool(argv, &out), 0) << c.name << ": " << out;
    }
    loops.push_back(std::make_unique<fqtest::LoopDevice>(image));
    ASSERT_TRUE(loops.back()->ok()) << loops.back()->error();
  }

  const std::vector<VolumeEntry> listed = ListVolumes();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string& dev = loops[i]->path();
    SCOPED_TRACE(std::string(c.name) + " on " + dev);
    auto it = std::find_if(listed.begin(), listed.end(),
                           [&](const VolumeEntry& v) { return v.path == dev; });
    if (c.kind.empty()) {
      EXPECT_EQ(it, listed.end()) << "listed as " << it->kind;
      continue;
    }
    ASSERT_NE(it, listed.end());
    EXPECT_EQ(it->kind, c.kind);
    EXPECT_EQ(it->size, c.bytes);
    EXPECT_EQ(it->label, c.label);
    EXPECT_TRUE(it->readable);
  }
}

// A partition of a loop device is listed with its own size; the disk holding it, which has no
// file system at its start, is not.
TEST(VolumeList, ListsPartitionsOfLoopDevices) {
  if (auto why = fqtest::LoopTestsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  fqtest::ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string image = scratch / "disk.img";
  ASSERT_TRUE(fqtest::MakeSparseFile(image, 64u << 20));
  fqtest::LoopDevice disk(image, /*partitions=*/true);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const std::string part = disk.AddPartition(1, 1u << 20, 40u << 20);
  ASSERT_FALSE(part.empty()) << disk.error();
  std::string out;
  ASSERT_EQ(fqtest::RunTool({"mkfs.fat", "-F", "32", "-n", "FQPART", part}, &out), 0) << out;

  const std::vector<VolumeEntry> listed = ListVolumes();
  auto find = [&](const std::string& path) {
    return std::find_if(listed.begin(), listed.end(), [&](const VolumeEntry& v) { return v.path == path; });
  };
  auto it = find(part);
  ASSERT_NE(it, listed.end()) << part;
  EXPECT_EQ(it->kind, "FAT32");
  EXPECT_EQ(it->size, 40u << 20);
  EXPECT_EQ(it->label, "FQPART");
  EXPECT_EQ(find(disk.path()), listed.end()) << disk.path();
}

}  // namespace
