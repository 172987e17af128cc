#include "volume/volume.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

namespace fernquill {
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

ReadOutcome ReadFully(Volume& vol, std::uint64_t offset, std::span<std::byte> buf) {
  ReadOutcome out;
  while (out.got < buf.size()) {
    std::int64_t n = vol.ReadSome(offset + out.got, buf.subspan(out.got));
    if (n < 0) return out;  // ok stays false
    if (n == 0) break;
    out.got += static_cast<std::size_t>(n);
  }
  out.ok = true;
  return out;
}

bool ReadExact(Volume& vol, std::uint64_t offset, std::span<std::byte> buf) {
  ReadOutcome r = ReadFully(vol, offset, buf);
  return r.ok && r.got == buf.size();
}

std::unique_ptr<Volume> OpenVolume(const std::string& drive, int* error) {
  if (error) *error = 0;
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
  return std::make_unique<PosixVolume>(fd, SizeOf(fd));
}

bool VolumeAnswers(const std::string& drive) {
  auto vol = OpenVolume(drive);
  std::byte sector[512];
  return vol && ReadExact(*vol, 0, sector);
}

bool ReadBootSector(const std::string& drive, std::byte* pBuffer, int nBufSize) {
  if (pBuffer == nullptr || nBufSize < 512) return false;
  auto vol = OpenVolume(drive);
  if (!vol) return false;
  return ReadFully(*vol, 0, std::span<std::byte>(pBuffer, 512)).ok;
}

std::int64_t MemoryVolume::ReadSome(std::uint64_t offset, std::span<std::byte> buf) {
  if (offset >= data_.size()) return 0;
  std::size_t n = std::min<std::uint64_t>(buf.size(), data_.size() - offset);
  std::memcpy(buf.data(), data_.data() + offset, n);
  return static_cast<std::int64_t>(n);
}

std::int64_t FaultyVolume::ReadSome(std::uint64_t offset, std::span<std::byte> buf) {
  ++calls_;
  std::size_t n = std::min(buf.size(), max_chunk_);
  if (n > 0 && (offset >= fail_after_ || n > fail_after_ - offset)) return -1;
  return inner_->ReadSome(offset, buf.first(n));
}

std::int64_t VanishingVolume::ReadSome(std::uint64_t offset, std::span<std::byte> buf) {
  if (calls_.fetch_add(1) >= reads_before_) gone_.store(true);
  if (gone_.load()) {
    failed_.fetch_add(1);
    errno = ENODEV;
    return -1;
  }
  return inner_->ReadSome(offset, buf);
}

}  // namespace fernquill
