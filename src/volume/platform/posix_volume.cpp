// Volumes on POSIX systems: a device or an image file opened O_RDONLY and read with pread.
#include "volume/platform/platform.h"

#include "volume/image_formats.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

namespace fernquill::platform {
namespace {

class PosixVolume : public Volume {
 public:
  PosixVolume(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~PosixVolume() override { ::close(fd_); }
  PosixVolume(const PosixVolume&) = delete;
  PosixVolume& operator=(const PosixVolume&) = delete;

  std::int64_t ReadSome(std::uint64_t offset, std::span<std::byte> buf) override {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return -1;
    for (;;) {
      ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
      if (n >= 0) return n;
      if (errno != EINTR) return -1;
    }
  }
  std::uint64_t Size() const override { return size_; }

  // A regular file tells its holes (SEEK_DATA, SEEK_HOLE); a device, or a file system that
  // cannot, answers as if all of it were data.
  DataRange DataFrom(std::uint64_t offset) override {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return {offset, UINT64_MAX};
    const off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) {
      // No data from offset to the end of the file: all of it reads as zeros.
      if (errno == ENXIO && offset < size_) return {size_, size_};
      return {offset, UINT64_MAX};
    }
    const off_t hole = ::lseek(fd_, data, SEEK_HOLE);
    if (hole < data) return {static_cast<std::uint64_t>(data), UINT64_MAX};
    return {static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole)};
#else
    return {offset, UINT64_MAX};
#endif
  }

 private:
  int fd_;
  std::uint64_t size_;
};

std::uint64_t SizeOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
#ifdef BLKGETSIZE64
  if (S_ISBLK(st.st_mode)) {
    std::uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) return bytes;
  }
#endif
  return 0;
}

}  // namespace

std::unique_ptr<Volume> OpenPathVolume(const std::string& drive, int* error) {
  if (drive.empty()) {
    if (error) *error = ENOENT;
    return nullptr;
  }
  int fd;
  do {
    fd = ::open(drive.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    if (error) *error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return nullptr;
  }
  // An image file of a container format is read as the disk it holds.
  if (S_ISREG(st.st_mode)) {
    const ImageFormat format = ImageFormatOf(drive);
    if (format != ImageFormat::kRaw) {
      ::close(fd);
      return OpenImageFile(drive, format, error);
    }
  }
  return std::make_unique<PosixVolume>(fd, SizeOf(fd));
}

}  // namespace fernquill::platform
