// The partition-table reader of our own (what Windows uses): crafted MBR, EBR and GPT disks,
// damaged ones included, and the whole-disk fixtures. Runs on both systems.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "partition_craft.h"
#include "support/test_volumes.h"
#include "test_support.h"
#include "volume/partition_reader.h"
#include "volume/partitions.h"

namespace {

using namespace fernquill;
using fqtest::Bytes;
using fqtest::GptEntry;
using fqtest::PutGpt;
using fqtest::PutLe;
using fqtest::PutMbrEntry;
using fqtest::Describe;

// Checks the partition reader against disks whose partitions are known beforehand. Small builders
// fill byte buffers with tables, Read runs the reader over such a buffer in memory, and
// ExpectTable compares the result with a list of Want in order. Positions are written as sectors
// times the sector size, since the table reports bytes. The later tests use a volume that fails,
// known text for the CRC, the fixture disks, and a disk file rewritten between two lookups.
constexpr std::size_t kMiB = 1 << 20;

struct Want {
  int number;
  std::uint64_t offset, length;
  std::string type;
  std::string name = "";
  bool container = false;
  PartitionProblem problem = PartitionProblem::kNone;
};

void ExpectTable(const PartitionTable& t, const std::string& scheme, const std::vector<Want>& want) {
  SCOPED_TRACE(Describe(t));
  EXPECT_EQ(t.scheme, scheme);
  // Has to stop on a mismatch: the loop indexes t.parts by the size of want and would run past the
  // end of a shorter table.
  ASSERT_EQ(t.parts.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Partition& p = t.parts[i];
    EXPECT_EQ(p.number, want[i].number);
    EXPECT_EQ(p.offset, want[i].offset);
    EXPECT_EQ(p.length, want[i].length);
    EXPECT_EQ(p.type, want[i].type);
    EXPECT_EQ(p.name, want[i].name);
    EXPECT_EQ(p.container, want[i].container);
    EXPECT_EQ(p.problem, want[i].problem);
  }
}

PartitionTable Read(Bytes d) {
  MemoryVolume vol(std::move(d));
  PartitionTable t;
  // A disk without a table is kOk as well, with an empty scheme, so the cases that expect "" pass
  // through here too.
  EXPECT_EQ(ReadTableOfDisk(vol, &t), PartitionReadError::kOk);
  return t;
}

void BootSignatureAt(Bytes& d, std::size_t at) {
  d.at(at + 510) = std::byte{0x55};
  d.at(at + 511) = std::byte{0xAA};
}

// An extended partition at sector 3072 of 4000 sectors, with EBRs at +0, +512 and +1024, each
// holding one logical partition 64 sectors after it; the third EBR links where `last_link` says.
Bytes ExtendedDisk(std::uint32_t last_link) {
  Bytes d(4 * kMiB);
  PutMbrEntry(d, 0, 0, 0x01, 2048, 512, 0x80);
  PutMbrEntry(d, 0, 1, 0x05, 3072, 4000);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::size_t ebr = (3072 + 512 * i) * std::size_t{512};
    PutMbrEntry(d, ebr, 0, i == 0 ? 0x0c : 0x07, 64, 256);
    // A link counts from the start of the extended partition, while the logical entry above counts
    // from its own EBR. For the third EBR, 512 leads back to sector 3584, 1024 to itself at 4096,
    // and 0 writes no link.
    const std::uint32_t next = i < 2 ? 512 * (i + 1) : last_link;
    if (next != 0) PutMbrEntry(d, ebr, 1, 0x05, next, 512);
  }
  return d;
}

// Logical numbers start at 5 although slots 3 and 4 are empty, and lying inside the container is
// no overlap. The cases that bend the chain share this list: a loop may neither repeat a partition
// nor lose one.
const std::vector<Want> kLogical = {
    {1, 2048 * 512, 512 * 512, "0x01"},
    {2, 3072 * 512, 4000 * 512, "0x05", "", true},
    {5, 3136 * 512, 256 * 512, "0x0c"},
    {6, 3648 * 512, 256 * 512, "0x07"},
    {7, 4160 * 512, 256 * 512, "0x07"},
};

const std::string kBasic = "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7";

Bytes GptDisk() {
  Bytes d(4 * kMiB);
  // Slots 0, 2 and 3 are used, to tell slot numbers from a running count. The last sector is
  // inclusive: 2048 to 4095 makes 2048 sectors. The second name ends in blanks the reader has to
  // drop. The third type is stored with its first three groups low byte first: af 3d c6 0f reads
  // as 0fc63daf.
  PutGpt(d, {{0, 2048, 4095, u"data"}, {2, 4096, 6143, u"数据  "}, {3, 6144, 7167, u"x", {0xaf, 0x3d, 0xc6, 0x0f, 0x83, 0x84, 0x72, 0x47, 0x8e, 0x79, 0x3d, 0x69, 0xd8, 0x47, 0x7d, 0xe4}}});
  return d;
}

const std::vector<Want> kGptParts = {
    {1, 2048 * 512, 2048 * 512, kBasic, "data"},
    {3, 4096 * 512, 2048 * 512, kBasic, "数据"},
    {4, 6144 * 512, 1024 * 512, "0fc63daf-8483-4772-8e79-3d69d8477de4", "x"},
};

// Recomputes the CRC of the GPT header at byte `at` after a change.
void Reseal(Bytes& d, std::size_t at) {
  // The CRC covers the 92 header bytes with its own field taken as zero, so the old value has to
  // go first.
  PutLe(d, at + 16, 0, 4);
  PutLe(d, at + 16, Crc32(0, d.data() + at, 92), 4);
}

struct Case {
  const char* name;
  std::function<Bytes()> make;
  std::string scheme;
  std::vector<Want> want;
};

TEST(PartitionReader, CraftedTables) {
  const std::uint64_t backup_header = 4 * kMiB - 512;
  const std::vector<Case> cases = {
      {"primaries keep the numbers of their slots",
       [] {
         Bytes d(4 * kMiB);
         PutMbrEntry(d, 0, 0, 0x0c, 2048, 1024);
         PutMbrEntry(d, 0, 2, 0x07, 4096, 1024);
         return d;
       },
       "dos",
       {{1, 2048 * 512, 1024 * 512, "0x0c"}, {3, 4096 * 512, 1024 * 512, "0x07"}}},
      {"an MBR with no partition is an empty table",
       [] {
         Bytes d(4 * kMiB);
         BootSignatureAt(d, 0);
         return d;
       },
       "dos",
       {}},
      {"a boot flag other than 0 and 0x80 is no table",
       [] {
         Bytes d(4 * kMiB);
         PutMbrEntry(d, 0, 0, 0x0c, 2048, 1024, 0x12);
         return d;
       },
       "",
       {}},
      {"logical partitions are numbered from 5 along the EBR chain", [] { return ExtendedDisk(0); }, "dos", kLogical},
      {"an EBR chain that links back to an earlier EBR ends", [] { return ExtendedDisk(512); }, "dos", kLogical},
      {"an EBR that links to itself ends the chain", [] { return ExtendedDisk(1024); }, "dos", kLogical},
      {"an EBR's third entry outside the extended partition is not a partition",
       [] {
         Bytes d = ExtendedDisk(0);
         // Begins at 3072 + 3900 = 6972 and ends at 7372: inside the disk of 8192 sectors, but
         // past the extended partition's end at 7072, so only that bound can rule it out.
         PutMbrEntry(d, 3072 * std::size_t{512}, 2, 0x0c, 3900, 400);
         return d;
       },
       "dos",
       kLogical},
      {"partitions past the end or over another one are flagged",
       [] {
         Bytes d(4 * kMiB);
         PutMbrEntry(d, 0, 0, 0x0c, 2048, 2048);
         // Lies within sectors 2048 to 4095 of the first partition; both sides of an overlap are
         // flagged, not just the later one.
         PutMbrEntry(d, 0, 1, 0x07, 3072, 1024);
         PutMbrEntry(d, 0, 2, 0x07, 7000, 2000);
         return d;
       },
       "dos",
       {{1, 2048 * 512, 2048 * 512, "0x0c", "", false, PartitionProblem::kOverlap},
        {2, 3072 * 512, 1024 * 512, "0x07", "", false, PartitionProblem::kOverlap},
        {3, 7000 * 512, 2000 * 512, "0x07", "", false, PartitionProblem::kOutside}}},
      {"GPT: numbers are entry slots, types and names as text", GptDisk, "gpt", kGptParts},
      {"GPT: a damaged primary header gives way to the backup",
       [] {
         Bytes d = GptDisk();
         d[512 + 40] ^= std::byte{1};
         return d;
       },
       "gpt",
       kGptParts},
      {"GPT: a damaged primary entry array gives way to the backup",
       [] {
         Bytes d = GptDisk();
         // Turns the first name into "eata". The header is still whole, so only the CRC it holds
         // over the entries shows the damage.
         d[1024 + 56] ^= std::byte{1};
         return d;
       },
       "gpt",
       kGptParts},
      {"GPT: an entry count that runs past the disk gives way to the backup",
       [] {
         Bytes d = GptDisk();
         // 16777216 entries of 128 bytes would take 2 GiB on a disk of 4 MiB. Resealed, the header
         // passes its CRC, so the count itself has to be refused.
         PutLe(d, 512 + 80, 0x01000000, 4);
         Reseal(d, 512);
         return d;
       },
       "gpt",
       kGptParts},
      {"GPT: both headers damaged is no table",
       [backup_header] {
         Bytes d = GptDisk();
         d[512 + 40] ^= std::byte{1};
         d[backup_header + 40] ^= std::byte{1};
         return d;
       },
       "",
       {}},
      {"GPT: without the protective entry the MBR is read as it stands",
       [] {
         Bytes d = GptDisk();
         // The type byte of the first MBR slot. What remains is an entry from sector 1 over the
         // other 8191 sectors, listed in spite of its type 0 because it has a length.
         d[0x1BE + 4] = std::byte{0};
         return d;
       },
       "dos",
       {{1, 512, 8191 * 512, "0x00"}}},
      {"GPT: entries outside the usable range or ending before they begin keep a number only",
       [] {
         Bytes d(4 * kMiB);
         // In turn: an end at 1947, before the start; a start at 10, ahead of the usable range; an
         // end at 9000 on a disk of 8192 sectors; and a good one. Refused entries still use up
         // their slots, so the good one is number 4.
         PutGpt(d, {{0, 2048, 2047 - 100}, {1, 10, 100}, {2, 4096, 9000}, {3, 2048, 4095}});
         return d;
       },
       "gpt",
       {{4, 2048 * 512, 2048 * 512, kBasic}}},
      {"GPT on 4096-byte sectors",
       [] {
         Bytes d(8 * kMiB);
         PutGpt(d, {{0, 256, 511, u"a"}, {1, 512, 1023}}, {4096, 128});
         return d;
       },
       "gpt",
       {{1, 256 * 4096, 256 * 4096, kBasic, "a"}, {2, 512 * 4096, 512 * 4096, kBasic}}},
      {"MBR on 4096-byte sectors: the reading whose partitions begin with boot sectors wins",
       [] {
         Bytes d(8 * kMiB);
         PutMbrEntry(d, 0, 0, 0x06, 256, 512);
         PutMbrEntry(d, 0, 1, 0x07, 768, 512);
         // An MBR does not record its sector size. Start 256 means byte 131072 with 512-byte
         // sectors and 1048576 with 4096-byte ones; signatures at the second set of places decide
         // for 4096.
         BootSignatureAt(d, 256 * 4096);
         BootSignatureAt(d, 768 * 4096);
         return d;
       },
       "dos",
       {{1, 256 * 4096, 512 * 4096, "0x06"}, {2, 768 * 4096, 512 * 4096, "0x07"}}},
      {"a FAT boot sector is a volume, not a table",
       [] {
         Bytes d(4 * kMiB);
         const unsigned char bpb[] = {0xEB, 0x3C, 0x90, 'M', 'K', 'F', 'S', '.', 'F', 'A', 'T', 0x00, 0x02, 4, 1, 0,
                                      2,    0x00, 0x02, 0x00, 0x20, 0xF8, 8, 0};
         for (std::size_t i = 0; i < sizeof bpb; ++i) d[i] = std::byte{bpb[i]};
         std::copy_n("FAT16   ", 8, reinterpret_cast<char*>(d.data() + 0x36));
         // A boot sector ends in the same 55 AA as an MBR, so the fields before it have to tell
         // the two apart.
         BootSignatureAt(d, 0);
         return d;
       },
       "",
       {}},
      {"an exFAT boot sector is a volume, not a table",
       [] {
         Bytes d(4 * kMiB);
         std::copy_n("EXFAT   ", 8, reinterpret_cast<char*>(d.data() + 3));
         BootSignatureAt(d, 0);
         return d;
       },
       "",
       {}},
      {"a disk smaller than a table is no table", [] { return Bytes(700); }, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectTable(Read(c.make()), c.scheme, c.want);
  }
}

TEST(PartitionReader, ReadErrorsAreNotAnEmptyDisk) {
  Bytes d = GptDisk();
  // The MBR cannot be read; then the MBR can but the GPT header cannot.
  for (std::uint64_t fail_after : {0u, 600u}) {
    SCOPED_TRACE(fail_after);
    FaultyVolume vol(std::make_unique<MemoryVolume>(d), fail_after, 1 << 20);
    PartitionTable t;
    EXPECT_EQ(ReadTableOfDisk(vol, &t), PartitionReadError::kRead);
    // In the second round the MBR has been read before the failure; nothing of it may stay behind
    // and pass for a result.
    EXPECT_TRUE(t.scheme.empty());
    EXPECT_TRUE(t.parts.empty());
  }
}

TEST(PartitionReader, Crc32OfKnownText) {
  const std::string text = "123456789";
  EXPECT_EQ(Crc32(0, reinterpret_cast<const std::byte*>(text.data()), text.size()), 0xCBF43926u);
  // In pieces, the same.
  const auto* p = reinterpret_cast<const std::byte*>(text.data());
  // The first result goes in as the start value of the second call, which carries on from byte 4.
  EXPECT_EQ(Crc32(Crc32(0, p, 4), p + 4, 5), 0xCBF43926u);
}

// Every whole-disk fixture this system reads: the partitions its .parts file names (those
// holding files) are found where their boot sector is, with no problem.
TEST(PartitionReader, FixtureDisksShowTheirPartitions) {
  bool any = false;
  for (const auto& e : std::filesystem::directory_iterator(fqtest::FixtureDir())) {
    const std::string parts = e.path().string();
    if (e.path().extension() != ".parts") continue;
    const std::string disk = parts.substr(0, parts.size() - 6);
    SCOPED_TRACE(disk);
    auto vol = OpenWholeVolume(VolumeSource(disk));
    if (!vol) continue;  // a container format this system does not read
    any = true;
    PartitionTable t;
    ASSERT_EQ(ReadTableOfDisk(*vol, &t), PartitionReadError::kOk);
    SCOPED_TRACE(Describe(t));
    EXPECT_FALSE(t.scheme.empty());
    std::ifstream in(parts);
    std::string line;
    while (std::getline(in, line)) {
      const int number = std::stoi(line);
      const auto it = std::find_if(t.parts.begin(), t.parts.end(), [&](const Partition& p) { return p.number == number; });
      // Has to end the test when nothing is found, since the iterator is dereferenced below.
      ASSERT_NE(it, t.parts.end()) << "partition " << number;
      EXPECT_EQ(it->problem, PartitionProblem::kNone);
      std::byte sector[512];
      ASSERT_TRUE(ReadExact(*vol, it->offset, sector));
      EXPECT_EQ(sector[510], std::byte{0x55});
      EXPECT_EQ(sector[511], std::byte{0xAA});
    }
  }
  if (!any) GTEST_SKIP() << "whole-disk fixtures not built";
}

// A partition of a disk file by its number, as "disk.img@1" names it: the table is remembered
// per file and read again once the file is rewritten; a number without a partition that can be
// read is refused with the reason.
TEST(PartitionByNumber, FollowsTheDiskFileAndSaysWhyANumberIsRefused) {
  const auto dir = std::filesystem::temp_directory_path() / "fq-partition-by-number";
  std::filesystem::create_directories(dir);
  const std::string disk = (dir / "disk.img").string();
  // Partition 1 (a boot sector's 55 AA at its start) at `start`, 2 an empty extended one.
  const auto write = [&disk](std::size_t size, std::uint32_t start) {
    Bytes d(size);
    PutMbrEntry(d, 0, 0, 0x0c, start, 2048);
    d.at(std::size_t{start} * 512 + 510) = std::byte{0x55};
    d.at(std::size_t{start} * 512 + 511) = std::byte{0xAA};
    // Clear of partition 1 at either start: from 4096, its 2048 sectors end just before 6144.
    PutMbrEntry(d, 0, 1, 0x05, 6144, 1024);
    PutMbrEntry(d, std::size_t{6144} * 512, 0, 0, 0, 0);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the next lookup.
    std::ofstream(disk, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(d.data()),
                                                                  static_cast<std::streamsize>(d.size()));
  };
  const auto expect_first_at = [&disk](std::uint64_t sector) {
    VolumeSource s;
    int error = 0;
    ASSERT_TRUE(PartitionByNumber(disk, 1, &s, &error)) << "error " << error;
    EXPECT_EQ(s.path, disk);
    EXPECT_EQ(s.offset, sector * 512);
    EXPECT_EQ(s.length, 2048u * 512);
  };
  write(4 * kMiB, 2048);
  expect_first_at(2048);
  // A disk of another size: its table is not the one remembered.
  write(5 * kMiB, 4096);
  expect_first_at(4096);

  struct Refused {
    std::string disk;
    int number;
    int error;
  };
  const Refused refused[] = {
      {disk, 2, EINVAL},  // the extended partition holds partitions, not a file system
      {disk, 3, ENOENT},  // no such entry
      {(dir / "none.img").string(), 1, ENOENT},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.disk + "@" + std::to_string(r.number));
    VolumeSource s;
    int error = 0;
    EXPECT_FALSE(PartitionByNumber(r.disk, r.number, &s, &error));
    EXPECT_EQ(error, r.error);
  }
  // Reached after a failed lookup too, since the ASSERT in expect_first_at leaves only that
  // lambda.
  std::filesystem::remove_all(dir);
}

}  // namespace
