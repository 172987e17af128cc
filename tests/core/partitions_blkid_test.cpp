// Linux only: our own partition-table reader (what Windows uses) against the libblkid reading
// the Linux build uses, on every fixture image, on damaged copies of the whole-disk fixtures
// and on random tables: the same scheme and the same partitions, field by field, so that a
// disk lists alike on both systems.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include <unistd.h>

#include "partition_craft.h"
#include "test_support.h"
#include "volume/partition_reader.h"
#include "volume/partitions.h"

namespace {

using namespace fernquill;
using fqtest::Bytes;
using fqtest::Fixture;
using fqtest::PutLe;
using fqtest::PutMbrEntry;
using fqtest::Describe;
namespace fs = std::filesystem;

// Both readings of the disk at path, expected alike.
void ExpectSameReading(const std::string& path) {
  PartitionTable blkid, ours;
  ASSERT_EQ(ReadPartitionTable(VolumeSource(path), &blkid), PartitionReadError::kOk);
  auto vol = OpenWholeVolume(VolumeSource(path));
  ASSERT_TRUE(vol);
  ASSERT_EQ(ReadTableOfDisk(*vol, &ours), PartitionReadError::kOk);
  // Compared as the text Describe makes of them, so a failure prints both tables.
  EXPECT_EQ(Describe(ours), Describe(blkid)) << path;
}

// Owns a folder named by process id, so that test processes running side by side do not share
// files, and removes it when the test is left, by a failed ASSERT too. Write truncates a file of
// the same name and closes it before returning the path, so both readers find the full bytes.
class Scratch {
 public:
  Scratch() : dir_(fs::temp_directory_path() / ("fq-parts-" + std::to_string(::getpid()))) { fs::create_directories(dir_); }
  ~Scratch() { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const Bytes& d) const {
    const std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
    return p;
  }

 private:
  fs::path dir_;
};

Bytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. A file that
  // cannot be opened gives an empty buffer, so the caller checks first that it exists.
  std::vector<char> c((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Bytes b(c.size());
  std::memcpy(b.data(), c.data(), c.size());
  return b;
}

TEST(PartitionsAgainstBlkid, EveryFixtureImage) {
  const std::set<std::string> images = {".img", ".E01", ".vhd", ".vhdx", ".vmdk", ".qcow2"};
  bool disks = false;
  for (const auto& e : fs::directory_iterator(fqtest::FixtureDir())) {
    if (!e.is_regular_file() || !images.count(e.path().extension().string())) continue;
    SCOPED_TRACE(e.path().string());
    // The list beside an image is named "a.img.parts" or "a.parts". It only decides whether the
    // run counts as having seen whole disks; the image is compared either way.
    disks |= fs::exists(e.path().string() + ".parts") || fs::exists(e.path().parent_path() / (e.path().stem().string() + ".parts"));
    ExpectSameReading(e.path().string());
  }
  if (!disks) GTEST_SKIP() << "whole-disk fixtures not built";
}

// Damaged copies of the whole-disk fixtures.
TEST(PartitionsAgainstBlkid, DamagedCopiesOfTheFixtureDisks) {
  if (!fs::exists(Fixture("gpt.img")) || !fs::exists(Fixture("ext.img")) || !fs::exists(Fixture("gpt4k.img")))
    GTEST_SKIP() << "whole-disk fixtures not built";
  const Bytes gpt = Load(Fixture("gpt.img"));
  const Bytes gpt4k = Load(Fixture("gpt4k.img"));
  const Bytes ext = Load(Fixture("ext.img"));
  const std::size_t backup512 = gpt.size() - 512;
  struct Damage {
    const char* name;
    const Bytes* disk;
    std::function<void(Bytes&)> change;
  };
  // EBR links count from the extended partition's start at sector 18432: the last EBR, at 118784,
  // reaches itself with 118784 - 18432 = 100352 and the first one with 0.
  const std::vector<Damage> cases = {
      {"gpt: primary header CRC", &gpt, [](Bytes& d) { d[512 + 16] ^= std::byte{0xFF}; }},
      {"gpt: primary entry array", &gpt, [](Bytes& d) { d[1024 + 60] ^= std::byte{0x01}; }},
      {"gpt: both headers", &gpt, [backup512](Bytes& d) { d[512 + 16] ^= std::byte{1}; d[backup512 + 16] ^= std::byte{1}; }},
      {"gpt: no protective MBR", &gpt, [](Bytes& d) { d[0x1BE + 4] = std::byte{0x07}; }},
      {"gpt: no 55 AA", &gpt, [](Bytes& d) { d[510] = std::byte{0}; }},
      {"gpt4k: primary header CRC", &gpt4k, [](Bytes& d) { d[4096 + 16] ^= std::byte{0xFF}; }},
      {"ext: the last EBR links to itself", &ext,
       [](Bytes& d) { PutMbrEntry(d, 118784 * std::size_t{512}, 1, 0x05, 118784 - 18432, 34816); }},
      {"ext: the last EBR links back to the first", &ext,
       [](Bytes& d) { PutMbrEntry(d, 118784 * std::size_t{512}, 1, 0x05, 0, 34816); }},
      {"ext: the first EBR links into a sector without a record", &ext,
       [](Bytes& d) { PutMbrEntry(d, 18432 * std::size_t{512}, 1, 0x0f, 1, 34816); }},
      {"ext: the first EBR has no 55 AA", &ext, [](Bytes& d) { d[18432 * std::size_t{512} + 511] = std::byte{0}; }},
      {"ext: an empty first slot and a partition past the end", &ext,
       [](Bytes& d) {
         PutMbrEntry(d, 0, 0, 0, 0, 0);
         PutMbrEntry(d, 0, 3, 0x83, 150000, 50000);
       }},
  };
  Scratch scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that one damage does not add to the next.
    Bytes d = *c.disk;
    c.change(d);
    ExpectSameReading(scratch.Write("damaged.img", d));
  }
}

// Random MBRs with extended partitions and EBR chains, random GPTs, on 512- and 4096-byte
// sector layouts: whatever they hold, both readers see the same.
TEST(PartitionsAgainstBlkid, RandomTables) {
  Scratch scratch;
  // A fixed seed: a round that fails comes back on the next run, and its number is in the trace.
  std::mt19937 rng(20261215);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const std::uint8_t types[] = {0x00, 0x01, 0x05, 0x06, 0x07, 0x0b, 0x0c, 0x0f, 0x83, 0x85, 0xEE};
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    Bytes d(std::size_t{1} << 21);
    const std::uint32_t sectors = 4096;
    if (round % 3 != 2) {
      const bool big = round % 5 == 0;  // counted in 4096-byte sectors
      const std::uint32_t span = big ? sectors / 8 : sectors;
      for (int slot = 0; slot < 4; ++slot) {
        if (pick(4) == 0) continue;
        // 0xEE stands last in types, and the shorter range leaves it out except in every seventh
        // round.
        const std::uint8_t type = types[pick(sizeof types - (round % 7 == 0 ? 0 : 1))];
        const std::uint32_t start = pick(span + span / 8);
        const std::uint32_t count = pick(4) == 0 ? 0 : 1 + pick(span / 2);
        PutMbrEntry(d, 0, slot, type, start, count, pick(40) == 0 ? 0x10 : (pick(2) ? 0x80 : 0));
        // At start 0 the chain would be written over the MBR itself.
        if ((type == 0x05 || type == 0x0f || type == 0x85) && start != 0) {
          // A chain of EBRs inside it, some links going back or nowhere.
          const std::uint32_t unit = big ? 8 : 1;
          std::uint32_t ebr = start;
          // Links can lead off the disk: start 4000 plus link 200 is sector 4200 of 4096. The
          // chain then stops before writing outside d, but the link stays in place for the readers
          // to meet.
          for (int link = 0; link < 6 && std::uint64_t{ebr} * unit * 512 + 512 <= d.size(); ++link) {
            const std::size_t at = std::size_t{ebr} * unit * 512;
            for (int e = 0; e < 4; ++e) {
              if (pick(3) == 0) continue;
              PutMbrEntry(d, at, e, types[pick(sizeof types - 1)], pick(64), 1 + pick(256));
            }
            const std::uint32_t next = pick(6) == 0 ? 0 : pick(count + 1);
            PutMbrEntry(d, at, 1, pick(2) ? 0x05 : 0x0f, next, 1 + pick(256));
            if (pick(8) == 0) d[at + 510] = std::byte{0};
            // Counted from the first EBR, not the current one, so a smaller link leads back and
            // the next pass writes over an earlier record.
            ebr = start + next;
          }
        }
      }
      if (pick(4) == 0) {
        // A stray signature may fall where a partition begins in one sector size but not in the
        // other, which can sway the choice between them.
        const std::size_t at = pick(sectors) * std::size_t{512};
        d[at + 510] = std::byte{0x55};
        d[at + 511] = std::byte{0xAA};
      }
    } else {
      std::vector<fqtest::GptEntry> parts;
      const bool big = round % 2 == 0;
      const std::uint64_t span = big ? sectors / 8 : sectors;
      for (int i = 0; i < 6; ++i) {
        fqtest::GptEntry e;
        e.index = pick(128);
        e.first = pick(static_cast<std::uint32_t>(span));
        // One end in three is drawn apart from the start and may lie before it; the others may run
        // past the end of the disk.
        e.last = pick(3) == 0 ? pick(static_cast<std::uint32_t>(span)) : e.first + pick(static_cast<std::uint32_t>(span / 4));
        // Trailing blanks, or a lone surrogate, which has no valid UTF-8 form: both readers have
        // to settle on the same text.
        e.name = pick(2) ? u"part " : u"\xD800x";
        parts.push_back(e);
      }
      fqtest::PutGpt(d, parts, {big ? 4096u : 512u, 128});
      // XOR with 1 to 255 is sure to change the byte, and it lies in the 92 bytes of the primary
      // header, so the backup has to serve.
      if (pick(3) == 0) d[(big ? 4096 : 512) + pick(92)] ^= std::byte{static_cast<unsigned char>(1 + pick(255))};
    }
    ExpectSameReading(scratch.Write("random.img", d));
  }
}

}  // namespace
