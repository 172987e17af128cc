// The FAT engine behind the Browser interface: FAT12 and FAT16 (kind "FAT") and FAT32. The
// root is listed at load; directories are read from the volume when they are opened, along
// their cluster chains, and a path stack of first clusters leads back up.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fat/dir_entry.h"
#include "fat/fat_boot.h"
#include "volume/browser.h"

namespace fernquill {

class FatTable;

class FatBrowser : public Browser {
 public:
  // kind: "FAT" (FAT12/FAT16) or "FAT32".
  FatBrowser(std::string drive, std::string kind);

  bool ParseBoot(std::span<const std::byte, 512> boot) override;
  ScanError Load(const ScanControl& ctl) override;
  const Listing& Current() const override { return listing_; }
  bool OpenDir(std::size_t i) override;
  std::string CurrentPath() const override;
  CopyOutcome CopyData(const ListedEntry& file, ByteSink& out, const CopyControl& ctl) override;
  bool StillReadable() const override;

  bool fat32() const { return fat32_; }
  const FatGeometry& geometry() const { return geo_; }
  const _tagFat12Boot& fat12Boot() const { return m_fat12Boot; }
  const _tagFat32Boot& fat32Boot() const { return m_fat32Boot; }
  // The records of the directory shown, in listing order: ListedEntry::record indexes them.
  const std::vector<_tagFat12Item>& Items() const { return fat32_ ? m_arrFat32Items : m_arrFat12Items; }
  // First clusters of the directories opened from the root, innermost last; 0 is the root.
  const std::deque<std::uint32_t>& PathStack() const { return fat32_ ? m_dqFat32Path : m_dqFat12Path; }

 private:
  // Lists directory c (0: the root) into fresh arrays; on success they replace the shown ones.
  bool ListDirectory(FatTable& table, std::uint32_t c, bool deleted, std::deque<std::uint32_t>& path);

  std::string m_strDrive;
  bool fat32_;
  bool parsed_ = false;
  _tagFat12Boot m_fat12Boot;
  _tagFat32Boot m_fat32Boot;
  FatGeometry geo_;
  std::vector<_tagFat12Item> m_arrFat12Items;
  std::vector<_tagFat32Item> m_arrFat32Items;
  std::deque<std::uint32_t> m_dqFat12Path;
  std::deque<std::uint32_t> m_dqFat32Path;
  std::vector<std::string> names_;  // displayed names of the directories opened
  Listing listing_;
};

}  // namespace fernquill
