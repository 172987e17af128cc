// Hand-made FAT bytes for the cases no tool makes: single entries, long-name pieces, and
// tiny volumes with looping or broken chains.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "fat/dir_entry.h"

namespace fqtest {

using Entry32 = std::array<std::byte, 32>;

inline void Put16(std::byte* p, std::uint16_t v) {
  p[0] = std::byte(v & 0xFF);
  p[1] = std::byte(v >> 8);
}
inline void Put32(std::byte* p, std::uint32_t v) {
  Put16(p, static_cast<std::uint16_t>(v));
  Put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// A short entry; name11 holds the 11 name bytes as stored (base padded to 8, extension to 3).
inline Entry32 ShortEntry(std::string_view name11, std::uint8_t attr, std::uint32_t cluster = 0,
                          std::uint32_t size = 0, bool deleted = false) {
  Entry32 e {};
  for (std::size_t i = 0; i < 11; ++i) e[i] = std::byte(i < name11.size() ? name11[i] : ' ');
  if (deleted) e[0] = std::byte{0xE5};
  e[11] = std::byte{attr};
  Put16(&e[20], static_cast<std::uint16_t>(cluster >> 16));
  Put16(&e[26], static_cast<std::uint16_t>(cluster));
  Put32(&e[28], size);
  return e;
}

inline std::uint8_t Checksum(std::string_view name11) {
  return fernquill::ShortNameChecksum(std::as_bytes(std::span(name11.data(), 11)));
}

// The long-name pieces of name, in disk order (the piece with the end of the name first).
inline std::vector<Entry32> LfnEntries(const std::u16string& name, std::uint8_t checksum, bool deleted = false) {
  const std::size_t pieces = (name.size() + 12) / 13;
  std::vector<Entry32> out;
  static constexpr int kPos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (std::size_t k = pieces; k-- > 0;) {
    Entry32 e {};
    e[0] = std::byte(static_cast<std::uint8_t>((k + 1) | (k + 1 == pieces ? 0x40 : 0)));
    if (deleted) e[0] = std::byte{0xE5};
    e[11] = std::byte{0x0F};
    e[13] = std::byte{checksum};
    for (int j = 0; j < 13; ++j) {
      const std::size_t at = k * 13 + j;
      std::uint16_t u = at < name.size() ? name[at] : (at == name.size() ? 0 : 0xFFFF);
      Put16(&e[kPos[j]], u);
    }
    out.push_back(e);
  }
  return out;
}

// A tiny volume: 512-byte sectors, one table copy. FAT12: 1 reserved sector, the table (1
// sector unless told), a 1-sector root of 16 entries, then the clusters. FAT32: 1 reserved
// sector, the table, then the clusters, the root at cluster 2.
class CraftedFat {
 public:
  CraftedFat(bool fat32, std::uint32_t total_sectors, std::uint8_t sectors_per_cluster = 1,
             std::uint32_t fat_sectors = 1)
      : fat32_(fat32), spc_(sectors_per_cluster), fat_sectors_(fat_sectors),
        img_(static_cast<std::size_t>(total_sectors) * 512) {
    std::byte* b = img_.data();
    b[0] = std::byte{0xEB};
    b[1] = std::byte{0x3C};
    b[2] = std::byte{0x90};
    Put16(b + 0x0B, 512);
    b[0x0D] = std::byte{spc_};
    Put16(b + 0x0E, 1);
    b[0x10] = std::byte{1};
    b[0x15] = std::byte{0xF8};
    if (total_sectors < 0x10000) Put16(b + 0x13, static_cast<std::uint16_t>(total_sectors));
    else Put32(b + 0x20, total_sectors);
    if (fat32) {
      Put32(b + 0x24, fat_sectors_);
      Put32(b + 0x2C, 2);
      SetFat(0, 0x0FFFFFF8);
      SetFat(1, 0x0FFFFFFF);
      SetFat(2, 0x0FFFFFFF);
    } else {
      Put16(b + 0x11, 16);
      Put16(b + 0x16, static_cast<std::uint16_t>(fat_sectors_));
      SetFat(0, 0xFF8);
      SetFat(1, 0xFFF);
    }
    b[510] = std::byte{0x55};
    b[511] = std::byte{0xAA};
  }

  std::span<const std::byte, 512> boot() const { return std::span<const std::byte, 512>(img_.data(), 512); }
  std::vector<std::byte>& bytes() { return img_; }

  void SetFat(std::uint32_t c, std::uint32_t v) {
    std::byte* fat = img_.data() + 512;
    if (fat32_) {
      Put32(fat + 4 * c, v);
      return;
    }
    std::byte* p = fat + c + c / 2;
    if (c & 1) {
      p[0] = std::byte((std::to_integer<unsigned>(p[0]) & 0x0F) | ((v & 0x0F) << 4));
      p[1] = std::byte((v >> 4) & 0xFF);
    } else {
      p[0] = std::byte(v & 0xFF);
      p[1] = std::byte((std::to_integer<unsigned>(p[1]) & 0xF0) | ((v >> 8) & 0x0F));
    }
  }
  // Byte offset of cluster c, and of the FAT12 root region.
  std::size_t ClusterAt(std::uint32_t c) const {
    return (1 + fat_sectors_ + (fat32_ ? 0 : 1)) * 512 + static_cast<std::size_t>(c - 2) * spc_ * 512;
  }
  std::size_t RootAt() const { return fat32_ ? ClusterAt(2) : (1 + fat_sectors_) * 512; }

  // Writes entries one after the other from byte offset at; returns the offset after them.
  std::size_t Put(std::size_t at, const Entry32& e) {
    std::memcpy(img_.data() + at, e.data(), 32);
    return at + 32;
  }
  std::size_t Put(std::size_t at, const std::vector<Entry32>& es) {
    for (const auto& e : es) at = Put(at, e);
    return at;
  }
  // A directory cluster that begins with "." and "..".
  std::size_t DirHead(std::uint32_t c, std::uint32_t parent = 0) {
    std::size_t at = Put(ClusterAt(c), ShortEntry(".", 0x10, c));
    return Put(at, ShortEntry("..", 0x10, parent));
  }

  std::string ToFile(const std::string& tag) const {
    auto p = std::filesystem::temp_directory_path() /
             ("fq-fat-" + std::to_string(::getpid()) + "-" + tag + ".img");
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(img_.data()), img_.size());
    return p.string();
  }

 private:
  bool fat32_;
  std::uint8_t spc_;
  std::uint32_t fat_sectors_;
  std::vector<std::byte> img_;
};

}  // namespace fqtest
