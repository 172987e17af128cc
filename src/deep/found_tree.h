// The tree of a file system put together from its traces (FAT directory blocks, exFAT entry
// sets), held in memory: the searches add the folders and files they placed, and the engine
// made from it lists them and copies each file from one contiguous extent of the volume
// searched, as the old geometry puts it (the old tables are gone, so a file is read the way a
// deleted file's chain-less clusters are).
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace fernquill {

// Ranges sorted by their start, overlapping and touching ones joined, empty ones left out.
std::vector<ByteRange> MergedRanges(std::vector<ByteRange> ranges);
// Whether [begin, end) meets a range of a list MergedRanges made.
bool MeetsRange(const std::vector<ByteRange>& merged, std::uint64_t begin, std::uint64_t end);

class FoundTree {
 public:
  // Where a folder or file goes: the root, the orphan folder, or a folder added before.
  static constexpr std::uint64_t kRoot = 0;
  static constexpr std::uint64_t kOrphans = kOrphanFolderId;

  // e: name, times, size, recoverability; ref and parent are set here. Returns the folder's id.
  std::uint64_t AddFolder(std::uint64_t parent, Entry e);
  // A file whose bytes are `stored` bytes from `offset` of the volume searched, then zeros up
  // to its size (an exFAT valid data length below its data length).
  void AddFile(std::uint64_t parent, Entry e, std::uint64_t offset, std::uint64_t stored);

  std::size_t size() const { return nodes_.size(); }
  bool HasParent(std::uint64_t id) const { return id == kRoot || id == kOrphans || Index(id) < nodes_.size(); }

  // Ids lie far above every cluster and record number, so that a walk over several volumes
  // shown together (which tells directories apart by id) meets no id twice.
  static constexpr std::uint64_t kFirstId = std::uint64_t{1} << 48;
  static std::size_t Index(std::uint64_t id) {
    return id >= kFirstId && id - kFirstId < SIZE_MAX ? static_cast<std::size_t>(id - kFirstId) : SIZE_MAX;
  }
  // Moves folder id (and what it holds) under parent; false when that would make a loop.
  bool Move(std::uint64_t id, std::uint64_t parent);
  // Gives folder id what e says of it (name, times); its place stays.
  void Rename(std::uint64_t id, Entry e);

  // The engine listing the tree; source is the volume searched.
  std::unique_ptr<Engine> MakeEngine(const VolumeSource& source, std::string kind) &&;

  struct Node {
    Entry entry;
    std::uint64_t parent = kRoot;
    std::uint64_t offset = 0;
    std::uint64_t stored = 0;
  };

 private:
  std::uint64_t Add(std::uint64_t parent, Entry e, std::uint64_t offset, std::uint64_t stored);
  std::vector<Node> nodes_;  // id = kFirstId + index
};

}  // namespace fernquill
