// A volume as a tree of paths, for a read-only mount: what the window shows (live and deleted
// entries, the orphan folder, the flat folder of every deleted file, NTFS streams as
// "name:stream", what a deep scan found), each folder's names made unique as recovery makes
// them, the attributes a mount shows, and reads at any offset. Knows nothing of FUSE: the
// command line's mount is a thin shell over it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/engine.h"

namespace fernquill {

struct MountOptions {
  bool deleted_only = false;  // files in use left out (every directory stays, to reach them)
};

// What stat tells of a node. Times are Unix seconds; a time the volume does not keep is 0.
struct MountStat {
  bool directory = false;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // 0444 files, 0555 directories, with the file type bits
  std::uint64_t node = 0;  // stable for the life of the tree
  std::int64_t mtime = 0, atime = 0, ctime = 0;
};

// The names of the extended attributes a node has, and their values.
inline constexpr const char* kXattrDeleted = "user.fernquill.deleted";
inline constexpr const char* kXattrRecoverability = "user.fernquill.recoverability";
inline constexpr const char* kXattrRecord = "user.fernquill.record";

// The name an entry takes in its folder before clashes are counted: the name shown (DisplayName:
// a stream row "file:stream", a nameless record "无名文件-N"), made safe as a recovered file's
// name is.
std::string MountName(const Entry& e);

// Names for a folder's entries in listing order, each unique: the first to want a name has it,
// a later one gets the next free "name (k).ext" ("name (k)" for a folder) as recovery does.
class UniqueNames {
 public:
  std::string Take(const std::string& safe, bool folder);

 private:
  std::unordered_map<std::string, int> taken_;  // name -> next k to try when it is wanted again
};

// Unix seconds of a stored time; false when the volume keeps none. FAT words are local time
// read as UTC, as recovery sets them.
bool StoredTimeUnix(const Entry& e, std::uint64_t stored, bool date_only, std::int64_t* seconds);

class MountTree {
 public:
  using NodeId = std::uint32_t;
  static constexpr NodeId kRoot = 0;

  MountTree(std::shared_ptr<const Engine> engine, MountOptions opt = {});

  // The node of a path from the root ("/a/b"; "/" the root). 0, or ENOENT, ENOTDIR, EIO (a
  // folder on the way that could not be listed at all).
  int Lookup(const std::string& path, NodeId* node);
  MountStat Stat(NodeId node) const;
  // The names of a folder's entries, in listing order. 0, or ENOTDIR.
  int Names(NodeId dir, std::vector<std::string>* names);
  // Bytes of a file from offset. 0 with *got the bytes read (short only at the file's end),
  // or EIO when they cannot be had (nothing is made up), EISDIR for a folder.
  int Read(NodeId file, std::uint64_t offset, std::span<std::byte> buf, std::size_t* got) const;
  // A file opened for reads (a FUSE open): the engine's reader for it, which finds the file's
  // clusters or runs at the first read and keeps them, so that later reads, in order or not, do
  // not find them again. *handle names it until Release. 0, or EISDIR.
  int Open(NodeId file, std::uint64_t* handle);
  // Bytes of an opened file from offset, as Read gives them. Reads of one handle take turns;
  // of different handles they run side by side. EBADF for a handle not open.
  int ReadOpen(std::uint64_t handle, std::uint64_t offset, std::span<std::byte> buf, std::size_t* got);
  void Release(std::uint64_t handle);
  // Extended attributes: their names, and one's value (false when the node has none by name).
  std::vector<std::string> XattrNames(NodeId node) const;
  bool Xattr(NodeId node, const std::string& name, std::string* value) const;

  // The entry a node stands for, as its engine listed it (the flat folder's made up).
  Entry EntryOf(NodeId node) const;

 private:
  enum class Kind : std::uint8_t { kEntry, kFlat };
  struct Node {
    Entry entry;
    Kind kind = Kind::kEntry;
    bool listed = false;
    std::vector<NodeId> children;
    std::unordered_map<std::string, NodeId> by_name;
    std::vector<std::string> names;  // of children, in order
  };
  // Lists a folder once; the caller holds mu_.
  void ListLocked(NodeId dir);
  void AddChild(NodeId dir, Entry e, Kind kind, UniqueNames* names);

  struct OpenFile {
    std::mutex mu;
    std::unique_ptr<Engine::FileReader> reader;
  };

  std::shared_ptr<const Engine> engine_;
  MountOptions opt_;
  mutable std::mutex mu_;
  std::vector<Node> nodes_;
  std::unordered_map<std::uint64_t, std::unique_ptr<OpenFile>> open_;  // under mu_
  std::uint64_t next_handle_ = 1;
};

}  // namespace fernquill
