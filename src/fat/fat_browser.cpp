/*
 * Shows a FAT volume one directory at a time and passes file records on to the copy code.
 * ParseBoot has to succeed first, because Load, OpenDir and CopyData refuse to work without a
 * checked geometry. Load lists the root and starts the path stack; OpenDir then moves one level up
 * or down from the directory shown. Items and listing are replaced together, since a listed entry
 * finds its item by index. OpenDir works on local copies, so when it fails the directory shown,
 * its path and its names stay as they were.
 */
#include "fat/fat_browser.h"

#include <algorithm>

#include "fat/dir_loader.h"
#include "fat/fat_table.h"
#include "recovery/fat_copy.h"
#include "volume/volume.h"
#include "volume/volume_list.h"

namespace fernquill {
namespace {

// The largest index there is, so the bounds checks in OpenDir and CopyData reject it for any item
// array.
constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);

ListedEntry GoUpItem() {
  ListedEntry e;
  e.name = "返回上级目录";
  e.directory = true;
  e.go_up = true;
  e.record = kNoRecord;
  return e;
}

// Outside the root the go-up item comes first. It is made from the directory's own ".."
// entry; a directory without one (damaged, or a deleted directory whose data is gone) gets a
// plain one so that the way back always exists.
void GoUpFirst(Listing& l) {
  // The go-up entry can stand anywhere among the directories, so it is searched for by its flag
  // and not by position.
  auto it = std::find_if(l.dirs.begin(), l.dirs.end(), [](const ListedEntry& e) { return e.go_up; });
  if (it == l.dirs.end()) {
    l.dirs.insert(l.dirs.begin(), GoUpItem());
  } else {
    // Moves only the go-up entry and keeps the order of the rest: A, B, up, C becomes up, A, B, C.
    std::rotate(l.dirs.begin(), it, it + 1);
  }
}

}  // namespace

// Any kind other than FAT32 is handled as FAT12/16 here; MakeFatBrowser turns unknown kinds away
// before this point.
FatBrowser::FatBrowser(std::string drive, std::string kind)
    : m_strDrive(std::move(drive)), fat32_(kind == kKindFat32) {}

bool FatBrowser::ParseBoot(std::span<const std::byte, 512> boot) {
  // Cleared first, so that after a failed parse the browser refuses to list or copy with an older
  // geometry.
  parsed_ = false;
  auto vol = OpenVolume(m_strDrive);
  // A volume that cannot be opened gives size 0, which the geometry check takes as unknown: the
  // record is then tested only against its own sector count.
  const std::uint64_t bytes = vol ? vol->Size() : 0;
  if (fat32_) {
    // The parse step checks the geometry without a volume size; the second call repeats the check
    // against the real size and fills geo_.
    if (!ParseFat32Boot(boot, &m_fat32Boot) || !Fat32Geometry(m_fat32Boot, bytes, &geo_)) return false;
  } else {
    if (!ParseFat12Boot(boot, &m_fat12Boot) || !Fat12Geometry(m_fat12Boot, bytes, &geo_)) return false;
  }
  parsed_ = true;
  return true;
}

// Unlike ListDirectory, a failed root read still installs what was gathered, and only the returned
// error tells that the root is incomplete.
ScanError FatBrowser::Load(const ScanControl&) {
  if (!parsed_) return ScanError::kParseBoot;
  auto vol = OpenVolume(m_strDrive);
  if (!vol) return ScanError::kLoadRoot;
  FatTable table(*vol, geo_);
  std::vector<_tagFat12Item> items;
  Listing listing;
  std::deque<std::uint32_t>& path = fat32_ ? m_dqFat32Path : m_dqFat12Path;
  const bool ok = fat32_ ? LoadFat32Root(table, {&items, &listing}, path)
                         : LoadFat12Root(table, {&items, &listing}, path);
  (fat32_ ? m_arrFat32Items : m_arrFat12Items) = std::move(items);
  listing_ = std::move(listing);
  names_.clear();
  return ok ? ScanError::kOk : ScanError::kLoadRoot;
}

bool FatBrowser::ListDirectory(FatTable& table, std::uint32_t c, bool deleted, std::deque<std::uint32_t>& path) {
  std::vector<_tagFat12Item> items;
  Listing listing;
  FatDirTarget out {&items, &listing};
  // The root has two names on FAT32, the marker 0 and its real first cluster; both must take the
  // root branch, which adds no go-up item.
  const bool is_root = c == 0 || (fat32_ && c == geo_.rootCluster);
  if (is_root) {
    if (fat32_) {
      if (!LoadFat32Root(table, out, path)) return false;
    } else {
      LfnStack stack;
      if (!LoadFat12DirCluster(table, 0, stack, out)) return false;
    }
  } else {
    bool listable = true;
    if (deleted) {
      // A deleted directory is read only while its first cluster still begins like a
      // directory and is free in the table; otherwise the cluster belongs to something else
      // now and the directory opens empty.
      bool is_dir = false;
      // Both results must agree. A nonzero next means the table entry is in use again, and a
      // failed table read also counts as not listable.
      std::uint32_t next = 0;
      if (fat32_) CheckFat32DirCluster(table, c, &is_dir);
      else CheckFat12DirCluster(table, c, &is_dir);
      const bool got = fat32_ ? GetFat32NextCluster(table, c, &next) : GetFat12NextCluster(table, c, &next);
      listable = is_dir && got && next == 0;
    }
    // A directory that is not listable skips the read but still succeeds, so it opens with just
    // the go-up item.
    if (listable && !LoadFatDirChain(table, c, out)) return false;
    GoUpFirst(listing);
  }
  (fat32_ ? m_arrFat32Items : m_arrFat12Items) = std::move(items);
  listing_ = std::move(listing);
  return true;
}

bool FatBrowser::OpenDir(std::size_t i) {
  if (!parsed_ || i >= listing_.dirs.size()) return false;
  // Copied, because ListDirectory replaces listing_ while the name is still needed afterwards.
  const ListedEntry entry = listing_.dirs[i];
  auto vol = OpenVolume(m_strDrive);
  if (!vol) return false;
  FatTable table(*vol, geo_);
  // Changed as a copy and stored only after the listing succeeded.
  std::deque<std::uint32_t> path = PathStack();
  if (entry.go_up) {
    if (!path.empty()) path.pop_back();
    // With 0, 5, 9 on the stack, going up drops 9 and lists cluster 5.
    const std::uint32_t c = path.empty() ? 0 : path.back();
    if (!ListDirectory(table, c, false, path)) return false;
    if (!names_.empty()) names_.pop_back();
  } else {
    const auto& items = Items();
    if (entry.record >= items.size() || !items[entry.record].isDirectory) return false;
    const _tagFat12Item item = items[entry.record];
    path.push_back(item.firstCluster);
    if (!ListDirectory(table, item.firstCluster, item.isDeleted, path)) return false;
    names_.push_back(entry.name);
  }
  (fat32_ ? m_dqFat32Path : m_dqFat12Path) = std::move(path);
  // Back at the root: no names left, whichever way we came.
  if (listing_.dirs.empty() || !listing_.dirs.front().go_up) names_.clear();
  return true;
}

// Joins the names without a leading slash, so "a" and "b" give "a/b" and the root gives an empty
// string.
std::string FatBrowser::CurrentPath() const {
  std::string p;
  for (const auto& n : names_) p += (p.empty() ? "" : "/") + n;
  return p;
}

// The record index refers to the directory shown now; an entry kept from an earlier listing could
// pick another file.
CopyOutcome FatBrowser::CopyData(const ListedEntry& file, ByteSink& out, const CopyControl& ctl) {
  CopyOutcome res;
  const auto& items = Items();
  if (!parsed_ || file.record >= items.size() || items[file.record].isDirectory) {
    res.status = CopyStatus::kBadRecord;
    return res;
  }
  const _tagFat12Item item = items[file.record];
  if (item.fileSize == 0) return res;
  auto vol = OpenVolume(m_strDrive);
  if (!vol) {
    res.status = CopyStatus::kReadError;
    return res;
  }
  FatTable table(*vol, geo_);
  return fat32_ ? CopyFat32Data(table, item, out, ctl) : CopyFat12Data(table, item, out, ctl);
}

bool FatBrowser::StillReadable() const { return VolumeAnswers(m_strDrive); }

std::unique_ptr<Browser> MakeFatBrowser(const std::string& drive, const std::string& kind) {
  if (kind != kKindFat && kind != kKindFat32) return nullptr;
  return std::make_unique<FatBrowser>(drive, kind);
}

}  // namespace fernquill
