// The files ticked on one volume, kept apart from any listing: a file stays ticked when its
// folder is left and shown again, and in the list of every deleted file as in its folder. Each
// ticked file keeps the path of its folder, so that a recovery can rebuild the folders under the
// destination. Belongs to one thread; forgotten with the volume.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/engine.h"

namespace fernquill {

struct TickedFile {
  Entry entry;
  std::string folder;  // displayed names from the root, joined by '/'; "" at the root
};

class Selection {
 public:
  // Ticks or unticks a file; folder is where it was listed.
  void Set(const Entry& file, const std::string& folder, bool ticked);
  bool Contains(const Entry& file) const;
  void Clear();
  // Room for n files in all, before many are ticked at once.
  void Reserve(std::size_t n) { files_.reserve(n); }

  std::size_t Count() const { return files_.size(); }
  std::uint64_t Bytes() const { return bytes_; }
  // Every ticked file, folder by folder (files of one folder together), and in each folder in
  // the order they were ticked (the listing's order when they were ticked all at once).
  std::vector<TickedFile> Files() const;

  // What tells two entries of a volume apart across listings. The engine's reference alone does
  // not: FAT names a file by its first cluster, which every empty file shares, and an NTFS record
  // is listed once per name and per stream. What the engine may learn later (recoverability) is
  // left out, so that a file listed again after the survey is the same file.
  static bool SameFile(const Entry& a, const Entry& b);

 private:
  // Looked up by an Entry as it stands, so that asking for each of 100,000 rows makes nothing.
  struct Node {
    mutable TickedFile file;  // the entry is refreshed in place; its key fields never change
    std::uint64_t seq = 0;    // when it was ticked
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const Entry& e) const;
    std::size_t operator()(const Node& n) const { return (*this)(n.file.entry); }
  };
  struct Same {
    using is_transparent = void;
    static const Entry& Of(const Entry& e) { return e; }
    static const Entry& Of(const Node& n) { return n.file.entry; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const { return SameFile(Of(a), Of(b)); }
  };
  std::unordered_set<Node, Hash, Same> files_;
  std::uint64_t bytes_ = 0;
  std::uint64_t next_seq_ = 0;
};

}  // namespace fernquill
