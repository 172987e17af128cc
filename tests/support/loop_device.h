// Real block devices for tests: image files attached to loop devices, partitions on them,
// file systems made and mounted by the real tools, and a scratch folder to hold it all. Each
// object undoes what it did when it goes out of scope, whichever assertion failed first, so
// declare the scratch folder first, then the loop device, then the mount.
//
// Needs root, losetup and mount; LoopTestsUnavailable() says why they cannot run otherwise.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/blkpg.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fqtest {

// The folder on PATH that holds an executable named tool, empty when there is none. The
// system folders are searched too: tests run as root may inherit a PATH without them.
inline std::string FindTool(const std::string& tool) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return dir + "/" + tool;
    start = end + 1;
  }
  return {};
}

// Why loop devices and mounts are out of reach here; empty when tests may use them.
inline std::string LoopTestsUnavailable() {
  if (::geteuid() != 0) return "loop devices and mounts need root";
  for (const char* tool : {"losetup", "mount", "umount"})
    if (FindTool(tool).empty()) return std::string(tool) + " is not installed";
  if (::access("/dev/loop-control", R_OK | W_OK) != 0)
    return std::string("no loop device control (/dev/loop-control: ") + std::strerror(errno) + ")";
  return {};
}

// Runs a program without a shell and waits for it. Returns its exit status (-1 when it could
// not be started or was killed); what it printed on stdout and stderr goes to *output.
inline int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr) {
  if (argv.empty()) return -1;
  const std::string exe = FindTool(argv[0]);
  if (exe.empty()) {
    if (output) *output = argv[0] + ": not found";
    return -1;
  }
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipefd[0]);
  if (output) *output = out;
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh folder under the temporary directory, removed with everything in it.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "fq-loop") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A sparse file of the given size, ready for a mkfs tool.
inline bool MakeSparseFile(const std::string& path, std::uint64_t bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  ::close(fd);
  return ok;
}

// An image file attached read-write to the first free loop device, detached on destruction.
// With partitions, the kernel lets partitions be added to the device.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image, bool partitions = false) {
    std::vector<std::string> argv = {"losetup", "--find", "--show"};
    if (partitions) argv.push_back("--partscan");
    argv.push_back(image);
    std::string out;
    const int rc = RunTool(argv, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    if (rc == 0 && out.rfind("/dev/", 0) == 0 && out.find('\n') == std::string::npos)
      path_ = out;
    else
      error_ = "losetup " + image + " failed (" + std::to_string(rc) + "): " + out;
  }
  ~LoopDevice() {
    // A device still held open (a FUSE driver finishing) is detached by the kernel once the
    // last holder closes it.
    if (!path_.empty()) RunTool({"losetup", "--detach", path_});
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }  // /dev/loopN
  std::string name() const { return path_.substr(5); }  // loopN

  // Adds partition number n over the given byte range and returns its device path (empty on
  // failure, with error() saying why). The range is given to the kernel directly, so no
  // partition table and no partition table support in the kernel are needed; the partition
  // goes when the device is detached.
  std::string AddPartition(int n, std::uint64_t start, std::uint64_t length) {
    const std::string part = path_ + "p" + std::to_string(n);
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error_ = path_ + ": " + std::strerror(errno);
      return {};
    }
    blkpg_partition p {};
    p.start = static_cast<long long>(start);
    p.length = static_cast<long long>(length);
    p.pno = n;
    blkpg_ioctl_arg arg {};
    arg.op = BLKPG_ADD_PARTITION;
    arg.datalen = sizeof p;
    arg.data = &p;
    const int rc = ::ioctl(fd, BLKPG, &arg);
    const int err = errno;
    ::close(fd);
    if (rc != 0) {
      error_ = "adding partition " + part + ": " + std::strerror(err);
      return {};
    }
    struct stat st {};
    if (::stat(part.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
      error_ = part + " did not appear";
      return {};
    }
    return part;
  }

 private:
  std::string path_;
  std::string error_;
};

// A file system mounted on a folder, unmounted on destruction.
//
// Mount::Command runs a command that returns once the file system is mounted (mount -t ext4).
// Mount::Driver runs a user-space driver kept in the foreground (ntfs-3g -o no_detach): it
// waits until the folder is a mount, and on destruction unmounts and then waits for the
// driver to exit, so everything the driver buffered has reached the device.
class Mount {
 public:
  static Mount Command(const std::vector<std::string>& argv, const std::string& dir) {
    Mount m(dir);
    std::string out;
    const int rc = RunTool(argv, &out);
    if (rc == 0 && m.IsMountPoint())
      m.mounted_ = true;
    else
      m.error_ = argv[0] + " failed (" + std::to_string(rc) + "): " + out;
    return m;
  }

  static Mount Driver(const std::vector<std::string>& argv, const std::string& dir) {
    Mount m(dir);
    const std::string exe = FindTool(argv[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // What the driver says goes into a file beside the mount point, quoted when it fails.
    const std::string log = dir + ".log";
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const int rc = exe.empty() ? ENOENT
                               : posix_spawn(&m.driver_, exe.c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      m.driver_ = -1;
      m.error_ = argv[0] + " could not be started: " + std::strerror(rc);
      return m;
    }
    // The driver mounts when it has read the volume and exits when it cannot; one that does
    // neither for two minutes is stopped.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      if (m.IsMountPoint()) {
        m.mounted_ = true;
        return m;
      }
      int status = 0;
      if (::waitpid(m.driver_, &status, WNOHANG) == m.driver_) {
        m.driver_ = -1;
        std::ifstream in(log);
        std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        m.error_ = argv[0] + " exited without mounting (status " + std::to_string(status) + "): " + said;
        return m;
      }
      if (std::chrono::steady_clock::now() > give_up) {
        m.error_ = argv[0] + " neither mounted nor exited";
        return m;  // the destructor stops it
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  Mount(Mount&& o) noexcept
      : dir_(std::move(o.dir_)), error_(std::move(o.error_)), mounted_(o.mounted_), driver_(o.driver_) {
    o.mounted_ = false;
    o.driver_ = -1;
  }
  Mount& operator=(Mount&&) = delete;
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  ~Mount() {
    bool stop_driver = !mounted_;
    if (mounted_ && ::umount2(dir_.c_str(), 0) != 0) {
      // A busy mount (a file left open by a failed test) is detached rather than left behind;
      // its driver would wait for the last file to close, so it is stopped.
      ::umount2(dir_.c_str(), MNT_DETACH);
      stop_driver = true;
    }
    if (driver_ > 0) {
      if (stop_driver) ::kill(driver_, SIGTERM);
      int status = 0;
      while (::waitpid(driver_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& dir() const { return dir_; }

 private:
  explicit Mount(std::string dir) : dir_(std::move(dir)) {}

  // True once dir lies on another device than the folder holding it.
  bool IsMountPoint() const {
    struct stat self {}, parent {};
    if (::stat(dir_.c_str(), &self) != 0) return false;
    if (::stat((dir_ + "/..").c_str(), &parent) != 0) return false;
    return self.st_dev != parent.st_dev;
  }

  std::string dir_;
  std::string error_;
  bool mounted_ = false;
  pid_t driver_ = -1;
};

}  // namespace fqtest
