/*
 * Holds the found folders and files as one flat list of nodes, where an id is a node's index plus
 * kFirstId, and serves that list as an engine. Adding appends a node, while Move and Rename edit
 * one in place. MakeEngine hands the list to the engine, whose constructor builds the
 * parent-to-children index and marks orphans just once, so the tree has to be complete by then.
 * List answers from that index; Copy goes from id to node and reads the volume. The range helpers
 * work apart from the tree, on sorted half-open ranges.
 */
#include "deep/found_tree.h"

#include <algorithm>
#include <unordered_map>

namespace fernquill {
namespace {

constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

class FoundTreeEngine final : public Engine {
 public:
  FoundTreeEngine(const VolumeSource& source, std::string kind, std::vector<FoundTree::Node> nodes)
      : Engine(source), kind_(std::move(kind)), nodes_(std::move(nodes)) {
    for (std::size_t i = 0; i < nodes_.size(); ++i) children_[nodes_[i].parent].push_back(i);
    // What hangs below the orphan folder is an orphan, however deep.
    for (FoundTree::Node& n : nodes_) {
      std::uint64_t p = n.parent;
      // The hop limit ends the walk even if parents form a loop: a path without one can't have
      // more steps than there are nodes.
      for (std::size_t hops = 0; hops <= nodes_.size() && p != FoundTree::kRoot; ++hops) {
        if (p == FoundTree::kOrphans) {
          n.entry.orphan = true;
          break;
        }
        const std::size_t i = FoundTree::Index(p);
        if (i >= nodes_.size()) break;
        p = nodes_[i].parent;
      }
    }
  }

  const std::string& Kind() const override { return kind_; }
  ScanError Load(const ScanControl&) override { return ScanError::kOk; }

  Entry Root() const override {
    Entry root;
    root.directory = true;
    root.time_base = TimeBase::kFatLocal;
    return root;
  }

  bool List(const Entry& dir, std::vector<Entry>* out, const ListOptions& opt) const override {
    if (!dir.directory) return false;
    const std::uint64_t id = dir.ref.id;
    if (auto it = children_.find(id); it != children_.end()) {
      for (std::size_t i : it->second) {
        const Entry& e = nodes_[i].entry;
        if (opt.deleted_files_only && !e.directory && !e.deleted) continue;
        out->push_back(e);
      }
    }
    // The orphan folder has no node of its own, so it is made up here, and only when something
    // hangs directly below it.
    if (id == FoundTree::kRoot && children_.count(FoundTree::kOrphans) != 0) {
      Entry folder = OrphanFolderEntry();
      folder.time_base = TimeBase::kFatLocal;
      folder.parent = dir.ref;
      out->push_back(std::move(folder));
    }
    return true;
  }

  CopyOutcome Copy(const Entry& file, ByteSink& out, const CopyControl& ctl) const override {
    CopyOutcome res;
    const std::size_t index = FoundTree::Index(file.ref.id);
    if (file.directory || index >= nodes_.size()) {
      res.status = CopyStatus::kBadRecord;
      return res;
    }
    // Size, offset and stored length come from the node, not from the entry passed in, which only
    // supplies the id.
    const FoundTree::Node& n = nodes_[index];
    if (n.entry.directory) {
      res.status = CopyStatus::kBadRecord;
      return res;
    }
    const std::uint64_t size = n.entry.size;
    if (size == 0) return res;
    auto vol = OpenVolume(Source());
    if (!vol) {
      res.status = CopyStatus::kReadError;
      return res;
    }
    const std::uint64_t stored = std::min(n.stored, size);
    // The bytes lie in one piece: a window starts the copy at its first byte.
    const std::uint64_t end = ctl.End(size);
    if (ctl.from >= end) return res;
    // written counts from the start of the file, not of the window, so it also serves as the read
    // position below.
    res.written = ctl.from;
    std::vector<std::byte> buf(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, end - ctl.from)));
    while (res.written < end) {
      if (ctl.cancelled()) {
        res.status = CopyStatus::kCancelled;
        return res;
      }
      const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), end - res.written));
      const std::span<std::byte> piece(buf.data(), len);
      if (res.written < stored) {
        // The piece that crosses the stored length is part data, part zeros. With size 3 MiB,
        // stored 1.5 MiB and a copy from 0, the second 1 MiB piece reads 512 KiB and zeroes the
        // rest, and the third is all zeros. The buffer is reused, so without the fill old bytes
        // would be written.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(len, stored - res.written));
        if (!ReadExact(*vol, n.offset + res.written, piece.first(want))) {
          res.status = CopyStatus::kReadError;
          return res;
        }
        std::fill(piece.begin() + static_cast<std::ptrdiff_t>(want), piece.end(), std::byte{0});
      } else {
        std::fill(piece.begin(), piece.end(), std::byte{0});
      }
      if (ctl.cancelled()) {
        res.status = CopyStatus::kCancelled;
        return res;
      }
      if (!out.Write(piece)) {
        res.status = CopyStatus::kWriteError;
        return res;
      }
      res.written += len;
      if (ctl.progress) ctl.progress(res.written, size);
    }
    return res;
  }

 private:
  std::string kind_;
  std::vector<FoundTree::Node> nodes_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> children_;
};

}  // namespace

std::vector<ByteRange> MergedRanges(std::vector<ByteRange> v) {
  // Once sorted by start, a range can only join the last one kept: [0,10), [5,8), [10,12) become
  // [0,12).
  std::sort(v.begin(), v.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  std::vector<ByteRange> out;
  for (const ByteRange& r : v) {
    if (r.end <= r.begin) continue;
    if (!out.empty() && r.begin <= out.back().end)
      out.back().end = std::max(out.back().end, r.end);
    else
      out.push_back(r);
  }
  return out;
}

bool MeetsRange(const std::vector<ByteRange>& merged, std::uint64_t begin, std::uint64_t end) {
  // Finds the first range ending after begin. The search relies on the ends ascending too, which
  // holds because merged ranges don't overlap. For [0,10), [20,30) and a query of [10,20) it lands
  // on [20,30), which starts too late to meet it.
  auto it = std::upper_bound(merged.begin(), merged.end(), begin,
                             [](std::uint64_t x, const ByteRange& r) { return x < r.end; });
  return it != merged.end() && it->begin < end;
}

std::uint64_t FoundTree::Add(std::uint64_t parent, Entry e, std::uint64_t offset, std::uint64_t stored) {
  // An unknown parent sends the entry to the orphans instead of failing, so a folder must be added
  // before its contents.
  if (!HasParent(parent)) parent = kOrphans;
  const std::uint64_t id = kFirstId + nodes_.size();
  e.ref = {id, 0, 0};
  e.parent = {parent, 0, 0};
  e.time_base = TimeBase::kFatLocal;
  nodes_.push_back({std::move(e), parent, offset, stored});
  return id;
}

std::uint64_t FoundTree::AddFolder(std::uint64_t parent, Entry e) {
  e.directory = true;
  e.size = 0;
  return Add(parent, std::move(e), 0, 0);
}

void FoundTree::AddFile(std::uint64_t parent, Entry e, std::uint64_t offset, std::uint64_t stored) {
  e.directory = false;
  Add(parent, std::move(e), offset, stored);
}

bool FoundTree::Move(std::uint64_t id, std::uint64_t parent) {
  const std::size_t index = Index(id);
  if (index >= nodes_.size() || !HasParent(parent)) return false;
  // Climbs from the new parent towards the top; meeting id on the way means the folder would end
  // up inside itself.
  for (std::uint64_t p = parent, hops = 0; p != kRoot && p != kOrphans && hops <= nodes_.size(); ++hops) {
    if (p == id || Index(p) >= nodes_.size()) return false;
    p = nodes_[Index(p)].parent;
  }
  // The parent is kept twice: the engine builds its index from the node's, and List hands out the
  // entry's.
  nodes_[index].parent = parent;
  nodes_[index].entry.parent = {parent, 0, 0};
  return true;
}

void FoundTree::Rename(std::uint64_t id, Entry e) {
  const std::size_t index = Index(id);
  if (index >= nodes_.size()) return;
  Entry& n = nodes_[index].entry;
  e.ref = n.ref;
  e.parent = n.parent;
  e.directory = n.directory;
  e.size = n.size;
  e.time_base = n.time_base;
  n = std::move(e);
}

std::unique_ptr<Engine> FoundTree::MakeEngine(const VolumeSource& source, std::string kind) && {
  return std::make_unique<FoundTreeEngine>(source, std::move(kind), std::move(nodes_));
}

}  // namespace fernquill
