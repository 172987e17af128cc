// What tells a file apart from itself once rewritten: answers worked out from a file's content
// (its partition table, its image format) are remembered under its stamp and worked out again
// when any part of the stamp differs. Each system fills what it has: POSIX the device and inode
// numbers and the change time, Windows the name and the last write.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace fernquill {

struct FileStamp {
  std::string path;  // empty where the numbers alone name the file
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t changed = 0;     // POSIX: seconds; Windows: the FILETIME's 100 ns units
  std::int64_t changed_ns = 0;  // POSIX: the nanoseconds of that second
  auto operator<=>(const FileStamp&) const = default;
};

}  // namespace fernquill
