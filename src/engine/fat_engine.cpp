// The FAT engine: FAT12 and FAT16 (kind "FAT") and FAT32. Nothing is read ahead: each listing
// reads its directory along its cluster chain, and a walk over the tree shares one table cache.
#include "engine/engines.h"
#include "fat/dir_loader.h"
#include "fat/fat_boot.h"
#include "fat/fat_copy.h"
#include "fat/fat_table.h"
#include "volume/volume_list.h"

namespace fernquill {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

Entry ToEntry(_tagFat12Item&& it, const EntryRef& parent) {
  Entry e;
  // The displayed name; most need no trimming and are moved, not copied.
  std::string& name = it.hasLongName ? it.longName : it.shortName;
  if (name.empty() || (!Blank(name.front()) && !Blank(name.back())))
    e.name = std::move(name);
  else
    e.name = it.DisplayName();
  e.deleted = it.isDeleted;
  e.directory = it.isDirectory;
  e.time_base = TimeBase::kFatLocal;
  e.size = it.isDirectory ? 0 : it.fileSize;
  e.created = static_cast<std::uint64_t>(it.createdHundredths) << 32 |
              static_cast<std::uint64_t>(it.createdDateWord) << 16 | it.createdTimeWord;
  e.modified = static_cast<std::uint64_t>(it.modifiedDateWord) << 16 | it.modifiedTimeWord;
  e.accessed = static_cast<std::uint64_t>(it.accessedDateWord) << 16;
  e.ref.id = it.firstCluster;
  e.parent = parent;
  return e;
}

class FatEngine : public Engine {
 public:
  FatEngine(VolumeSource source, std::string kind, const FatGeometry& geo)
      : Engine(std::move(source)), kind_(std::move(kind)), geo_(geo) {}

  const std::string& Kind() const override { return kind_; }
  ScanError Load(const ScanControl&) override { return ScanError::kOk; }

  Entry Root() const override {
    Entry root;
    root.directory = true;
    root.time_base = TimeBase::kFatLocal;
    return root;
  }

  bool List(const Entry& dir, std::vector<Entry>* out, const ListOptions& opt) const override {
    auto vol = OpenVolume(Source());
    if (!vol) return false;
    FatTable table(*vol, geo_);
    std::vector<_tagFat12Item> items;
    return ListWith(table, dir, out, opt, items);
  }

  CopyOutcome Copy(const Entry& file, ByteSink& out, const CopyControl& ctl) const override {
    CopyOutcome res;
    if (file.directory || file.ref.id > UINT32_MAX) {
      res.status = CopyStatus::kBadRecord;
      return res;
    }
    if (file.size == 0) return res;
    _tagFat12Item item;
    item.firstCluster = static_cast<std::uint32_t>(file.ref.id);
    item.fileSize = file.size;
    item.isDeleted = file.deleted;
    auto vol = OpenVolume(Source());
    if (!vol) {
      res.status = CopyStatus::kReadError;
      return res;
    }
    FatTable table(*vol, geo_);
    return fat32() ? CopyFat32Data(table, item, out, ctl) : CopyFat12Data(table, item, out, ctl);
  }

  void Enumerate(const Entry& from, const DirVisitor& visit, const ScanControl& ctl,
                 const ListOptions& opt) const override {
    // One handle and one table cache for the whole walk.
    auto vol = OpenVolume(Source());
    if (!vol) {
      const std::vector<Entry> none;
      const Entry* path[] = {&from};
      visit(DirVisit{from, path, none, false});
      return;
    }
    FatTable table(*vol, geo_);
    std::vector<_tagFat12Item> items;  // reused from directory to directory
    WalkTree(from, [&](const Entry& dir, std::vector<Entry>* out) { return ListWith(table, dir, out, opt, items); },
             visit, ctl);
  }

 private:
  bool fat32() const { return geo_.type == FatType::kFat32; }

  // items: the caller's scratch for the decoded records.
  bool ListWith(FatTable& table, const Entry& dir, std::vector<Entry>* out, const ListOptions& opt,
                std::vector<_tagFat12Item>& items) const {
    if (dir.ref.id > UINT32_MAX) return false;
    const auto c = static_cast<std::uint32_t>(dir.ref.id);
    items.clear();
    // Deleting a directory marks only its own entry: what is inside keeps its first byte, but
    // everything reached through a deleted directory is deleted (and a leaving-out of live
    // files must not leave those out).
    const bool ok = LoadFatDirectory(table, c, dir.deleted, {&items, false, opt.deleted_files_only && !dir.deleted});
    out->reserve(out->size() + items.size());
    for (auto& it : items) {
      if (dir.deleted) it.isDeleted = true;
      if (opt.deleted_files_only && !it.isDirectory && !it.isDeleted) continue;
      out->push_back(ToEntry(std::move(it), dir.ref));
    }
    return ok;
  }

  std::string kind_;
  FatGeometry geo_;
};

}  // namespace

std::unique_ptr<Engine> MakeFatEngine(const VolumeSource& source, const std::string& kind,
                                      std::span<const std::byte, 512> boot, std::uint64_t volume_bytes) {
  FatGeometry geo;
  if (kind == kKindFat32) {
    _tagFat32Boot b;
    if (!ParseFat32Boot(boot, &b) || !Fat32Geometry(b, volume_bytes, &geo)) return nullptr;
  } else if (kind == kKindFat) {
    _tagFat12Boot b;
    if (!ParseFat12Boot(boot, &b) || !Fat12Geometry(b, volume_bytes, &geo)) return nullptr;
  } else {
    return nullptr;
  }
  return std::make_unique<FatEngine>(source, kind, geo);
}

}  // namespace fernquill
