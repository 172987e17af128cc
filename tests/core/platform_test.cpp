// The operating system's side of the core (volume/platform/): aligned reads through a bounce
// buffer, the names Windows folders refuse, and the files recovery makes, on whichever system
// the tests run (Linux, and Windows under wine).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "volume/platform/platform.h"

namespace fq = fernquill;
namespace fp = fernquill::platform;
namespace fs = std::filesystem;

namespace {

// A volume handle as Windows gives for a drive: whole sectors at sector-aligned offsets into
// sector-aligned memory, or the read fails.
struct StrictDevice {
  std::vector<std::byte> data;
  std::uint32_t sector = 512;
  int calls = 0;
  bool fail = false;
  std::int64_t Read(std::uint64_t offset, std::span<std::byte> buf) {
    ++calls;
    if (fail) return -1;
    if (offset % sector || buf.size() % sector || reinterpret_cast<std::uintptr_t>(buf.data()) % sector) {
      ADD_FAILURE() << "unaligned read at " << offset << " of " << buf.size();
      return -1;
    }
    if (offset >= data.size()) return 0;
    const std::size_t n = std::min<std::size_t>(buf.size(), data.size() - offset);
    std::memcpy(buf.data(), data.data() + offset, n);
    return static_cast<std::int64_t>(n);
  }
};

TEST(ReadAligned, AnyOffsetAndLengthFromAStrictDevice) {
  StrictDevice dev;
  dev.data.resize(64 * 512);
  for (std::size_t i = 0; i < dev.data.size(); ++i) dev.data[i] = std::byte(i * 7 + i / 251);
  const fp::RawRead raw = [&dev](std::uint64_t o, std::span<std::byte> b) { return dev.Read(o, b); };
  struct Case {
    std::uint64_t offset;
    std::size_t length;
    std::size_t buffer_shift;  // how far the caller's buffer is from an aligned address
    std::size_t bounce_limit;
    std::size_t expect;  // bytes delivered by one call
  } cases[] = {
      {0, 512, 0, 1 << 20, 512},            // aligned: straight through
      {0, 512, 3, 1 << 20, 512},            // aligned offset, unaligned memory
      {1, 10, 0, 1 << 20, 10},              // inside one sector
      {510, 4, 0, 1 << 20, 4},              // across a sector edge
      {700, 5000, 1, 1 << 20, 5000},        // several sectors, unaligned both ends
      {100, 4096, 0, 1024, 924},            // bounce smaller than the read: a short read
      {64 * 512 - 3, 10, 0, 1 << 20, 3},    // runs past the end: what is there
      {64 * 512, 10, 0, 1 << 20, 0},        // at the end
      {64 * 512 + 9, 10, 0, 1 << 20, 0},    // past the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length << " shift " << c.buffer_shift);
    std::vector<std::byte> store(c.length + 4096 + c.buffer_shift);
    auto* base = store.data() + (512 - reinterpret_cast<std::uintptr_t>(store.data()) % 512) % 512;
    std::span<std::byte> buf(base + c.buffer_shift, c.length);
    const std::int64_t got = fp::ReadAligned(raw, 512, dev.data.size(), c.offset, buf, c.bounce_limit);
    ASSERT_EQ(got, static_cast<std::int64_t>(c.expect));
    EXPECT_EQ(std::memcmp(buf.data(), dev.data.data() + std::min<std::uint64_t>(c.offset, dev.data.size()), c.expect), 0);
  }
  // The read loop on top of it gets every byte of a long unaligned stretch.
  struct DeviceVolume : fq::Volume {
    StrictDevice* dev;
    std::int64_t ReadSome(std::uint64_t o, std::span<std::byte> b) override {
      return fp::ReadAligned([this](std::uint64_t at, std::span<std::byte> x) { return dev->Read(at, x); }, 512,
                             dev->data.size(), o, b, 2048);
    }
    std::uint64_t Size() const override { return dev->data.size(); }
  } vol;
  vol.dev = &dev;
  std::vector<std::byte> all(20000);
  ASSERT_TRUE(fq::ReadExact(vol, 333, all));
  EXPECT_EQ(std::memcmp(all.data(), dev.data.data() + 333, all.size()), 0);
  // A device error is an error, whichever path the read took.
  dev.fail = true;
  std::byte small[7];
  EXPECT_EQ(fp::ReadAligned(raw, 512, dev.data.size(), 5, small), -1);
}

// Names in volume texts and listings come from the path as the user gave it: on Windows a
// backslash separates as much as a slash.
TEST(BaseName, LastComponentOfAPath) {
  struct Case {
    std::string path, posix, windows;
  };
  const Case cases[] = {
      {"disk.img", "disk.img", "disk.img"},
      {"/work/fixtures/mbr.img", "mbr.img", "mbr.img"},
      {"C:\\images\\mbr.img", "C:\\images\\mbr.img", "mbr.img"},
      {"C:/images\\sub/gpt.vhd", "gpt.vhd", "gpt.vhd"},
      {"dir\\a/b\\c.img", "b\\c.img", "c.img"},
      {"folder/", "", ""},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(fp::BaseName(c.path), c.windows) << c.path;
#else
    EXPECT_EQ(fp::BaseName(c.path), c.posix) << c.path;
#endif
  }
}

TEST(WindowsSafeName, WhatWindowsFoldersRefuse) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.txt", "report.txt"},
      {"a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"},
      {"name.", "name_"},
      {"name. . ", "name____"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Nul .tar.gz", "_Nul .tar.gz"},
      {"COM1", "_COM1"},
      {"lpt9.log", "_lpt9.log"},
      {"COM0", "COM0"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"CONOUT$", "_CONOUT$"},
      {"中文.TXT", "中文.TXT"},
      {"..", "__"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fp::WindowsSafeName(in), out) << in;
}

class PlatformFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fq-platform-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Dir() const {
    const std::u8string u = dir_.u8string();
    return std::string(u.begin(), u.end());
  }
  static fs::path U8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST_F(PlatformFiles, NewFilesNeverReplaceAndKeepTheirNameAndTime) {
  int err = -1;
  const std::string name = "恢复的文件.txt";
  auto f = fp::CreateNewFile(Dir(), name, &err);
  ASSERT_NE(f, nullptr) << err;
  const std::string text = "data";
  ASSERT_TRUE(f->Write(std::as_bytes(std::span(text.data(), text.size()))));
  EXPECT_EQ(f->Close(), 0);
  const std::string path = fp::JoinPath(Dir(), name);
  EXPECT_TRUE(fs::exists(U8(path)));
  EXPECT_EQ(Slurp(U8(path)), "data");
  fp::SetModifiedTime(path, 1700000000);
  const auto t = fs::last_write_time(U8(path));
  const auto unix = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(t).time_since_epoch()).count();
  EXPECT_EQ(unix, 1700000000);
  // Taken: EEXIST, and the file keeps what it holds.
  EXPECT_EQ(fp::CreateNewFile(Dir(), name, &err), nullptr);
  EXPECT_EQ(err, EEXIST);
  EXPECT_EQ(Slurp(U8(path)), "data");
  // A rename never replaces.
  auto g = fp::CreateNewFile(Dir(), "other", &err);
  ASSERT_NE(g, nullptr);
  g->Close();
  EXPECT_EQ(fp::RenameNoReplace(fp::JoinPath(Dir(), "other"), path), EEXIST);
  EXPECT_EQ(Slurp(U8(path)), "data");
  EXPECT_EQ(fp::RenameNoReplace(fp::JoinPath(Dir(), "other"), fp::JoinPath(Dir(), "other.part")), 0);
  EXPECT_TRUE(fs::exists(U8(fp::JoinPath(Dir(), "other.part"))));
  fp::RemoveFile(fp::JoinPath(Dir(), "other.part"));
  EXPECT_FALSE(fs::exists(U8(fp::JoinPath(Dir(), "other.part"))));
}

TEST_F(PlatformFiles, FoldersThatTakeNoFilesSayWhy) {
  EXPECT_EQ(fp::FolderWriteError(Dir()), 0);
  EXPECT_EQ(fp::FolderWriteError(fp::JoinPath(Dir(), "missing")), ENOENT);
  int err = 0;
  auto f = fp::CreateNewFile(Dir(), "plain", &err);
  ASSERT_NE(f, nullptr);
  f->Close();
  EXPECT_EQ(fp::FolderWriteError(fp::JoinPath(Dir(), "plain")), ENOTDIR);
  EXPECT_EQ(fp::CreateNewFile(fp::JoinPath(Dir(), "missing"), "x", &err), nullptr);
  EXPECT_EQ(err, ENOENT);
  // The check leaves nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(PlatformFiles, PathsLongerThanTheOldLimit) {
  // Folders 100 characters deep three times, then a file: past Windows' 260.
  std::string deep = Dir();
  for (int i = 0; i < 3; ++i) deep = fp::ChildPath(deep, std::string(100, static_cast<char>('a' + i)));
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(fp::MakeFolders(deep));
  EXPECT_TRUE(fp::PathExists(deep));
  EXPECT_EQ(fp::MakeFolder(deep), EEXIST);
  EXPECT_EQ(fp::FolderWriteError(deep), 0);
  int err = 0;
  auto f = fp::CreateNewFile(deep, "长路径.bin", &err);
  ASSERT_NE(f, nullptr) << err;
  f->Close();
  EXPECT_TRUE(fp::PathExists(fp::JoinPath(deep, "长路径.bin")));
  fp::RemoveFile(fp::JoinPath(deep, "长路径.bin"));
  fp::RemoveEmptyFolder(deep);
  EXPECT_FALSE(fp::PathExists(deep));
}

TEST(FolderOnVolume, ImageFilesNeverHoldTheFolder) {
  const std::string here = fs::temp_directory_path().string();
  EXPECT_FALSE(fp::FolderOnVolume(here, fp::JoinPath(here, "some.img")));
}

}  // namespace
