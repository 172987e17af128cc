#include "recovery/recover.h"

#include "util/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace fernquill {
namespace {

constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX on the file systems Linux writes to

// Length of the longest prefix of s no longer than max bytes that ends on a character boundary.
std::size_t Utf8Prefix(const std::string& s, std::size_t max) {
  if (s.size() <= max) return s.size();
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Splits "name.ext" into "name" and ".ext"; a leading dot or a long tail is no extension.
void SplitExtension(const std::string& name, std::string* stem, std::string* ext) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > 32) {
    *stem = name;
    ext->clear();
    return;
  }
  *stem = name.substr(0, dot);
  *ext = name.substr(dot);
}

std::string FitName(const std::string& stem, const std::string& suffix) {
  if (stem.size() + suffix.size() <= kMaxNameBytes) return stem + suffix;
  std::size_t room = suffix.size() < kMaxNameBytes ? kMaxNameBytes - suffix.size() : 0;
  return stem.substr(0, Utf8Prefix(stem, room)) + suffix.substr(0, Utf8Prefix(suffix, kMaxNameBytes));
}

class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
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
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

// Errors of creating a file that say the folder itself takes no files.
bool FolderRefuses(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ENOENT || err == ENOTDIR;
}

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

// Moves an unfinished file aside to "<path>.part" (or "<path> (n).part" when that is taken),
// never replacing anything. Returns the new path; the old one when it could not be moved.
std::string MoveAside(const std::string& path) {
  for (int n = 0; n < 1000; ++n) {
    const std::string to = path + (n == 0 ? std::string() : " (" + std::to_string(n) + ")") + kPartSuffix;
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return path;
    // A file system without exclusive rename: a new name for the same file, then the old one goes.
    if (::link(path.c_str(), to.c_str()) == 0) {
      ::unlink(path.c_str());
      return to;
    }
    if (errno != EEXIST) return path;
  }
  return path;
}

}  // namespace

std::string RecoveredFileName(const Entry& file) {
  const std::string suffix = ":" + file.stream;
  if (file.stream.empty() || file.name.size() <= suffix.size() ||
      file.name.compare(file.name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return TrimBlank(file.name);
  std::string out = TrimBlank(std::string_view(file.name).substr(0, file.name.size() - suffix.size()));
  out += '[';
  for (char c : file.stream) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool refused = u < 0x20 || u == 0x7F || std::strchr("<>:\"/\\|?*", c) != nullptr;
    out.push_back(refused ? '_' : c);
  }
  out += ']';
  return out;
}

std::string SafeFileName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    out.push_back((u < 0x20 || u == 0x7F || c == '/' || c == '\\') ? '_' : c);
  }
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  if (out.size() > kMaxNameBytes) {
    std::string stem, ext;
    SplitExtension(out, &stem, &ext);
    out = FitName(stem, ext);
  }
  return out;
}

int CreateUniqueFile(const std::string& dir, const std::string& name, std::string* out_path) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  const std::string safe = SafeFileName(name);
  std::string stem, ext;
  SplitExtension(safe, &stem, &ext);
  int fd = -1;
  int err = 0;
  for (int k = 0; k < 10000; ++k) {
    std::string candidate = k == 0 ? safe : FitName(stem, " (" + std::to_string(k) + ")" + ext);
    // O_EXCL with O_NOFOLLOW: never replace or write through anything that exists.
    fd = ::openat(dfd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (out_path) *out_path = (dir.empty() || dir.back() == '/' ? dir : dir + "/") + candidate;
      break;
    }
    err = errno;
    if (err != EEXIST) break;
  }
  ::close(dfd);
  if (fd < 0) errno = err;
  return fd;
}

int DestinationError(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

void RecoverOne(const Engine& engine, const Entry& file, const std::string& dest,
                const RecoverControl& ctl, RecoverSummary* summary) {
  if (summary->dest_error != 0) return;
  FileReport rep;
  rep.name = RecoveredFileName(file);
  rep.recoverability = file.recoverability;
  if (summary->volume_gone) {
    rep.status = CopyStatus::kReadError;
    rep.result = FileResult::kFailed;
    ++summary->failed;
    summary->files.push_back(std::move(rep));
    return;
  }
  if (ctl.on_file) ctl.on_file(rep.name);
  int fd = CreateUniqueFile(dest, rep.name, &rep.out_path);
  if (fd < 0 && FolderRefuses(errno)) {
    summary->dest_error = errno;
    summary->dest = dest;
    return;
  }
  if (fd < 0) {
    rep.status = CopyStatus::kWriteError;
    rep.result = FileResult::kFailed;
    rep.out_path.clear();
    ++summary->failed;
    summary->files.push_back(std::move(rep));
    return;
  }
  FdSink sink(fd);
  CopyControl cc;
  cc.cancel = ctl.cancel;
  cc.progress = ctl.progress;
  CopyOutcome out = engine.Copy(file, sink, cc);
  if (::close(fd) != 0 && out.status == CopyStatus::kOk) out.status = CopyStatus::kWriteError;
  rep.status = out.status;
  rep.written = out.written;
  if (out.status == CopyStatus::kOk) {
    rep.result = FileResult::kOk;
    std::int64_t mtime = 0;
    if (EntryModifiedUnix(file, &mtime)) {
      struct timespec ts[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
      ::utimensat(AT_FDCWD, rep.out_path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
    }
    ++summary->ok;
  } else if (out.written > 0) {
    // Kept, since part of a file beats none, but never under the file's own name: a name
    // that looks whole would pass for the file.
    rep.result = FileResult::kPartial;
    rep.out_path = MoveAside(rep.out_path);
    ++summary->partial;
  } else {
    rep.result = FileResult::kFailed;
    ::unlink(rep.out_path.c_str());  // an empty file we created ourselves
    rep.out_path.clear();
    ++summary->failed;
  }
  if (out.status == CopyStatus::kCancelled) summary->cancelled = true;
  // One unreadable spot is no reason to give up; a device that is gone is.
  if (out.status == CopyStatus::kReadError && !engine.StillReadable()) summary->volume_gone = true;
  summary->files.push_back(std::move(rep));
}

RecoverSummary RecoverFiles(const Engine& engine, const std::vector<Entry>& files,
                            const std::string& dest, const RecoverControl& ctl) {
  RecoverSummary s;
  const bool any = std::any_of(files.begin(), files.end(), [](const Entry& f) { return !f.directory; });
  if (any) {
    s.dest_error = DestinationError(dest);
    if (s.dest_error != 0) {
      s.dest = dest;
      return s;
    }
  }
  for (const auto& file : files) {
    if (ctl.cancelled()) {
      s.cancelled = true;
      break;
    }
    if (file.directory) continue;
    RecoverOne(engine, file, dest, ctl, &s);
    if (s.cancelled || s.dest_error != 0) break;
  }
  return s;
}

std::string MakeFolderInside(const std::string& dest, const std::string& rel) {
  int dfd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return {};
  std::string path = dest;
  while (!path.empty() && path.size() > 1 && path.back() == '/') path.pop_back();
  for (std::size_t pos = 0; pos < rel.size();) {
    std::size_t slash = rel.find('/', pos);
    if (slash == std::string::npos) slash = rel.size();
    const std::string part = rel.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty()) continue;
    const std::string safe = SafeFileName(part);
    int next = -1;
    int err = 0;
    for (int k = 0; k < 10000 && next < 0; ++k) {
      const std::string cand = k == 0 ? safe : FitName(safe, " (" + std::to_string(k) + ")");
      if (::mkdirat(dfd, cand.c_str(), 0755) != 0 && errno != EEXIST) {
        err = errno;
        break;
      }
      // O_NOFOLLOW: a link named like the folder is passed over, never followed out of dest.
      next = ::openat(dfd, cand.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next >= 0) {
        path += (path == "/" ? "" : "/") + cand;
        break;
      }
      err = errno;
      if (err != ENOTDIR && err != ELOOP) break;
    }
    ::close(dfd);
    if (next < 0) {
      errno = err;
      return {};
    }
    dfd = next;
  }
  ::close(dfd);
  return path;
}

RecoverSummary RecoverIntoFolders(const Engine& engine, const std::vector<PlacedFile>& files,
                                  const std::string& dest, const RecoverControl& ctl) {
  RecoverSummary s;
  const bool any = std::any_of(files.begin(), files.end(), [](const PlacedFile& f) { return !f.entry.directory; });
  if (!any) return s;
  s.dest_error = DestinationError(dest);
  if (s.dest_error != 0) {
    s.dest = dest;
    return s;
  }
  std::string made_for, made;  // files come grouped by folder: one folder made per group
  bool made_ok = false;
  for (const PlacedFile& f : files) {
    if (ctl.cancelled()) {
      s.cancelled = true;
      break;
    }
    if (f.entry.directory) continue;
    if (made_for != f.folder || made.empty()) {
      made_for = f.folder;
      made = f.folder.empty() ? dest : MakeFolderInside(dest, f.folder);
      made_ok = !made.empty();
    }
    if (!made_ok) {
      FileReport rep;
      rep.name = RecoveredFileName(f.entry);
      rep.recoverability = f.entry.recoverability;
      rep.status = CopyStatus::kWriteError;
      ++s.failed;
      s.files.push_back(std::move(rep));
      continue;
    }
    RecoverOne(engine, f.entry, made, ctl, &s);
    if (s.cancelled || s.dest_error != 0) break;
  }
  return s;
}

bool DestinationOnVolume(const std::string& dir, const std::string& drive) {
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

}  // namespace fernquill
