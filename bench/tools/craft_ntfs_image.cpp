// Writes an NTFS image whose MFT holds N records, for memory and speed figures at sizes the
// real tools take too long to make (a million records is a 1 GiB MFT): directories two levels
// deep of 500 entries, a third of the files with resident data, the rest with one or two runs,
// one in ten deleted. Only the boot sector and the MFT are written; the data clusters the runs
// name lie in a sparse tail, read as zeros.
//   craft_ntfs_image IMAGE RECORDS [EXTENTS]
// EXTENTS (1 to 9, default 1) splits the MFT into that many extents with gaps between them, as
// on an old volume that grew its MFT piece by piece: record 0 maps only the first, and its
// $ATTRIBUTE_LIST names extension records 7, 8, ... that map one further extent each.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <unistd.h>

#include "core/ntfs_craft.h"

using namespace fqtest;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: craft_ntfs_image IMAGE RECORDS [EXTENTS]\n");
    return 2;
  }
  const std::uint64_t extents = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1;
  if (extents < 1 || extents > 9) {
    std::fprintf(stderr, "craft_ntfs_image: 1 to 9 extents\n");
    return 2;
  }
  const std::uint64_t records = std::strtoull(argv[2], nullptr, 10);
  if (records < 1000) {
    std::fprintf(stderr, "craft_ntfs_image: at least 1000 records\n");
    return 2;
  }
  constexpr std::uint64_t kCluster = 4096, kMftLcn = 16, kPerDir = 500, kGap = 64;
  const std::uint64_t mftClusters = records * 1024 / kCluster;
  // Extent i holds MFT clusters [i * per, (i + 1) * per) (the last one the rest), kGap clusters
  // after the one before.
  const std::uint64_t per = mftClusters / extents;
  if (per * kCluster / 1024 < 16) {
    std::fprintf(stderr, "craft_ntfs_image: too many extents for so few records\n");
    return 2;
  }
  auto extentLcn = [&](std::uint64_t i) { return kMftLcn + i * (per + kGap); };
  auto extentClusters = [&](std::uint64_t i) { return i + 1 == extents ? mftClusters - i * per : per; };
  const std::uint64_t dataLcn = extentLcn(extents - 1) + extentClusters(extents - 1);
  const std::uint64_t total = dataLcn + 4 * records + 1024;
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  Bytes boot = BootSector(512, 8, total * 8 - 1, kMftLcn);
  boot[0x15] = std::byte{0xF8};  // a fixed disk
  boot.resize(kMftLcn * kCluster);
  std::fwrite(boot.data(), 1, boot.size(), f);
  auto recordOffset = [&](std::uint64_t n) {
    const std::uint64_t vcn = n * 1024 / kCluster, i = std::min(vcn / per, extents - 1);
    return (extentLcn(i) + vcn - i * per) * kCluster + n * 1024 % kCluster;
  };

  // Records 16 .. 16 + tops - 1: top directories under the root; then one directory per
  // kPerDir files, spread over the tops; then the files.
  const std::uint64_t dirs = records / kPerDir + 1;
  const std::uint64_t tops = dirs / 40 + 1;
  const std::uint64_t firstDir = 16 + tops, firstFile = firstDir + dirs;
  auto info = ResidentAttr(0x10, StdInfoValue(kSomeTime, kSomeTime + 10000000, kSomeTime + 20000000));
  Bytes empty(1024);
  for (std::uint64_t n = 0; n < records; ++n) {
    Bytes rec;
    auto u16 = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    const auto no = static_cast<std::uint32_t>(n);
    if (n == 0 && extents == 1) {
      rec = RecordBuilder(0).Add(info).Add(ResidentAttr(0x30, FileNameValue(5, u"$MFT", 3)))
                .Add(NonResidentData(EncodeRuns({{static_cast<std::int64_t>(kMftLcn), mftClusters}}), mftClusters * kCluster))
                .Finish();
    } else if (n == 0) {
      // The list: $FILE_NAME and the first $DATA extent here, the others in records 7, 8, ...
      Bytes list;
      auto entry = [&](std::uint32_t type, std::uint64_t vcn, std::uint64_t record) {
        Bytes e(0x20);
        PutU32(e, 0, type);
        PutU16(e, 4, 0x20);
        e[7] = std::byte{0x1A};
        PutU64(e, 8, vcn);
        PutU64(e, 0x10, record | (std::uint64_t{1} << 48));
        list.insert(list.end(), e.begin(), e.end());
      };
      entry(0x30, 0, 0);
      for (std::uint64_t i = 0; i < extents; ++i) entry(0x80, i * per, i == 0 ? 0 : 6 + i);
      rec = RecordBuilder(0).Add(info).Add(ResidentAttr(0x20, list)).Add(ResidentAttr(0x30, FileNameValue(5, u"$MFT", 3)))
                .Add(NonResidentData(EncodeRuns({{static_cast<std::int64_t>(kMftLcn), per}}), mftClusters * kCluster))
                .Finish();
    } else if (n >= 7 && n < 6 + extents) {
      const std::uint64_t i = n - 6;
      rec = RecordBuilder(no, 1).Base(0, 1)
                .Add(NonResidentData(EncodeRuns({{static_cast<std::int64_t>(extentLcn(i)), extentClusters(i)}}), 0, 0, 0, i * per))
                .Finish();
    } else if (n == 3) {  // $Volume: what blkid looks for to call the image NTFS
      rec = RecordBuilder(3, 1).Add(info).Add(ResidentAttr(0x30, FileNameValue(5, u"$Volume", 3))).Finish();
    } else if (n == 5) {
      rec = RecordBuilder(5, 3).Add(info).Add(ResidentAttr(0x30, FileNameValue(5, u".", 3))).Finish();
    } else if (n >= 16 && n < firstDir) {
      rec = RecordBuilder(no, 3).Add(info)
                .Add(ResidentAttr(0x30, FileNameValue(5, u16("top" + std::to_string(n - 16)), 1))).Finish();
    } else if (n >= firstDir && n < firstFile) {
      const auto parent = static_cast<std::uint32_t>(16 + (n - firstDir) % tops);
      rec = RecordBuilder(no, (n % 50 == 7) ? 2 : 3).Add(info)
                .Add(ResidentAttr(0x30, FileNameValue(parent, u16("dir" + std::to_string(n - firstDir)), 1))).Finish();
    } else if (n >= firstFile) {
      const auto parent = static_cast<std::uint32_t>(firstDir + (n - firstFile) / kPerDir % dirs);
      RecordBuilder b(no, n % 10 == 3 ? 0 : 1);
      b.Add(info).Add(ResidentAttr(0x30, FileNameValue(parent, u16("file-" + std::to_string(n) + ".bin"), 1)));
      const auto lcn = static_cast<std::int64_t>(dataLcn + 4 * n);
      if (n % 3 == 0) {
        b.Add(ResidentAttr(0x80, Bytes(100 + n % 400)));
      } else if (n % 7 == 0) {
        b.Add(NonResidentData(EncodeRuns({{lcn, 2}, {lcn + 2 + 1, 1}}), 12000));
      } else {
        b.Add(NonResidentData(EncodeRuns({{lcn, 2}}), 8000));
      }
      rec = b.Finish();
    } else {
      rec = empty;
    }
    rec.resize(1024);
    if (std::fseek(f, static_cast<long>(recordOffset(n)), SEEK_SET) != 0) {
      std::perror(argv[1]);
      return 1;
    }
    std::fwrite(rec.data(), 1, rec.size(), f);
  }
  if (std::fflush(f) != 0 || ftruncate(fileno(f), static_cast<off_t>(total * kCluster)) != 0 || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%s: %llu records, %llu directories\n", argv[1], static_cast<unsigned long long>(records),
              static_cast<unsigned long long>(dirs + tops));
  return 0;
}
