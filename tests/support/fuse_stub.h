// A FUSE mount served by the test process itself: an empty, read-only root folder that refuses
// everything else. The kernel records the mount under the source it is given (a device path,
// as a user-space file-system driver names it) and, like every FUSE mount whose driver does
// not claim the block device, gives it an anonymous device number rather than the device's.
//
// Needs root and /dev/fuse. Unmounted, and its serving thread joined, on destruction.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fqtest {

class StubFuseMount {
 public:
  StubFuseMount(const std::string& source, const std::string& dir) : dir_(dir) {
    fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = std::string("/dev/fuse: ") + std::strerror(errno);
      return;
    }
    if (::pipe2(stop_, O_CLOEXEC) != 0) {
      error_ = std::string("pipe: ") + std::strerror(errno);
      return;
    }
    const std::string opts = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount(source.c_str(), dir.c_str(), "fuse.fqstub", MS_NOSUID | MS_NODEV | MS_RDONLY,
                opts.c_str()) != 0) {
      error_ = "mounting FUSE on " + dir + ": " + std::strerror(errno);
      return;
    }
    mounted_ = true;
    server_ = std::thread([this] { Serve(); });
  }

  ~StubFuseMount() {
    if (mounted_ && ::umount2(dir_.c_str(), 0) != 0) ::umount2(dir_.c_str(), MNT_DETACH);
    if (stop_[1] >= 0) {
      const char c = 0;
      (void)!::write(stop_[1], &c, 1);
    }
    if (server_.joinable()) server_.join();
    for (int fd : {fd_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }
  StubFuseMount(const StubFuseMount&) = delete;
  StubFuseMount& operator=(const StubFuseMount&) = delete;

  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  void Reply(std::uint64_t unique, int error, const void* body, std::size_t size) {
    std::vector<char> out(sizeof(fuse_out_header) + size);
    fuse_out_header h {};
    h.len = static_cast<std::uint32_t>(out.size());
    h.error = -error;
    h.unique = unique;
    std::memcpy(out.data(), &h, sizeof h);
    if (size) std::memcpy(out.data() + sizeof h, body, size);
    (void)!::write(fd_, out.data(), out.size());
  }

  void Serve() {
    std::vector<char> buf(FUSE_MIN_READ_BUFFER + 64 * 1024);
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n < 0 && (errno == EINTR || errno == ENOENT || errno == EAGAIN)) continue;
      if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // ENODEV: unmounted
      fuse_in_header in {};
      std::memcpy(&in, buf.data(), sizeof in);
      switch (in.opcode) {
        case FUSE_INIT: {
          fuse_init_in req {};
          std::memcpy(&req, buf.data() + sizeof in,
                      std::min(sizeof req, static_cast<std::size_t>(n) - sizeof in));
          // The oldest reply layout the kernel still takes: the fields past it read as zero.
          fuse_init_out out {};
          out.major = FUSE_KERNEL_VERSION;
          out.minor = 22;
          out.max_readahead = req.max_readahead;
          out.max_write = 4096;
          Reply(in.unique, 0, &out, FUSE_COMPAT_22_INIT_OUT_SIZE);
          break;
        }
        case FUSE_GETATTR: {
          fuse_attr_out out {};
          out.attr.ino = in.nodeid;
          out.attr.mode = S_IFDIR | 0555;
          out.attr.nlink = 2;
          out.attr.blksize = 4096;
          Reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_LOOKUP:
          Reply(in.unique, ENOENT, nullptr, 0);
          break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
          break;  // take no reply
        default:
          Reply(in.unique, ENOSYS, nullptr, 0);
          break;
      }
    }
  }

  std::string dir_;
  std::string error_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  bool mounted_ = false;
  std::thread server_;
};

}  // namespace fqtest
