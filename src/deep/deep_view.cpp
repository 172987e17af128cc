/*
 * Joins several engines into one tree that callers browse and copy from as a single volume. The
 * number in ref.volume picks the engine: 0 is the current volume, and v from 1 up is parts_[v -
 * 1]. A part's entries are stamped with that number on the way out and reset to 0 on the way back
 * in, so the part sees them in its own terms. MakeDeepView settles the numbering when it builds
 * the parts, and the view does not change it afterwards.
 */
#include <algorithm>
#include <utility>

#include "deep/deep_scan.h"

namespace fernquill {
namespace {

// The ids of the folders the view adds at the root, one per part after the volume as it
// stands; far above every cluster and record number, below the orphan folder's.
constexpr std::uint64_t kPartFolderId = ~std::uint64_t{0} - 0x10000;

struct Part {
  std::shared_ptr<Engine> engine;
  Entry folder;  // how it shows at the root
};

class DeepView final : public Engine {
 public:
  DeepView(const VolumeSource& source, std::shared_ptr<Engine> current, std::vector<Part> parts)
      : Engine(source), current_(std::move(current)), parts_(std::move(parts)) {
    // Reads the member, since the parameter current has already been moved from here.
    kind_ = current_ ? current_->Kind() : std::string();
  }

  const std::string& Kind() const override { return kind_; }
  EngineAbilities Abilities() const override {
    EngineAbilities a = current_ ? current_->Abilities() : EngineAbilities{};
    a.long_load = false;
    a.survey = false;  // every part was surveyed before the view was made
    a.streams = a.streams || std::any_of(parts_.begin(), parts_.end(), [](const Part& p) { return p.engine->Abilities().streams; });
    return a;
  }
  ScanError Load(const ScanControl&) override { return ScanError::kOk; }

  // With no current volume a bare directory entry stands in, so there is still a root to hang the
  // part folders on; IsRoot compares against this same entry.
  Entry Root() const override {
    if (current_) return current_->Root();
    Entry root;
    root.directory = true;
    return root;
  }

  bool List(const Entry& dir, std::vector<Entry>* out, const ListOptions& opt) const override {
    const std::uint32_t v = dir.ref.volume;
    if (v == 0) {
      bool ok = true;
      if (current_) ok = current_->List(dir, out, opt);
      // The part folders are added even when the current volume failed to list its root, so what
      // was found stays reachable; ok still reports the failure.
      if (IsRoot(dir)) {
        for (const Part& p : parts_) {
          Entry e = p.folder;
          e.parent = dir.ref;
          out->push_back(std::move(e));
        }
      }
      return ok;
    }
    if (v > parts_.size()) return false;
    const Part& p = parts_[v - 1];
    // Entries the caller already had in out lie before first and must keep their own numbers. Only
    // those added by this call are marked, even if it returns false.
    const std::size_t first = out->size();
    // The id of a part folder belongs to the view and not to the part, so the part's own root is
    // listed in its place.
    const bool ok = p.engine->List(dir.ref.id == kPartFolderId + v ? p.engine->Root() : Plain(dir), out, opt);
    for (std::size_t i = first; i < out->size(); ++i) Mark(&(*out)[i], v, dir);
    return ok;
  }

  CopyOutcome Copy(const Entry& file, ByteSink& out, const CopyControl& ctl) const override {
    const std::uint32_t v = file.ref.volume;
    if (v == 0) {
      if (current_) return current_->Copy(file, out, ctl);
      return {CopyStatus::kBadRecord, 0};
    }
    if (v > parts_.size()) return {CopyStatus::kBadRecord, 0};
    return parts_[v - 1].engine->Copy(Plain(file), out, ctl);
  }

  std::unique_ptr<FileReader> OpenReader(const Entry& file) const override {
    const std::uint32_t v = file.ref.volume;
    if (v == 0 && current_) return current_->OpenReader(file);
    if (v >= 1 && v <= parts_.size()) return parts_[v - 1].engine->OpenReader(Plain(file));
    // Reached for volume 0 without a current engine, and for a number past the last part.
    return Engine::OpenReader(file);
  }

  std::uint64_t RecordOf(const Entry& e) const override {
    const std::uint32_t v = e.ref.volume;
    if (v == 0) return current_ ? current_->RecordOf(e) : e.ref.id;
    return v <= parts_.size() ? parts_[v - 1].engine->RecordOf(Plain(e)) : e.ref.id;
  }

  void ClaimedRanges(std::vector<ByteRange>* out) const override {
    if (current_) current_->ClaimedRanges(out);
  }
  std::uint64_t UnreadableClusters() const override { return current_ ? current_->UnreadableClusters() : 0; }
  bool UsedBackupBoot() const override { return current_ && current_->UsedBackupBoot(); }
  bool CaseTableDamaged() const override { return current_ && current_->CaseTableDamaged(); }
  std::string FoldedName(const std::string& name) const override {
    return current_ ? current_->FoldedName(name) : AsciiFolded(name);
  }

 private:
  bool IsRoot(const Entry& dir) const {
    const Entry root = Root();
    return dir.ref.id == root.ref.id && dir.ref.slot == root.ref.slot && dir.ref.volume == 0 &&
           dir.name_source == root.name_source && dir.directory;
  }
  // An entry as its own engine handed it out.
  static Entry Plain(Entry e) {
    e.ref.volume = 0;
    e.parent.volume = 0;
    return e;
  }
  // An entry of part v, listed in dir.
  void Mark(Entry* e, std::uint32_t v, const Entry& dir) const {
    e->ref.volume = v;
    e->parent.volume = v;
    // The top entries of a part point to the folder shown at the view's root instead of the part's
    // own root, so their parent can be listed through the view.
    if (dir.ref.id == kPartFolderId + v) e->parent = dir.ref;
  }

  std::shared_ptr<Engine> current_;
  std::vector<Part> parts_;
  std::string kind_;
};

}  // namespace

std::unique_ptr<Engine> MakeDeepView(const VolumeSource& source, std::shared_ptr<Engine> current,
                                     DeepScanResult found) {
  std::vector<Part> parts;
  auto add = [&](std::shared_ptr<Engine> engine, Entry folder) {
    if (!engine) return;
    // Taken before the push, so it matches parts_[v - 1]: the first part gets 1. A null engine
    // returns above without using up a number, which keeps the numbering free of gaps.
    const std::uint32_t v = static_cast<std::uint32_t>(parts.size() + 1);
    folder.directory = true;
    folder.ref.id = kPartFolderId + v;
    folder.ref.volume = v;
    parts.push_back({std::move(engine), std::move(folder)});
  };
  for (FoundVolume& f : found.volumes) {
    if (!f.engine) continue;
    Entry folder;
    folder.name = f.kind;
    folder.name_source = NameSource::kFoundVolume;
    // Counted in units of 512 bytes: a start of 1048576 gives 2048.
    folder.name_number = f.start / 512;
    folder.found_at = f.start;
    add(std::move(f.engine), std::move(folder));
  }
  if (!found.carved.empty()) {
    Entry folder;
    folder.name_source = NameSource::kCarvedRoot;
    add(MakeCarvedEngine(source, std::move(found.carved)), std::move(folder));
  }
  return std::make_unique<DeepView>(source, std::move(current), std::move(parts));
}

}  // namespace fernquill
