// The engine contract over volume sources: a volume inside a byte window of a larger file, the
// reads of a window, and one opening of the volume per operation.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/sha256.h"
#include "core/test_support.h"
#include "engine/engine.h"
#include "engine/probe.h"
#include "navigator/navigator.h"
#include "support/test_volumes.h"
#include "volume/volume_list.h"

using namespace fernquill;
namespace fs = std::filesystem;

namespace {

class HashSink : public ByteSink {
 public:
  bool Write(std::span<const std::byte> d) override {
    sha.Update(d);
    return true;
  }
  fqtest::Sha256 sha;
};

std::vector<std::byte> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> c((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> b(c.size());
  std::memcpy(b.data(), c.data(), c.size());
  return b;
}

// Every file of the tree by path, with the digest of its copy.
std::map<std::string, std::string> Digests(const Engine& engine) {
  std::map<std::string, std::string> out;
  engine.Enumerate(engine.Root(), [&](const DirVisit& v) {
    std::string base;
    for (std::size_t i = 1; i < v.path.size(); ++i) base += DisplayName(*v.path[i]) + "/";
    for (const Entry& e : v.entries) {
      if (e.directory) continue;
      HashSink sink;
      const CopyOutcome r = engine.Copy(e, sink, {});
      out[base + DisplayName(e) + (e.deleted ? "#d" : "")] =
          r.status == CopyStatus::kOk ? sink.sha.HexDigest() : "status " + std::to_string(static_cast<int>(r.status));
    }
    return true;
  }, {});
  return out;
}

TEST(VolumeWindow, AVolumeInsideAByteWindowIsAVolumeOfItsOwn) {
  int ran = 0;
  for (const char* name : {"fat12", "fat16", "fat32", "ntfs"}) {
    SCOPED_TRACE(name);
    const std::string image = fqtest::Fixture(std::string(name) + ".img");
    if (!fs::exists(image)) continue;
    const std::vector<std::byte> bytes = Slurp(image);
    // An odd offset, and bytes after the window that look like nothing.
    const std::uint64_t offset = (1u << 20) + 3 * 512;
    const fs::path disk = fs::temp_directory_path() / ("fq-window-" + std::to_string(::getpid()) + "-" + name);
    {
      std::ofstream out(disk, std::ios::binary);
      const std::string junk(offset, '\xA5');
      out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      out.write(junk.data(), 65536);
    }
    ScanError e = ScanError::kOk;
    auto plain = OpenEngine(image, &e);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plain->Load({}), ScanError::kOk);
    VolumeSource window(disk.string());
    window.offset = offset;
    window.length = bytes.size();
    auto inner = OpenEngine(window, &e);
    ASSERT_NE(inner, nullptr) << static_cast<int>(e);
    EXPECT_EQ(inner->Kind(), plain->Kind());
    ASSERT_EQ(inner->Load({}), ScanError::kOk);
    const auto want = Digests(*plain);
    EXPECT_GT(want.size(), 5u);
    EXPECT_EQ(Digests(*inner), want);
    // The whole file is no volume the probe knows: junk where the boot sector should be.
    EXPECT_EQ(OpenEngine(disk.string(), &e), nullptr);
    EXPECT_EQ(e, ScanError::kUnknownFormat);
    fs::remove(disk);
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "no fixture images";
}

TEST(VolumeWindow, ReadsStopAtTheEdgesOfTheWindow) {
  std::vector<std::byte> data(10000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::byte(i & 0xFF);
  auto whole = std::make_shared<MemoryVolume>(data);
  VolumeSource src = VolumeSource::Shared(whole, "mem");
  src.offset = 1000;
  src.length = 2000;
  auto vol = OpenVolume(src);
  ASSERT_NE(vol, nullptr);
  EXPECT_EQ(vol->Size(), 2000u);
  std::vector<std::byte> buf(500);
  struct Case {
    std::uint64_t at;
    std::int64_t got;
  } cases[] = {{0, 500}, {1500, 500}, {1800, 200}, {2000, 0}, {5000, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(vol->ReadSome(c.at, buf), c.got) << c.at;
    if (c.got > 0) {
      EXPECT_EQ(buf[0], std::byte((1000 + c.at) & 0xFF)) << c.at;
    }
  }
  // A window that runs past the end of what holds it is cut there; one that starts past it
  // is no volume.
  src.length = 0;
  EXPECT_EQ(OpenVolume(src)->Size(), 9000u);
  src.offset = 20000;
  int err = 0;
  EXPECT_EQ(OpenVolume(src, &err), nullptr);
  EXPECT_EQ(err, EINVAL);
}

// A volume reformatted from another file system keeps that one's superblock further in; the
// system's probe then calls the volume ambivalent. The boot sector decides.
TEST(EngineSource, TheBootSectorDecidesOverAStaleSignature) {
  int ran = 0;
  for (const char* name : {"fat16", "ntfs"}) {
    SCOPED_TRACE(name);
    const std::string image = fqtest::Fixture(std::string(name) + ".img");
    if (!fs::exists(image)) continue;
    const fs::path copy = fs::temp_directory_path() / ("fq-stale-" + std::to_string(::getpid()) + "-" + name);
    fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
    {
      // An ext2/3/4 superblock at byte 1024: counts, block size, magic 0xEF53, revision.
      std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
      std::array<unsigned char, 80> sb {};
      sb[0] = 0x00, sb[1] = 0x04;           // 1024 inodes
      sb[4] = 0x00, sb[5] = 0x10;           // 4096 blocks
      sb[24] = 2;                           // 4096-byte blocks
      sb[56] = 0x53, sb[57] = 0xEF;         // the magic
      sb[76] = 1;                           // dynamic revision
      f.seekp(1024);
      f.write(reinterpret_cast<const char*>(sb.data()), sb.size());
    }
    ScanError e = ScanError::kOk;
    auto engine = OpenEngine(copy.string(), &e);
    ASSERT_NE(engine, nullptr) << "probe says \"" << ProbeVolume(copy.string()).kind << "\"";
    EXPECT_EQ(engine->Kind(), std::string(name) == "ntfs" ? "NTFS" : "FAT");
    EXPECT_EQ(engine->Load({}), ScanError::kOk);
    std::vector<Entry> root;
    EXPECT_TRUE(engine->List(engine->Root(), &root));
    EXPECT_FALSE(root.empty());
    fs::remove(copy);
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "no fixture images";
}

TEST(EngineSource, EachOperationOpensTheVolumeOnce) {
  for (const char* name : {"fat16", "fat32", "ntfs"}) {
    SCOPED_TRACE(name);
    const std::string image = fqtest::Fixture(std::string(name) + ".img");
    if (!fs::exists(image)) continue;
    auto shared = std::make_shared<MemoryVolume>(Slurp(image));
    auto opens = std::make_shared<std::atomic<int>>(0);
    VolumeSource src(image);
    src.opener = [shared, opens]() -> std::unique_ptr<Volume> {
      ++*opens;
      return OpenVolume(VolumeSource::Shared(shared, "mem"));
    };
    ScanError e = ScanError::kOk;
    auto engine = OpenEngine(src, &e);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(opens->exchange(0), 1);  // the kind and the boot sector
    ASSERT_EQ(engine->Load({}), ScanError::kOk);
    EXPECT_EQ(opens->exchange(0), std::string(name) == "ntfs" ? 1 : 0);
    std::vector<Entry> root;
    ASSERT_TRUE(engine->List(engine->Root(), &root));
    EXPECT_EQ(opens->exchange(0), std::string(name) == "ntfs" ? 0 : 1);
    std::size_t dirs = 0;
    engine->Enumerate(engine->Root(), [&](const DirVisit&) { return ++dirs > 0; }, {});
    EXPECT_GT(dirs, 3u);
    EXPECT_LE(opens->exchange(0), 1);  // the whole walk, however many directories
    for (const Entry& f : root) {
      if (f.directory || f.size < 8192) continue;
      HashSink sink;
      EXPECT_EQ(engine->Copy(f, sink, {}).status, CopyStatus::kOk);
      EXPECT_EQ(opens->exchange(0), 1);
      break;
    }
  }
}

}  // namespace
