#include "navigator/selection.h"

#include <algorithm>
#include <cstring>

namespace fernquill {
namespace {

void PutU64(std::string* out, std::uint64_t v) {
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out->append(b, sizeof v);
}

}  // namespace

std::string Selection::KeyOf(const Entry& e) {
  std::string k;
  k.reserve(8 * 7 + e.name.size() + e.stream.size() + 2);
  for (std::uint64_t v : {e.ref.id, e.ref.slot, e.parent.id, e.parent.slot, e.size, e.created, e.modified}) PutU64(&k, v);
  k += e.name;
  k += '\0';  // no name holds a NUL: "ab"+"c" and "a"+"bc" stay apart
  k += e.stream;
  return k;
}

void Selection::Set(const Entry& file, const std::string& folder, bool ticked) {
  std::string key = KeyOf(file);
  auto it = files_.find(key);
  if (!ticked) {
    if (it == files_.end()) return;
    bytes_ -= it->second.entry.size;
    files_.erase(it);
    return;
  }
  if (it != files_.end()) {
    it->second.entry = file;  // the newest listing of it (recoverability after a survey)
    return;
  }
  files_.emplace(std::move(key), TickedFile{file, folder});
  bytes_ += file.size;
}

bool Selection::Contains(const Entry& file) const { return !files_.empty() && files_.count(KeyOf(file)) != 0; }

void Selection::Clear() {
  files_.clear();
  bytes_ = 0;
}

std::vector<TickedFile> Selection::Files() const {
  std::vector<TickedFile> out;
  out.reserve(files_.size());
  for (const auto& [key, f] : files_) out.push_back(f);
  std::sort(out.begin(), out.end(), [](const TickedFile& a, const TickedFile& b) {
    if (a.folder != b.folder) return a.folder < b.folder;
    if (a.entry.name != b.entry.name) return a.entry.name < b.entry.name;
    return a.entry.stream < b.entry.stream;
  });
  return out;
}

}  // namespace fernquill
