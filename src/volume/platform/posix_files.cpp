// Files recovery makes, on POSIX systems: O_EXCL creation through the folder's descriptor,
// utimensat, exclusive renames; and which device a folder lies on (sysfs, the mount table).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>
#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "volume/platform/platform.h"

namespace fernquill::platform {
namespace {

class FdFile : public OutputFile {
 public:
  explicit FdFile(int fd) : fd_(fd) {}
  ~FdFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FdFile(const FdFile&) = delete;
  FdFile& operator=(const FdFile&) = delete;
  bool Write(std::span<const std::byte> data) override {
    const std::byte* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      if (n == 0) {
        error_ = ENOSPC;
        return false;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  }
  int error() const override { return error_; }
  int Close() override {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
  int error_ = 0;
};

// True when block device number dev is drive itself or one of drive's partitions.
bool IsDeviceOrPartitionOf(dev_t dev, dev_t drive) {
  if (dev == drive) return true;
  const std::string sys =
      "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  if (::access((sys + "/partition").c_str(), F_OK) != 0) return false;
  // A partition's folder in sysfs sits inside the folder of the disk holding it.
  std::ifstream parent_dev(sys + "/../dev");
  unsigned maj = 0, min = 0;
  char colon = 0;
  return (parent_dev >> maj >> colon >> min) && colon == ':' && makedev(maj, min) == drive;
}

// The kernel's mount table writes a space, tab, newline or backslash in a path as \ooo.
std::string UnescapeMountField(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
        s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The source of the mount that holds path (absolute, without symbolic links) as
// /proc/self/mountinfo records it, usually a device path; empty when unknown. The mount is
// the one on the longest mount point that is path or a folder above it; of mounts stacked on
// one point the last listed, which hides the others.
std::string MountSourceOf(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line, source;
  std::size_t best = 0;
  while (std::getline(in, line)) {
    // ID PARENT MAJ:MIN ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    std::vector<std::string> f;
    for (std::size_t pos = 0; pos <= line.size();) {
      std::size_t sp = line.find(' ', pos);
      if (sp == std::string::npos) sp = line.size();
      f.push_back(line.substr(pos, sp - pos));
      pos = sp + 1;
    }
    if (f.size() < 10) continue;
    const auto dash = std::find(f.begin() + 6, f.end(), "-");
    if (f.end() - dash < 3) continue;
    const std::string point = UnescapeMountField(f[4]);
    const bool holds = point == "/" ||
                       (path.compare(0, point.size(), point) == 0 &&
                        (path.size() == point.size() || path[point.size()] == '/'));
    if (!holds || point.size() < best) continue;
    best = point.size();
    source = UnescapeMountField(*(dash + 2));
  }
  return source;
}


}  // namespace

bool FolderOnVolume(const std::string& dir, const std::string& drive) {
  struct stat dev {}, dst {};
  if (::stat(drive.c_str(), &dev) != 0 || ::stat(dir.c_str(), &dst) != 0) return false;
  if (!S_ISBLK(dev.st_mode)) return false;  // an image file: new files never land in its blocks
  if (IsDeviceOrPartitionOf(dst.st_dev, dev.st_rdev)) return true;
  // Some mounts do not carry the number of the device they write to: FUSE drivers that do not
  // claim the block device get an anonymous number, and so do btrfs subvolumes. The mount
  // table still names the device the mount was made from.
  char* real = ::realpath(dir.c_str(), nullptr);
  if (real == nullptr) return false;
  const std::string source = MountSourceOf(real);
  std::free(real);
  struct stat src {};
  return source.size() > 1 && source[0] == '/' && ::stat(source.c_str(), &src) == 0 &&
         S_ISBLK(src.st_mode) && IsDeviceOrPartitionOf(src.st_rdev, dev.st_rdev);
}

std::unique_ptr<OutputFile> CreateNewFile(const std::string& dir, const std::string& name, int* error) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    *error = errno;
    return nullptr;
  }
  // O_EXCL with O_NOFOLLOW: never replace or write through anything that exists.
  const int fd = ::openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  const int err = errno;
  ::close(dfd);
  if (fd < 0) {
    *error = err;
    return nullptr;
  }
  *error = 0;
  return std::make_unique<FdFile>(fd);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return (dir.empty() || dir.back() == '/' ? dir : dir + "/") + name;
}

int FolderWriteError(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

std::uint64_t FreeBytes(const std::string& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

void SetModifiedTime(const std::string& path, std::int64_t unix_seconds) {
  struct timespec ts[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unix_seconds), 0}};
  ::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without exclusive rename: a new name for the same file, then the old one goes.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  return errno;
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

std::string SystemSafeName(std::string name) { return name; }

}  // namespace fernquill::platform
