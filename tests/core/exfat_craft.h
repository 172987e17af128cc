// A tiny hand-made exFAT volume for the cases the FUSE driver does not make: sets with bad
// checksums or missing parts, chains that loop, valid data lengths, damaged boot regions.
// 512-byte sectors, and clusters of 512 bytes unless asked for larger: boot regions in sectors 0..23, the FAT in 24..31, the heap
// from 32 on; the bitmap in cluster 2, the up-case table in 3, the root in 4.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "exfat/entry_set.h"
#include "exfat/exfat_boot.h"
#include "support/test_volumes.h"
#include "util/text.h"
#include "volume/volume.h"

namespace fqtest {

inline void PutLe(std::vector<std::byte>& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = std::byte((v >> (8 * i)) & 0xFF);
}

// One entry set as the bytes of its entries.
struct CraftSet {
  std::string name;
  bool deleted = false;
  bool directory = false;
  bool noFatChain = true;
  std::uint32_t first = 0;
  std::uint64_t valid = 0;
  std::uint64_t length = 0;
  std::uint32_t modified = (45u << 25) | (3u << 21) | (5u << 16) | (14u << 11) | (7u << 5) | 4u;  // 2025-03-05 14:07:08
  std::uint8_t modified10ms = 150;  // +1.5 s
  std::u16string units;  // when not empty, the name's units as they stand (lone surrogates)

  std::vector<std::byte> Bytes(bool good_checksum = true) const {
    const std::u16string u = units.empty() ? fernquill::Utf8ToUtf16(name) : units;
    const std::size_t names = (u.size() + 14) / 15;
    std::vector<std::byte> b((2 + names) * 32);
    b[0] = std::byte{0x85};
    b[1] = std::byte(1 + names);
    PutLe(b, 4, directory ? 0x10 : 0x20, 2);
    PutLe(b, 8, modified, 4);
    PutLe(b, 12, modified, 4);
    PutLe(b, 16, modified, 4);
    b[21] = std::byte{modified10ms};
    b[32] = std::byte{0xC0};
    b[33] = std::byte((noFatChain ? 2 : 0) | 1);
    b[35] = std::byte(u.size());
    PutLe(b, 40, valid, 8);
    PutLe(b, 52, first, 4);
    PutLe(b, 56, length, 8);
    for (std::size_t k = 0; k < names; ++k) {
      b[(2 + k) * 32] = std::byte{0xC1};
      for (std::size_t i = 0; i < 15 && k * 15 + i < u.size(); ++i) PutLe(b, (2 + k) * 32 + 2 + 2 * i, u[k * 15 + i], 2);
    }
    PutLe(b, 2, fernquill::ExfatSetChecksum(b, true) ^ (good_checksum ? 0 : 1), 2);
    if (deleted)
      for (std::size_t i = 0; i < b.size(); i += 32) b[i] &= std::byte{0x7F};
    return b;
  }
};

class CraftExfat {
 public:
  static constexpr std::uint32_t kClusters = 64;
  static constexpr std::uint32_t kRoot = 4;

  // cluster_shift: log2 of sectors per cluster.
  explicit CraftExfat(std::uint8_t cluster_shift = 0)
      : cluster_bytes_(std::size_t{512} << cluster_shift), img_(32 * 512 + kClusters * cluster_bytes_) {
    for (std::size_t region : {0u, 12u}) {
      auto& b = img_;
      const std::size_t o = region * 512;
      b[o] = std::byte{0xEB};
      b[o + 1] = std::byte{0x76};
      b[o + 2] = std::byte{0x90};
      std::memcpy(&b[o + 3], "EXFAT   ", 8);
      PutLe(b, o + 0x48, img_.size() / 512, 8);
      PutLe(b, o + 0x50, 24, 4);
      PutLe(b, o + 0x54, 8, 4);
      PutLe(b, o + 0x58, 32, 4);
      PutLe(b, o + 0x5C, kClusters, 4);
      PutLe(b, o + 0x60, kRoot, 4);
      PutLe(b, o + 0x68, 0x100, 2);
      b[o + 0x6C] = std::byte{9};
      b[o + 0x6D] = std::byte{cluster_shift};
      b[o + 0x6E] = std::byte{1};
      PutLe(b, o + 0x1FE, 0xAA55, 2);
    }
    SetFat(0, 0xFFFFFFF8);
    SetFat(1, 0xFFFFFFFF);
    for (std::uint32_t c : {2u, 3u, kRoot}) {
      SetFat(c, 0xFFFFFFFF);
      Use(c);
    }
    // The root's bitmap and up-case entries.
    std::vector<std::byte> e(64);
    e[0] = std::byte{0x81};
    PutLe(e, 0x14, 2, 4);
    PutLe(e, 0x18, kClusters / 8, 8);
    e[32] = std::byte{0x82};
    PutLe(e, 32 + 0x14, 3, 4);
    Write(kRoot, 0, e);
    root_next_ = 2;
    SetUpcase(UpcaseTable({}));
  }

  // An up-case table in its compressed form: ASCII, ä ö ü and the Greek small letters go to
  // upper case, with more (from, to) pairs when given; every other unit stays as it is.
  static std::vector<std::byte> UpcaseTable(std::vector<std::pair<char16_t, char16_t>> more) {
    for (char16_t c = u'a'; c <= u'z'; ++c) more.push_back({c, static_cast<char16_t>(c - 0x20)});
    for (char16_t c : {u'ä', u'ö', u'ü'}) more.push_back({c, static_cast<char16_t>(c - 0x20)});
    for (char16_t c = u'α'; c <= u'ω'; ++c) more.push_back({c, c == u'ς' ? u'Σ' : static_cast<char16_t>(c - 0x20)});
    std::sort(more.begin(), more.end());
    std::vector<std::uint16_t> units;
    std::uint32_t next = 0;
    for (const auto& [from, to] : more) {
      if (from > next) {
        units.push_back(0xFFFF);
        units.push_back(static_cast<std::uint16_t>(from - next));
      }
      units.push_back(to);
      next = from + 1u;
    }
    std::vector<std::byte> b(units.size() * 2);
    for (std::size_t i = 0; i < units.size(); ++i) PutLe(b, 2 * i, units[i], 2);
    return b;
  }
  // Writes table into cluster 3 and its length and checksum (spoilt when not good) into the
  // root's up-case entry.
  void SetUpcase(const std::vector<std::byte>& table, bool good_checksum = true) {
    std::memset(&img_[ClusterOffset(3)], 0, cluster_bytes_);
    Write(3, 0, table);
    std::uint32_t sum = 0;
    for (std::byte x : table) sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + std::to_integer<std::uint8_t>(x);
    std::vector<std::byte> e(32);
    e[0] = std::byte{0x82};
    PutLe(e, 4, sum ^ (good_checksum ? 0 : 1), 4);
    PutLe(e, 0x14, 3, 4);
    PutLe(e, 0x18, table.size(), 8);
    Write(kRoot, 32, e);
  }

  std::vector<std::byte>& bytes() { return img_; }
  std::uint64_t ClusterOffset(std::uint32_t c) const { return 32 * 512 + (std::uint64_t{c} - 2) * cluster_bytes_; }
  void SetFat(std::uint32_t c, std::uint32_t v) { PutLe(img_, 24 * 512 + 4 * c, v, 4); }
  void Use(std::uint32_t c) { img_[ClusterOffset(2) + (c - 2) / 8] |= std::byte(1 << ((c - 2) % 8)); }
  void Chain(const std::vector<std::uint32_t>& cs) {
    for (std::size_t i = 0; i < cs.size(); ++i) SetFat(cs[i], i + 1 < cs.size() ? cs[i + 1] : 0xFFFFFFFF);
  }
  void Write(std::uint32_t c, std::size_t off, const std::vector<std::byte>& b) {
    std::memcpy(&img_[ClusterOffset(c) + off], b.data(), b.size());
  }
  // Fills clusters with a byte of their own (cluster number) so that a copy tells them apart.
  void Fill(std::uint32_t c, std::uint8_t v) { std::memset(&img_[ClusterOffset(c)], v, cluster_bytes_); }
  // Appends a set to the root.
  void AddToRoot(const std::vector<std::byte>& set) {
    Write(kRoot, root_next_ * 32, set);
    root_next_ += set.size() / 32;
  }
  // Writes the checksum sectors of both regions.
  void Seal() {
    for (std::size_t region : {0u, 12u}) {
      const std::size_t o = region * 512;
      const std::uint32_t sum =
          fernquill::ExfatBootChecksum(std::span<const std::byte>(img_).subspan(o, 11 * 512), 512);
      for (std::size_t i = 0; i < 512; i += 4) PutLe(img_, o + 11 * 512 + i, sum, 4);
    }
  }
  fernquill::VolumeSource Source() {
    Seal();
    auto vol = std::make_shared<fernquill::MemoryVolume>(img_);
    return fernquill::VolumeSource::Shared(vol, "crafted.img");
  }

 private:
  std::size_t cluster_bytes_;
  std::vector<std::byte> img_;
  std::size_t root_next_ = 0;
};

}  // namespace fqtest
