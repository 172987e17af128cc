// The volume probe on volumes the real formatters made (tests/fixtures/build_probe.sh and the
// whole-disk fixtures), and on copies of them damaged or relabelled in memory: the boot sector
// decides the kind, wherever a system's probe would say something else or nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "engine/engine.h"
#include "engine/probe.h"
#include "support/test_volumes.h"
#include "util/byte_reader.h"

namespace fq = fernquill;

namespace {

using Bytes = std::vector<std::byte>;
using Patch = std::function<void(Bytes&)>;

void Put(Bytes& b, std::size_t at, const char* text) { std::memcpy(b.data() + at, text, std::strlen(text)); }
void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::byte(v >> (8 * i));
}

// The label entry in a FAT12/16 volume's root region: its first byte.
std::size_t RootLabelAt(const Bytes& b) {
  const fq::ByteSpan s(b);
  const std::size_t bps = fq::LoadU16(s, 0x0B);
  const std::size_t root = (fq::LoadU16(s, 0x0E) + std::to_integer<std::size_t>(b[0x10]) * fq::LoadU16(s, 0x16)) * bps;
  for (std::size_t at = root; at + 32 <= b.size(); at += 32)
    if (std::to_integer<unsigned>(b[at + 11]) == 0x08) return at;
  return 0;
}

struct Case {
  const char* what;
  const char* image;  // below the fixture folder
  Patch patch;        // applied to a copy in memory; null: the file as it is
  bool readable;
  const char* kind;
  const char* label;
};

TEST(VolumeProbe, TheBootSectorDecidesTheKind) {
  if (!std::filesystem::exists(fqtest::Fixture("probe/fat12.img"))) GTEST_SKIP() << "probe fixtures not built";
  const Case cases[] = {
      {"FAT12", "probe/fat12.img", nullptr, true, "FAT", "FQFAT12"},
      {"FAT16", "probe/fat16.img", nullptr, true, "FAT", "FQFAT16"},
      {"FAT32", "probe/fat32.img", nullptr, true, "FAT32", "FQFAT32"},
      {"NTFS", "probe/ntfs.img", nullptr, true, "NTFS", "FQNTFS"},
      {"exFAT without a label", "probe/exfat.img", nullptr, true, "exFAT", ""},
      {"ext4", "probe/ext4.img", nullptr, true, "", ""},
      {"zeros", "probe/blank.img", nullptr, true, "", ""},
      {"no such file", "probe/missing.img", nullptr, false, "", ""},
      // blkid names this one a RAID member.
      {"FAT12 with a stale RAID signature", "stale.img", nullptr, true, "FAT", "FQFAT12"},
      // blkid calls these ambivalent, or names the ext superblock.
      {"NTFS over a stale ext superblock", "probe/ntfs.img", [](Bytes& b) { PutU32(b, 1024 + 56, 0xEF53); }, true,
       "NTFS", "FQNTFS"},
      // blkid finds nothing: the name is gone with the main boot sector; the backup region holds.
      {"exFAT without its main boot sector", "probe/exfat.img",
       [](Bytes& b) { std::fill(b.begin(), b.begin() + 512, std::byte{0}); }, true, "exFAT", ""},
      // Volumes of a kind that cannot be parsed: OpenEngine names the parse, not the format.
      {"FAT32 whose root lies off the volume", "probe/fat32.img", [](Bytes& b) { PutU32(b, 0x2C, 0x10000000); },
       true, "FAT32", ""},
      {"FAT16 cut inside its tables", "probe/fat16.img", [](Bytes& b) { b.resize(16 << 10); }, true, "FAT", ""},
      {"FAT16 cut inside its boot sector", "probe/fat16.img", [](Bytes& b) { b.resize(500); }, true, "", ""},
      // The label is the root directory's entry, as Windows writes and reads it: the boot
      // sector's copy, left as the volume was formatted, does not count.
      {"FAT16 relabelled in its root", "probe/fat16.img", [](Bytes& b) { Put(b, RootLabelAt(b), "NEWNAME    "); },
       true, "FAT", "NEWNAME"},
      {"FAT16 whose label was removed", "probe/fat16.img", [](Bytes& b) { b[RootLabelAt(b)] = std::byte{0xE5}; },
       true, "FAT", ""},
      {"FAT16 labelled \"NO NAME\"", "probe/fat16.img", [](Bytes& b) { Put(b, RootLabelAt(b), "NO NAME    "); },
       true, "FAT", ""},
  };
  std::map<std::string, Bytes> images;  // each image read once
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = fqtest::Fixture(c.image);
    if (c.readable && !std::filesystem::exists(path)) continue;  // mkfs.exfat missing
    fq::VolumeSource source(path);
    if (c.patch) {
      Bytes& read = images[path];
      if (read.empty()) {
        read.resize(std::filesystem::file_size(path));
        std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(read.data()), static_cast<std::streamsize>(read.size()));
      }
      Bytes bytes = read;
      c.patch(bytes);
      source = fq::VolumeSource::Shared(std::make_shared<fq::MemoryVolume>(std::move(bytes)), c.what);
    }
    const fq::VolumeProbe p = fq::ProbeVolume(source);
    EXPECT_EQ(p.readable, c.readable);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.label, c.label);
    // A scan opens the volume by the same kind, or names the format unknown.
    fq::ScanError e = fq::ScanError::kOk;
    std::string kind;
    fq::OpenEngine(source, &e, &kind);
    EXPECT_EQ(kind, c.kind);
    if (*c.kind == '\0') {
      EXPECT_TRUE(e == fq::ScanError::kUnknownFormat || e == fq::ScanError::kReadBoot) << static_cast<int>(e);
    }
  }
}

}  // namespace
