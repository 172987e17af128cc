// Whole disks made in memory for the partition-table tests: MBR and EBR records and GPTs with
// their CRCs, byte by byte as partitioning tools write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "volume/partition_reader.h"

namespace fqtest {

using Bytes = std::vector<std::byte>;

inline void PutLe(Bytes& d, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) d.at(at + i) = static_cast<std::byte>(v >> (8 * i));
}

// Entry `slot` of the MBR or EBR record at byte `record`, and its 55 AA.
inline void PutMbrEntry(Bytes& d, std::size_t record, int slot, std::uint8_t type, std::uint32_t start,
                        std::uint32_t count, std::uint8_t boot = 0) {
  const std::size_t at = record + 0x1BE + static_cast<std::size_t>(slot) * 16;
  d.at(at) = std::byte{boot};
  d.at(at + 4) = std::byte{type};
  PutLe(d, at + 8, start, 4);
  PutLe(d, at + 12, count, 4);
  d.at(record + 510) = std::byte{0x55};
  d.at(record + 511) = std::byte{0xAA};
}

// The basic-data type GUID, ebd0a0a2-b9e5-4433-87c0-68b6b72699c7, as stored.
inline const std::vector<std::uint8_t> kBasicData = {0xa2, 0xa0, 0xd0, 0xeb, 0xe5, 0xb9, 0x33, 0x44,
                                                      0x87, 0xc0, 0x68, 0xb6, 0xb7, 0x26, 0x99, 0xc7};

struct GptEntry {
  std::size_t index = 0;  // slot in the entry array
  std::uint64_t first = 0, last = 0;
  std::u16string name = u"";
  std::vector<std::uint8_t> type = kBasicData;
};

struct GptLayout {
  std::uint32_t sector = 512;
  std::uint32_t entries = 128;
};

// A protective MBR, the primary header at LBA 1 with its array at LBA 2, and the backup array
// and header at the end of the disk, CRCs set. Usable LBAs: 34 (of 512-byte sectors) up to
// the backup array.
inline void PutGpt(Bytes& d, const std::vector<GptEntry>& parts, GptLayout l = {}) {
  const std::uint64_t ss = l.sector;
  const std::uint64_t last = d.size() / ss - 1;
  const std::uint64_t array_sectors = (std::uint64_t{l.entries} * 128 + ss - 1) / ss;
  PutMbrEntry(d, 0, 0, 0xEE, 1, static_cast<std::uint32_t>(std::min<std::uint64_t>(last, 0xFFFFFFFF)));
  Bytes array(l.entries * std::size_t{128});
  for (const auto& p : parts) {
    const std::size_t at = p.index * 128;
    for (std::size_t i = 0; i < 16; ++i) array.at(at + i) = std::byte{p.type[i]};
    array.at(at + 16) = std::byte{0x42};  // a partition GUID of its own
    PutLe(array, at + 32, p.first, 8);
    PutLe(array, at + 40, p.last, 8);
    for (std::size_t i = 0; i < p.name.size() && i < 36; ++i) PutLe(array, at + 56 + 2 * i, p.name[i], 2);
  }
  const std::uint32_t array_crc = fernquill::Crc32(0, array.data(), array.size());
  auto header = [&](std::uint64_t own, std::uint64_t other, std::uint64_t array_lba) {
    const std::size_t at = static_cast<std::size_t>(own * ss);
    std::copy_n("EFI PART", 8, reinterpret_cast<char*>(d.data() + at));
    PutLe(d, at + 8, 0x00010000, 4);
    PutLe(d, at + 12, 92, 4);
    PutLe(d, at + 16, 0, 4);
    PutLe(d, at + 24, own, 8);
    PutLe(d, at + 32, other, 8);
    PutLe(d, at + 40, 2 + array_sectors, 8);
    PutLe(d, at + 48, last - 1 - array_sectors, 8);
    PutLe(d, at + 72, array_lba, 8);
    PutLe(d, at + 80, l.entries, 4);
    PutLe(d, at + 84, 128, 4);
    PutLe(d, at + 88, array_crc, 4);
    PutLe(d, at + 16, fernquill::Crc32(0, d.data() + at, 92), 4);
    std::copy(array.begin(), array.end(), d.begin() + static_cast<std::ptrdiff_t>(array_lba * ss));
  };
  header(1, last, 2);
  header(last, 1, last - array_sectors);
}

// A table as one text, for failure messages.
inline std::string Describe(const fernquill::PartitionTable& t) {
  std::ostringstream s;
  s << "scheme '" << t.scheme << "'";
  for (const auto& p : t.parts)
    s << "\n  " << p.number << " @" << p.offset << " +" << p.length << " " << p.type << " '" << p.name << "'"
      << (p.container ? " container" : "") << " problem " << static_cast<int>(p.problem);
  return s.str();
}

}  // namespace fqtest
