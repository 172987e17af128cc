// Container images named and read alike on both systems: each fixture container is the disk its
// raw twin holds. Windows reads fixed-size VHDs only and refuses the other formats by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "disks/disks.h"
#include "engine/engine.h"
#include "navigator/messages.h"
#include "navigator/scan_session.h"
#include "navigator/volume_texts.h"
#include "test_support.h"
#include "volume/image_formats.h"
#include "volume/volume.h"

namespace {

using namespace fernquill;
using fqtest::Fixture;

bool SameBytes(Volume& a, Volume& b, std::uint64_t offset, std::size_t n) {
  std::vector<std::byte> x(n), y(n);
  return ReadExact(a, offset, x) && ReadExact(b, offset, y) && x == y;
}

TEST(ImageFormats, ContainersAreTheDiskTheyHold) {
  struct Case {
    const char* image;
    const char* raw;
    ImageFormat format;
    bool read_on_windows;
    const char* refused;  // what Windows says of it
  };
  const Case cases[] = {
      {"gpt4k.vhd", "gpt4k.img", ImageFormat::kVhd, true, ""},  // fixed size: raw bytes and a footer
      {"mbr.vhd", "mbr.img", ImageFormat::kVhd, false, "此镜像格式 (动态 VHD) 仅在 Linux 版中支持"},
      {"single.vhdx", "single.img", ImageFormat::kVhdx, false, "此镜像格式 (VHDX) 仅在 Linux 版中支持"},
      {"ext.vmdk", "ext.img", ImageFormat::kVmdk, false, "此镜像格式 (VMDK) 仅在 Linux 版中支持"},
      {"gpt.qcow2", "gpt.img", ImageFormat::kQcow, false, "此镜像格式 (QCOW2) 仅在 Linux 版中支持"},
      {"ext.E01", "ext.img", ImageFormat::kEwf, false, "此镜像格式 (E01) 仅在 Linux 版中支持"},
      {"gpt4k.img", "gpt4k.img", ImageFormat::kRaw, true, ""},
  };
  bool any = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    if (!std::filesystem::exists(Fixture(c.image))) continue;
    any = true;
    EXPECT_EQ(ImageFormatOf(Fixture(c.image)), c.format);
    int error = 0;
    auto vol = OpenVolume(VolumeSource(Fixture(c.image)), &error);
#ifdef _WIN32
    if (!c.read_on_windows) {
      EXPECT_FALSE(vol);
      EXPECT_EQ(error, ENOTSUP);
      // Said by its name wherever it is opened: a scan in the window or the command line, a
      // deep scan, the choice of one of its partitions.
      ScanError e = ScanError::kOk;
      EXPECT_FALSE(OpenEngine(VolumeSource(Fixture(c.image)), &e));
      EXPECT_EQ(e, ScanError::kImageFormat);
      EXPECT_EQ(ScanMessage(e, Fixture(c.image)), c.refused);
      ScanSession session;
      EXPECT_EQ(session.DeepScan(VolumeSource(Fixture(c.image)), {}), ScanError::kImageFormat);
      const Pick pick = PickVolume(Fixture(c.image), 1);
      EXPECT_EQ(pick.error, PickError::kImageFormat);
      EXPECT_EQ(PickMessage(pick, Fixture(c.image)), c.refused);
      continue;
    }
#endif
    ASSERT_TRUE(vol) << "error " << error;
    auto raw = OpenVolume(VolumeSource(Fixture(c.raw)));
    ASSERT_TRUE(raw);
    // Some formats round the disk up to a whole geometry; a fixed VHD is the disk exactly.
    if (c.read_on_windows) EXPECT_EQ(vol->Size(), raw->Size());
    else EXPECT_GE(vol->Size(), raw->Size());
    // The partition tables at both ends of the raw disk, and nothing past the end (a VHD's footer).
    EXPECT_TRUE(SameBytes(*vol, *raw, 0, 1 << 20));
    EXPECT_TRUE(SameBytes(*vol, *raw, raw->Size() - (1 << 20), 1 << 20));
    std::byte past[1];
    EXPECT_EQ(vol->ReadSome(vol->Size(), past), 0);
  }
  if (!any) GTEST_SKIP() << "container fixtures not built";
}

TEST(ImageFormats, AFileThatEndsLikeAVhdButIsNotFixedIsRefusedOnWindows) {
  // A plain file is raw whatever its name; one whose last 512 bytes are a VHD footer is a VHD.
  const auto dir = std::filesystem::temp_directory_path() / "fq-image-formats";
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "plain.vhd").string();
  const std::string footer_only = (dir / "footer.img").string();
  {
    std::vector<char> bytes(4096, 0);
    std::FILE* f = std::fopen(plain.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // A footer of a differencing disk (type 4): needs its parent, read nowhere without it.
    std::copy_n("conectix", 8, bytes.end() - 512);
    bytes[bytes.size() - 512 + 63] = 4;
    f = std::fopen(footer_only.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  EXPECT_EQ(ImageFormatOf(plain), ImageFormat::kRaw);
#ifdef _WIN32
  EXPECT_EQ(ImageFormatOf(footer_only), ImageFormat::kVhd);
  int error = 0;
  EXPECT_FALSE(OpenVolume(VolumeSource(footer_only), &error));
  EXPECT_EQ(error, ENOTSUP);
#endif
  std::filesystem::remove_all(dir);
}

TEST(ImageFormats, ARewrittenFileIsToldAgain) {
  // The format is remembered per file; the file rewritten as another format is that format.
  const auto dir = std::filesystem::temp_directory_path() / "fq-image-format-rewritten";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "disk.img").string();
  const auto write = [&path](std::size_t size, const std::string& head) {
    std::vector<char> bytes(size, 0);
    std::copy(head.begin(), head.end(), bytes.begin());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  write(4096, "");
  EXPECT_EQ(ImageFormatOf(path), ImageFormat::kRaw);
  write(8192, std::string("QFI\xfb\0\0\0\x03", 8));  // a version 3 header's first fields
  EXPECT_EQ(ImageFormatOf(path), ImageFormat::kQcow);
  std::filesystem::remove_all(dir);
}

}  // namespace
