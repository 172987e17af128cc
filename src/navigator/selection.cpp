/*
 * Keeps ticked files in a hash set, with their byte total and a tick counter beside it. Set
 * changes the set and the total together, so Bytes needs no walk; Files turns the unordered set
 * into a stable order from folder and tick number.
 */
#include "navigator/selection.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace fernquill {

bool Selection::SameFile(const Entry& a, const Entry& b) {
  return a.ref.id == b.ref.id && a.ref.slot == b.ref.slot && a.ref.volume == b.ref.volume && a.parent.id == b.parent.id &&
         a.parent.slot == b.parent.slot && a.size == b.size && a.created == b.created &&
         a.modified == b.modified && a.name == b.name && a.stream == b.stream;
}

std::size_t Selection::Hash::operator()(const Entry& e) const {
  std::size_t h = std::hash<std::string_view>()(e.name);
  // Mixes in only fields that SameFile also compares, so equal entries hash alike; a field left
  // out, such as stream, merely costs a collision.
  for (std::uint64_t v : {e.ref.id, e.ref.slot, e.parent.id, e.size, e.modified})
    h = (h ^ std::hash<std::uint64_t>()(v)) * 0x100000001B3ull;
  return h;
}

void Selection::Set(const Entry& file, const std::string& folder, bool ticked) {
  auto it = files_.find(file);
  if (!ticked) {
    if (it == files_.end()) return;
    bytes_ -= it->file.entry.size;
    files_.erase(it);
    return;
  }
  // Ticking twice adds no bytes and keeps the first folder and tick number.
  if (it != files_.end()) {
    it->file.entry.recoverability = file.recoverability;  // the newest word on it (a survey)
    it->file.entry.orphan = file.orphan;
    return;
  }
  files_.insert(Node{TickedFile{file, folder}, next_seq_++});
  bytes_ += file.size;
}

bool Selection::Contains(const Entry& file) const { return !files_.empty() && files_.find(file) != files_.end(); }

void Selection::Clear() {
  files_.clear();
  bytes_ = 0;
}

std::vector<TickedFile> Selection::Files() const {
  std::vector<const Node*> nodes;
  nodes.reserve(files_.size());
  for (const Node& n : files_) nodes.push_back(&n);
  // Sorts pointers, so entries are copied once, at the end; seq is unique, which leaves no ties.
  std::sort(nodes.begin(), nodes.end(), [](const Node* a, const Node* b) {
    if (a->file.folder != b->file.folder) return a->file.folder < b->file.folder;
    return a->seq < b->seq;
  });
  std::vector<TickedFile> out;
  out.reserve(nodes.size());
  for (const Node* n : nodes) out.push_back(n->file);
  return out;
}

}  // namespace fernquill
