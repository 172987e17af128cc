/*
 * Presents an engine's entries as a tree of nodes that grows as paths are looked up. A NodeId is
 * an index into nodes_, which is only appended to, so ids stay valid while references into the
 * vector do not. Lookup and Names have ListLocked fill a folder on first use, and AddChild gives
 * each child its unique name. mu_ guards the nodes and the table of open files; file reads run
 * outside it on a copied entry or, for an opened file, under that file's own lock.
 */
#include "mount/mount_tree.h"

#include <cerrno>

#include "navigator/listing.h"
#include "navigator/messages.h"
#include "recovery/recover.h"
#include "util/times.h"

namespace fernquill {

std::string MountName(const Entry& e) { return SafeFileName(DisplayName(e)); }

std::string UniqueNames::Take(const std::string& safe, bool folder) {
  // The stored number is the next suffix to try. After "a.txt" and "a (1).txt", a second "a.txt"
  // finds suffix 1 taken and becomes "a (2).txt"; a third starts at 3.
  auto [it, fresh] = taken_.try_emplace(safe, 1);
  if (fresh) return safe;
  // "a (1).txt" may itself be a name on the disk, listed earlier or later: every candidate is
  // checked against the names given so far, and taken in turn.
  for (int& k = it->second; k < 100000; ++k) {
    // k refers into the map while the next line inserts into it; a rehash invalidates iterators
    // but leaves references to elements valid.
    std::string candidate = NumberedName(safe, k, folder);
    if (taken_.try_emplace(candidate, 1).second) {
      // The return skips the loop's own increment, so the counter is moved past the suffix just
      // used here.
      ++k;
      return candidate;
    }
  }
  return safe;  // not reached on a real folder: 100000 entries of one name
}

bool StoredTimeUnix(const Entry& e, std::uint64_t stored, bool date_only, std::int64_t* seconds) {
  if (stored == kNoStoredTime) return false;
  if (e.time_base == TimeBase::kFileTime) return FileTimeToUnix(stored, seconds);
  // A FAT value has the date in bits 16 to 31 and the time in bits 0 to 15: 0x5A216000 splits into
  // 0x5A21 and 0x6000. Anything above bit 31 is dropped by the cast.
  const auto date = static_cast<std::uint16_t>(stored >> 16);
  const std::int64_t t = FatTimeToUnix(date, date_only ? 0 : static_cast<std::uint16_t>(stored & 0xFFFF));
  if (t == INT64_MIN) return false;
  *seconds = t;
  return true;
}

MountTree::MountTree(std::shared_ptr<const Engine> engine, MountOptions opt)
    : engine_(std::move(engine)), opt_(opt) {
  // The root has to be the first node pushed, since kRoot is 0.
  Node root;
  root.entry = engine_->Root();
  nodes_.push_back(std::move(root));
}

void MountTree::AddChild(NodeId dir, Entry e, Kind kind, UniqueNames* names) {
  // Both the folder flag and the name are taken from e before it is moved into the node.
  const bool folder = e.directory;
  std::string name = kind == Kind::kFlat ? SafeFileName(kFlatViewText) : MountName(e);
  name = names->Take(name, folder);
  const auto id = static_cast<NodeId>(nodes_.size());
  Node n;
  n.entry = std::move(e);
  n.kind = kind;
  nodes_.push_back(std::move(n));
  // Taken only after the push_back, which may reallocate nodes_ and would leave an earlier
  // reference dangling.
  Node& d = nodes_[dir];
  d.children.push_back(id);
  d.by_name.emplace(name, id);
  d.names.push_back(std::move(name));
}

void MountTree::ListLocked(NodeId dir) {
  if (nodes_[dir].listed) return;
  // Set before the engine is asked: a folder is listed once, and whatever came back then is kept
  // for the life of the tree.
  nodes_[dir].listed = true;
  UniqueNames names;
  if (nodes_[dir].kind == Kind::kFlat) {
    // Every deleted file below the root, as the window's flat view lists them.
    ListOptions opt;
    opt.deleted_files_only = true;
    std::vector<Entry> found;
    engine_->Enumerate(
        engine_->Root(),
        [&](const DirVisit& v) {
          for (const Entry& e : v.entries)
            if (!e.directory && e.deleted) found.push_back(e);
          return true;
        },
        {}, opt);
    for (Entry& e : found) AddChild(dir, std::move(e), Kind::kEntry, &names);
    return;
  }
  // A copy, not a reference: AddChild grows nodes_, and self is still needed for the flat folder's
  // parent after the children are added.
  const Entry self = nodes_[dir].entry;
  std::vector<Entry> entries;
  ListOptions opt;
  opt.deleted_files_only = opt_.deleted_only;
  engine_->List(self, &entries, opt);  // what could be read is shown
  for (Entry& e : entries) AddChild(dir, std::move(e), Kind::kEntry, &names);
  // Added last, so that a root entry with the same name keeps it and the flat folder takes the
  // numbered one.
  if (dir == kRoot) {
    Entry flat;
    flat.directory = true;
    flat.deleted = true;
    flat.parent = self.ref;
    AddChild(dir, std::move(flat), Kind::kFlat, &names);
  }
}

int MountTree::Lookup(const std::string& path, NodeId* node) {
  std::lock_guard lock(mu_);
  NodeId at = kRoot;
  for (std::size_t pos = 0; pos < path.size();) {
    std::size_t slash = path.find('/', pos);
    // Empty parts are skipped, so "/a//b/" gives just "a" and "b", and "/" or an empty path stays
    // at the root.
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty()) continue;
    // Checked only when another part follows: a path may end at a file, but not go through one.
    if (!nodes_[at].entry.directory) return ENOTDIR;
    ListLocked(at);
    const Node& d = nodes_[at];
    auto it = d.by_name.find(part);
    if (it == d.by_name.end()) return ENOENT;
    at = it->second;
  }
  *node = at;
  return 0;
}

MountStat MountTree::Stat(NodeId node) const {
  std::lock_guard lock(mu_);
  const Node& n = nodes_[node];
  const Entry& e = n.entry;
  MountStat st;
  st.directory = e.directory;
  st.size = e.directory ? 0 : e.size;
  st.mode = e.directory ? 0040555 : 0100444;
  // Shifted by one so that the root does not report 0, which is commonly taken as no inode.
  st.node = node + 1;
  // The root and the flat folder keep all three times at 0.
  if (n.kind == Kind::kEntry && node != kRoot) {
    StoredTimeUnix(e, e.modified, false, &st.mtime);
    // For FAT entries only the date of the last access counts, which gives midnight of that day.
    if (!StoredTimeUnix(e, e.accessed, e.time_base == TimeBase::kFatLocal, &st.atime)) st.atime = st.mtime;
    // The created time stands for the change time: the volume keeps no other.
    if (!StoredTimeUnix(e, e.created, false, &st.ctime)) st.ctime = st.mtime;
  }
  return st;
}

int MountTree::Names(NodeId dir, std::vector<std::string>* names) {
  std::lock_guard lock(mu_);
  if (!nodes_[dir].entry.directory) return ENOTDIR;
  ListLocked(dir);
  *names = nodes_[dir].names;
  return 0;
}

Entry MountTree::EntryOf(NodeId node) const {
  // Callers get a copy, so they can use the engine without holding mu_. The id is not checked and
  // must come from this tree.
  std::lock_guard lock(mu_);
  return nodes_[node].entry;
}

int MountTree::Read(NodeId file, std::uint64_t offset, std::span<std::byte> buf, std::size_t* got) const {
  const Entry e = EntryOf(file);
  *got = 0;
  if (e.directory) return EISDIR;
  const Engine::ReadAtOutcome r = engine_->ReadAt(e, offset, buf);
  if (r.status != CopyStatus::kOk) return EIO;
  *got = r.got;
  return 0;
}

int MountTree::Open(NodeId file, std::uint64_t* handle) {
  const Entry e = EntryOf(file);
  if (e.directory) return EISDIR;
  auto f = std::make_unique<OpenFile>();
  // The reader is made before the lock is taken, so lookups do not wait for it.
  f->reader = engine_->OpenReader(e);
  std::lock_guard lock(mu_);
  *handle = next_handle_++;
  open_.emplace(*handle, std::move(f));
  return 0;
}

int MountTree::ReadOpen(std::uint64_t handle, std::uint64_t offset, std::span<std::byte> buf, std::size_t* got) {
  *got = 0;
  OpenFile* f = nullptr;
  {
    std::lock_guard lock(mu_);
    auto it = open_.find(handle);
    if (it == open_.end()) return EBADF;
    f = it->second.get();  // stays until Release, which comes after the file's last read
  }
  // mu_ is already released here, so a slow read holds up only other reads of the same handle.
  std::lock_guard lock(f->mu);
  const Engine::ReadAtOutcome r = f->reader->Read(offset, buf);
  if (r.status != CopyStatus::kOk) return EIO;
  *got = r.got;
  return 0;
}

void MountTree::Release(std::uint64_t handle) {
  // Declared before the lock and so destroyed after it: the reader is torn down once mu_ is free
  // again.
  std::unique_ptr<OpenFile> gone;
  std::lock_guard lock(mu_);
  auto it = open_.find(handle);
  if (it == open_.end()) return;
  gone = std::move(it->second);
  open_.erase(it);
}

std::vector<std::string> MountTree::XattrNames(NodeId node) const {
  std::vector<std::string> out;
  std::string v;
  // Asking Xattr for each name keeps the list in step with the values. Xattr locks mu_ itself, so
  // it must not be held here.
  for (const char* name : {kXattrDeleted, kXattrRecoverability, kXattrRecord})
    if (Xattr(node, name, &v)) out.emplace_back(name);
  return out;
}

bool MountTree::Xattr(NodeId node, const std::string& name, std::string* value) const {
  Kind kind;
  Entry e;
  {
    std::lock_guard lock(mu_);
    kind = nodes_[node].kind;
    e = nodes_[node].entry;
  }
  if (kind != Kind::kEntry || node == kRoot) return false;
  if (name == kXattrDeleted) {
    *value = e.deleted ? "1" : "0";
    return true;
  }
  if (name == kXattrRecoverability) {
    const char* text = RecoverabilityText(e.recoverability);
    // An empty text means the attribute is absent, not present with an empty value.
    if (*text == '\0') return false;
    *value = text;
    return true;
  }
  if (name == kXattrRecord) {
    // Folders a deep scan or the navigator made up have no number of the volume's.
    if (e.name_source == NameSource::kOrphanFolder || e.name_source == NameSource::kFoundVolume ||
        e.name_source == NameSource::kCarvedRoot || e.name_source == NameSource::kCarvedGroup)
      return false;
    *value = std::to_string(engine_->RecordOf(e));
    return true;
  }
  return false;
}

}  // namespace fernquill
