// The files ticked on one volume, kept apart from any listing: a file stays ticked when its
// folder is left and shown again, and in the list of every deleted file as in its folder. Each
// ticked file keeps the path of its folder, so that a recovery can rebuild the folders under the
// destination. Belongs to one thread; forgotten with the volume.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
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

  std::size_t Count() const { return files_.size(); }
  std::uint64_t Bytes() const { return bytes_; }
  // Every ticked file, by folder and then by name.
  std::vector<TickedFile> Files() const;

  // What tells two entries of a volume apart across listings. The engine's reference alone does
  // not: FAT names a file by its first cluster, which every empty file shares, and an NTFS record
  // is listed once per name and per stream. Texts the engine may learn later (recoverability)
  // are left out, so that a file listed again after the survey is the same file.
  static std::string KeyOf(const Entry& e);

 private:
  std::unordered_map<std::string, TickedFile> files_;
  std::uint64_t bytes_ = 0;
};

}  // namespace fernquill
