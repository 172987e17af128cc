// Partition tables, container images and the choice of a disk's volume, on the whole-disk
// fixtures of tests/fixtures/build_whole_disks.sh.
#include <gtest/gtest.h>

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "core/test_support.h"
#include "disks/disks.h"
#include "disks/system_volumes.h"
#include "engine/engine.h"
#include "engine/probe.h"
#include "support/loop_device.h"
#include "support/test_volumes.h"
#include "volume/image_formats.h"
#include "volume/partitions.h"
#include "volume/volume_list.h"

using namespace fernquill;
using fqtest::Fixture;

namespace {

// GTEST_SKIP returns from the function it stands in, so this works in a test body or another void
// function, not in a helper that returns a value. Most tests name one fixture here to stand for
// the set their script builds.
#define NEED_FIXTURE(f)                                                            \
  if (!std::filesystem::exists(Fixture(f))) GTEST_SKIP() << f << " not built (sfdisk, sgdisk, qemu-img, ewfacquire?)"

// What one partition must look like after InspectDisk. An empty kind is not a problem in itself:
// the problem field says separately whether the entry can be used.
struct Want {
  int number;
  const char* kind;  // "" for none
  bool container;
  PartitionProblem problem;
};
const PartitionProblem kOk = PartitionProblem::kNone;

// An empty format means a raw image, and scheme is the table's name as InspectDisk gives it, "dos"
// or "gpt". The order of parts matters, since the test compares by index.
struct DiskCase {
  const char* file;
  const char* format;
  const char* scheme;
  std::vector<Want> parts;
};

std::vector<DiskCase> DiskCases() {
  // Partition 2 is the extended one, a container with no kind of its own. Logical partitions are
  // numbered from 5 on an MBR disk, hence the gap after 2.
  const std::vector<Want> ext = {{1, "FAT", false, kOk}, {2, "", true, kOk}, {5, "FAT32", false, kOk}, {6, "NTFS", false, kOk}};
  // Partition 3 has no recognised kind and still no problem; PickVolume below accepts it when
  // asked for by number.
  const std::vector<Want> gpt = {{1, "FAT", false, kOk}, {2, "NTFS", false, kOk}, {3, "", false, kOk}};
  const std::vector<Want> mbr = {{1, "FAT", false, kOk}, {2, "NTFS", false, kOk}};
  const std::vector<Want> single = {{1, "FAT", false, kOk}};
  // A container image shares its list with a raw layout, so ext.E01 and ext.vmdk must give the
  // same four partitions as ext.img. In outside.img the bad second entry leaves the first usable,
  // while in overlap.img both entries carry the problem and neither gets a kind.
  return {
      {"single.img", "", "dos", single},
      {"mbr.img", "", "dos", mbr},
      {"ext.img", "", "dos", ext},
      {"gpt.img", "", "gpt", gpt},
      {"gpt4k.img", "", "gpt", mbr},
      {"mbr4k.img", "", "dos", mbr},
      {"outside.img", "", "dos", {{1, "FAT", false, kOk}, {2, "", false, PartitionProblem::kOutside}}},
      {"overlap.img", "", "dos", {{1, "", false, PartitionProblem::kOverlap}, {2, "", false, PartitionProblem::kOverlap}}},
      {"ext.E01", "E01", "dos", ext},
      {"gpt.qcow2", "QCOW2", "gpt", gpt},
      {"mbr.vhd", "VHD", "dos", mbr},
      {"gpt4k.vhd", "VHD", "gpt", mbr},
      {"single.vhdx", "VHDX", "dos", single},
      {"ext.vmdk", "VMDK", "dos", ext},
  };
}

TEST(InspectDisk, FindsEveryPartitionAndDecidesItsKindByTheBootSector) {
  // mbr.img stands for the whole set here. Once it exists, a case whose own file is absent is
  // passed over in the loop without a skip, so a green run does not prove that each format was
  // tried.
  if (!std::filesystem::exists(Fixture("mbr.img"))) GTEST_SKIP() << "whole-disk fixtures not built";
  for (const auto& c : DiskCases()) {
    SCOPED_TRACE(c.file);
    if (!std::filesystem::exists(Fixture(c.file))) continue;
    DiskInfo d;
    ASSERT_EQ(InspectDisk(Fixture(c.file), &d), DiskError::kOk);
    EXPECT_EQ(d.format, c.format);
    EXPECT_EQ(d.scheme, c.scheme);
    // This has to be an ASSERT, because the loop below indexes both lists by the same i.
    ASSERT_EQ(d.volumes.size(), c.parts.size());
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ(d.volumes[i].partition, c.parts[i].number);
      EXPECT_EQ(d.volumes[i].kind, c.parts[i].kind) << "partition " << c.parts[i].number;
      EXPECT_EQ(d.volumes[i].container, c.parts[i].container);
      EXPECT_EQ(d.volumes[i].problem, c.parts[i].problem);
    }
  }
}

// A volume over a file that remembers the furthest byte asked for.
class RecordingVolume : public Volume {
 public:
  RecordingVolume(std::unique_ptr<Volume> inner, std::shared_ptr<std::atomic<std::uint64_t>> end)
      : inner_(std::move(inner)), end_(std::move(end)) {}
  // Records the end of the request, not of what came back, so a read past the end of the disk
  // shows even if the inner volume cuts it short.
  std::int64_t ReadSome(std::uint64_t offset, std::span<std::byte> buf) override {
    std::uint64_t e = offset + buf.size(), seen = end_->load();
    // An atomic maximum: a failed exchange reloads seen, and the loop ends once the stored end is
    // at least e. With 512 stored, a read of 512 bytes at 1024 raises it to 1536, and a later one
    // of 512 at 0 leaves it there.
    while (e > seen && !end_->compare_exchange_weak(seen, e)) {}
    return inner_->ReadSome(offset, buf);
  }
  std::uint64_t Size() const override { return inner_->Size(); }

 private:
  std::unique_ptr<Volume> inner_;
  // Shared with the test, which reads the mark after the table has been read, whether or not this
  // volume still exists.
  std::shared_ptr<std::atomic<std::uint64_t>> end_;
};

VolumeSource Recorded(const std::string& path, std::shared_ptr<std::atomic<std::uint64_t>> end) {
  VolumeSource s(path);
  // The inner volume is opened from a fresh source made of the path alone. Opening s itself would
  // call this opener again without end. Each call wraps a new volume around the same mark, so
  // several openings add up to one maximum.
  s.opener = [path, end] { return std::make_unique<RecordingVolume>(OpenVolume(VolumeSource(path)), end); };
  return s;
}

// Tables read through the copy of their sectors (what container images need) are the tables
// blkid reads from the file itself, and no read goes past the end of the disk.
TEST(ReadPartitionTable, ThroughAVolumeAgreesWithTheFileAndStaysInside) {
  for (const char* f : {"ext.img", "gpt.img", "outside.img", "gpt4k.img", "mbr4k.img"}) {
    SCOPED_TRACE(f);
    // Skipping inside the loop ends the whole test, so the fixtures later in the list are not
    // tried either.
    if (!std::filesystem::exists(Fixture(f))) GTEST_SKIP() << "whole-disk fixtures not built";
    PartitionTable direct, copied;
    ASSERT_EQ(ReadPartitionTable(VolumeSource(Fixture(f)), &direct), PartitionReadError::kOk);
    auto end = std::make_shared<std::atomic<std::uint64_t>>(0);
    ASSERT_EQ(ReadPartitionTable(Recorded(Fixture(f), end), &copied), PartitionReadError::kOk);
    // The mark is an exclusive end, so a read of the very last sector may make the two equal.
    // outside.img matters most here, as its table names a partition that reaches beyond the file.
    EXPECT_LE(end->load(), std::filesystem::file_size(Fixture(f)));
    EXPECT_EQ(direct.scheme, copied.scheme);
    ASSERT_EQ(direct.parts.size(), copied.parts.size());
    for (std::size_t i = 0; i < direct.parts.size(); ++i) {
      EXPECT_EQ(direct.parts[i].number, copied.parts[i].number);
      EXPECT_EQ(direct.parts[i].offset, copied.parts[i].offset);
      EXPECT_EQ(direct.parts[i].length, copied.parts[i].length);
      EXPECT_EQ(direct.parts[i].type, copied.parts[i].type);
      EXPECT_EQ(direct.parts[i].problem, copied.parts[i].problem);
    }
  }
}

// No table is a success with an empty scheme; an error is kept for a source that cannot be opened.
// The FAT image is the harder case, since its boot sector ends in the same 55 AA signature as an
// MBR.
TEST(ReadPartitionTable, NoTableOnAPlainVolumeOrAnEmptyDisk) {
  NEED_FIXTURE("fat12.img");
  PartitionTable t;
  ASSERT_EQ(ReadPartitionTable(VolumeSource(Fixture("fat12.img")), &t), PartitionReadError::kOk);
  EXPECT_EQ(t.scheme, "");
  // 4 MiB of zero bytes, as the vector value-initialises its elements.
  auto zeros = std::make_shared<MemoryVolume>(std::vector<std::byte>(4 << 20));
  ASSERT_EQ(ReadPartitionTable(VolumeSource::Shared(zeros, "zeros"), &t), PartitionReadError::kOk);
  EXPECT_EQ(t.scheme, "");
  EXPECT_EQ(ReadPartitionTable(VolumeSource("/nonexistent.img"), &t), PartitionReadError::kOpen);
}

TEST(PartitionWindow, OpensInsideTheDiskAndRefusesBadEntries) {
  NEED_FIXTURE("outside.img");
  // "@N" opens the window the table gives; the boot sector seen is the partition's own.
  auto p1 = OpenVolume(VolumeSource(Fixture("ext.img@5")));
  ASSERT_TRUE(p1);
  // 98304 sectors of 512 bytes are 50331648 bytes, or 48 MiB: the size of the partition, not of
  // the disk.
  EXPECT_EQ(p1->Size(), 98304u * 512);
  std::byte boot[512];
  ASSERT_TRUE(ReadExact(*p1, 0, boot));
  // A FAT32 boot sector holds its type text at 0x52, eight bytes padded with spaces. Finding it at
  // that offset shows that byte 0 of the window is the start of the partition.
  EXPECT_EQ(std::memcmp(boot + 0x52, "FAT32   ", 8), 0);
  int err = 0;
  EXPECT_FALSE(OpenVolume(VolumeSource(Fixture("outside.img@2")), &err));
  // EINVAL means that the entry exists but is unusable, whether outside the disk or overlapping. A
  // number that the table lacks gives ENOENT, as for partition 9 below.
  EXPECT_EQ(err, EINVAL);
  EXPECT_FALSE(OpenVolume(VolumeSource(Fixture("overlap.img@1")), &err));
  EXPECT_EQ(err, EINVAL);
  EXPECT_FALSE(OpenVolume(VolumeSource(Fixture("ext.img@2")), &err)) << "an extended partition is no volume";
  EXPECT_FALSE(OpenVolume(VolumeSource(Fixture("ext.img@9")), &err));
  EXPECT_EQ(err, ENOENT);
}

TEST(SplitPartitionSuffix, OnlyANumberAfterAnExistingDisk) {
  NEED_FIXTURE("ext.img");
  const std::string disk = Fixture("ext.img");
  // The split depends on the text and on the disk existing, not on the partition: "@12" splits
  // although ext.img has no partition 12. Zero, six digits, trailing letters and an empty number
  // are refused, and the name then counts as a plain path.
  const struct {
    std::string name;
    bool split;
    int n;
  } cases[] = {
      {disk + "@5", true, 5},   {disk + "@12", true, 12}, {disk, false, 0},
      {disk + "@", false, 0},   {disk + "@0", false, 0},  {disk + "@5x", false, 0},
      {disk + "@123456", false, 0}, {Fixture("nothing.img@1"), false, 0}, {"@1", false, 0},
  };
  for (const auto& c : cases) {
    std::string base;
    int n = 0;
    EXPECT_EQ(SplitPartitionSuffix(c.name, &base, &n), c.split) << c.name;
    if (c.split) {
      EXPECT_EQ(base, disk);
      EXPECT_EQ(n, c.n);
    }
  }
}

TEST(PickVolume, ChoosesOnlyWhenTheChoiceIsClear) {
  NEED_FIXTURE("ext.img");
  const struct {
    const char* name;
    int partition;
    PickError error;
    int picked;
  } cases[] = {
      {"ext.img", 0, PickError::kSeveral, 0},      {"ext.img", 5, PickError::kOk, 5},
      {"ext.img@6", 0, PickError::kOk, 6},         {"ext.img@6", 5, PickError::kTwoNumbers, 0},
      {"ext.img@6", 6, PickError::kOk, 6},         {"ext.img", 2, PickError::kContainer, 2},
      {"ext.img", 7, PickError::kNoSuchPartition, 7}, {"single.img", 0, PickError::kOk, 1},
      {"fat12.img", 0, PickError::kOk, 0},         {"fat12.img", 1, PickError::kNoTable, 1},
      {"outside.img", 0, PickError::kOk, 1},       {"outside.img", 2, PickError::kBadPartition, 2},
      {"overlap.img", 0, PickError::kNoneUsable, 0}, {"gpt.img", 3, PickError::kOk, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " partition " + std::to_string(c.partition));
    Pick p = PickVolume(Fixture(c.name), c.partition);
    EXPECT_EQ(p.error, c.error);
    // The picked column counts for successful cases alone; in the other rows it is not compared.
    if (c.error == PickError::kOk) {
      EXPECT_EQ(p.partition, c.picked);
    }
  }
}

// A FAT volume that also carries the superblock magic of an old RAID member: blkid names the
// RAID member, the boot sector names FAT, and FAT it is.
TEST(StaleSignature, DoesNotRefuseAFatVolume) {
  NEED_FIXTURE("stale.img");
  const std::string img = Fixture("stale.img");
  {
    int fd = ::open(img.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    blkid_probe pr = blkid_new_probe();
    // Offset 0 and size 0 make blkid probe the whole file.
    ASSERT_EQ(blkid_probe_set_device(pr, fd, 0, 0), 0);
    const char* type = nullptr;
    // Zero means one unambiguous result; blkid returns other values for nothing found, an
    // ambivalent volume or an error.
    ASSERT_EQ(blkid_do_safeprobe(pr), 0);
    ASSERT_EQ(blkid_probe_lookup_value(pr, "TYPE", &type, nullptr), 0);
    // The text belongs to the probe, so it must be compared before blkid_free_probe. This block
    // checks the premise: without the RAID answer from blkid, the checks below would prove nothing
    // about stale signatures.
    EXPECT_STREQ(type, "linux_raid_member") << "the fixture no longer shows the case";
    blkid_free_probe(pr);
    ::close(fd);
  }
  const VolumeProbe probe = ProbeVolume(img);
  EXPECT_EQ(probe.kind, kKindFat);
  EXPECT_EQ(probe.label, "FQFAT12");
  ScanError e = ScanError::kOk;
  std::string kind;
  auto engine = OpenEngine(VolumeSource(img), &e, &kind);
  ASSERT_TRUE(engine);
  EXPECT_EQ(kind, kKindFat);
  // Opening the engine settles the kind; loading and listing the root then show that the volume
  // can really be read as FAT.
  ASSERT_EQ(engine->Load({}), ScanError::kOk);
  std::vector<Entry> root;
  EXPECT_TRUE(engine->List(engine->Root(), &root));
  EXPECT_FALSE(root.empty());
}

TEST(ImageFormat, ToldByContentNotByName) {
  NEED_FIXTURE("gpt.qcow2");
  // A QCOW2 file named like a raw image, and a raw image named like an E01.
  const auto dir = std::filesystem::temp_directory_path() / ("fq-fmt-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The directory name carries the process id, so parallel runs stay apart, and overwriting copes
  // with files left under a reused id.
  std::filesystem::copy_file(Fixture("gpt.qcow2"), dir / "disk.img", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(Fixture("fat12.img"), dir / "disk.E01", std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(ImageFormatOf((dir / "disk.img").string()), ImageFormat::kQcow);
  EXPECT_EQ(ImageFormatOf((dir / "disk.E01").string()), ImageFormat::kRaw);
  auto v = OpenVolume(VolumeSource((dir / "disk.img").string()));
  ASSERT_TRUE(v);
  // The volume has the size of the disk inside the image, which is that of gpt.img, not the length
  // of the QCOW2 file.
  EXPECT_EQ(v->Size(), std::filesystem::file_size(Fixture("gpt.img")));
  // A container image cut short is refused or fails its reads; it is never read as raw bytes.
  std::filesystem::resize_file(dir / "disk.img", 4096);
  auto cut = OpenVolume(VolumeSource((dir / "disk.img").string()));
  if (cut) {
    std::vector<std::byte> buf(1 << 20);
    // Reads the last 1 MiB of the disk, where the shortened file has no data left. A 64 MiB disk
    // would be read from 63 MiB; a size of 1 MiB or less starts at 0, so the unsigned subtraction
    // cannot wrap.
    EXPECT_FALSE(ReadExact(*cut, cut->Size() > buf.size() ? cut->Size() - buf.size() : 0, buf));
  }
  std::filesystem::remove_all(dir);
}

// A loop device set up without partition scanning shows its partitions as DEVICE@N.
TEST(ListVolumes, PartitionsTheKernelDoesNotMap) {
  NEED_FIXTURE("mbr.img");
  const std::string why = fqtest::LoopTestsUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  fqtest::ScratchDir scratch;
  const std::string copy = scratch.path() + "/mbr.img";
  std::filesystem::copy_file(Fixture("mbr.img"), copy);
  // Declared after scratch, so it is destroyed first, while the backing file's directory object
  // still exists. The loop works on a copy, which keeps the fixture itself out of the device's
  // reach.
  fqtest::LoopDevice loop(copy, false);
  ASSERT_TRUE(loop.ok()) << loop.error();
  bool fat = false, ntfs = false;
  for (const auto& v : ListVolumes()) {
    // The two entries check different fields: number and label here, size (16 MiB) and model on
    // the second, where the model is the name of the backing file. A flag stays false both when
    // the path is not listed and when a field differs.
    if (v.path == loop.path() + "@1") fat = v.kind == kKindFat && v.partition == 1 && v.label == "FQFAT12";
    if (v.path == loop.path() + "@2") ntfs = v.kind == kKindNtfs && v.size == 16u << 20 && v.model == "mbr.img";
  }
  EXPECT_TRUE(fat);
  EXPECT_TRUE(ntfs);
}

}  // namespace
