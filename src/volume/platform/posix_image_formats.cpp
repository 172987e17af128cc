#include "volume/image_formats.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>

namespace fernquill {
namespace {

// The libraries hand out an error object that the caller frees; we only need to know that
// something failed, the message itself is not shown.
template <typename E, void (*Free)(E**)>
struct LibError {
  E* e = nullptr;
  ~LibError() {
    if (e) Free(&e);
  }
  E** operator&() { return &e; }  // NOLINT: the libraries take E**
};
using EwfError = LibError<libewf_error_t, libewf_error_free>;
using VhdiError = LibError<libvhdi_error_t, libvhdi_error_free>;
using VmdkError = LibError<libvmdk_error_t, libvmdk_error_free>;
using QcowError = LibError<libqcow_error_t, libqcow_error_free>;

bool StartsWith(const std::string& path, const char* magic, std::size_t n) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[16] = {};
  const ssize_t got = ::pread(fd, buf, n, 0);
  ::close(fd);
  return got == static_cast<ssize_t>(n) && std::memcmp(buf, magic, n) == 0;
}

// Reads of the libraries are one call each: they return what they read or -1.
class EwfVolume : public Volume {
 public:
  explicit EwfVolume(libewf_handle_t* h, std::uint64_t size) : h_(h), size_(size) {}
  ~EwfVolume() override {
    libewf_handle_close(h_, nullptr);
    libewf_handle_free(&h_, nullptr);
  }
  EwfVolume(const EwfVolume&) = delete;
  EwfVolume& operator=(const EwfVolume&) = delete;
  std::int64_t ReadSome(std::uint64_t offset, std::span<std::byte> buf) override {
    if (offset >= size_) return 0;
    if (buf.size() > size_ - offset) buf = buf.first(static_cast<std::size_t>(size_ - offset));
    EwfError err;
    return libewf_handle_read_random(h_, buf.data(), buf.size(), static_cast<off64_t>(offset), &err);
  }
  std::uint64_t Size() const override { return size_; }

 private:
  libewf_handle_t* h_;
  std::uint64_t size_;
};

// libvhdi, libvmdk and libqcow share one shape of API.
template <typename H, typename E, int (*Close)(H*, E**), int (*Free)(H**, E**),
          ssize_t (*ReadAt)(H*, void*, size_t, off64_t, E**), void (*FreeError)(E**)>
class LibyalVolume : public Volume {
 public:
  LibyalVolume(H* h, std::uint64_t size) : h_(h), size_(size) {}
  ~LibyalVolume() override {
    Close(h_, nullptr);
    Free(&h_, nullptr);
  }
  LibyalVolume(const LibyalVolume&) = delete;
  LibyalVolume& operator=(const LibyalVolume&) = delete;
  std::int64_t ReadSome(std::uint64_t offset, std::span<std::byte> buf) override {
    if (offset >= size_) return 0;
    if (buf.size() > size_ - offset) buf = buf.first(static_cast<std::size_t>(size_ - offset));
    E* err = nullptr;
    const ssize_t n = ReadAt(h_, buf.data(), buf.size(), static_cast<off64_t>(offset), &err);
    if (err) FreeError(&err);
    return n;
  }
  std::uint64_t Size() const override { return size_; }

 private:
  H* h_;
  std::uint64_t size_;
};
using VhdiVolume = LibyalVolume<libvhdi_file_t, libvhdi_error_t, libvhdi_file_close, libvhdi_file_free,
                                libvhdi_file_read_buffer_at_offset, libvhdi_error_free>;
using VmdkVolume = LibyalVolume<libvmdk_handle_t, libvmdk_error_t, libvmdk_handle_close, libvmdk_handle_free,
                                libvmdk_handle_read_buffer_at_offset, libvmdk_error_free>;
using QcowVolume = LibyalVolume<libqcow_file_t, libqcow_error_t, libqcow_file_close, libqcow_file_free,
                                libqcow_file_read_buffer_at_offset, libqcow_error_free>;

std::unique_ptr<Volume> OpenEwf(const std::string& path) {
  // An E01 set is split into segment files (.E01, .E02, ...): the library finds the others
  // from the first one's name. A file named otherwise is opened alone.
  char** names = nullptr;
  int count = 0;
  EwfError gerr;
  const bool globbed = libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &gerr) == 1 && count > 0;
  libewf_handle_t* h = nullptr;
  EwfError err;
  if (libewf_handle_initialize(&h, &err) != 1) {
    if (globbed) libewf_glob_free(names, count, nullptr);
    return nullptr;
  }
  char* single[] = {const_cast<char*>(path.c_str())};
  const int opened = globbed ? libewf_handle_open(h, names, count, LIBEWF_OPEN_READ, &err)
                             : libewf_handle_open(h, single, 1, LIBEWF_OPEN_READ, &err);
  if (globbed) libewf_glob_free(names, count, nullptr);
  size64_t size = 0;
  if (opened != 1 || libewf_handle_get_media_size(h, &size, &err) != 1) {
    if (opened == 1) libewf_handle_close(h, nullptr);
    libewf_handle_free(&h, nullptr);
    return nullptr;
  }
  return std::make_unique<EwfVolume>(h, size);
}

std::unique_ptr<Volume> OpenVhdi(const std::string& path) {
  libvhdi_file_t* f = nullptr;
  VhdiError err;
  if (libvhdi_file_initialize(&f, &err) != 1) return nullptr;
  size64_t size = 0;
  if (libvhdi_file_open(f, path.c_str(), LIBVHDI_OPEN_READ, &err) != 1) {
    libvhdi_file_free(&f, nullptr);
    return nullptr;
  }
  // A differencing disk needs its parent; without one the library refuses reads, which we
  // report as I/O errors at the first read.
  if (libvhdi_file_get_media_size(f, &size, &err) != 1) {
    libvhdi_file_close(f, nullptr);
    libvhdi_file_free(&f, nullptr);
    return nullptr;
  }
  return std::make_unique<VhdiVolume>(f, size);
}

std::unique_ptr<Volume> OpenVmdk(const std::string& path) {
  libvmdk_handle_t* h = nullptr;
  VmdkError err;
  if (libvmdk_handle_initialize(&h, &err) != 1) return nullptr;
  // The descriptor names its extent files relative to its own folder.
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  size64_t size = 0;
  bool ok = libvmdk_handle_open(h, path.c_str(), LIBVMDK_OPEN_READ, &err) == 1;
  const bool opened = ok;
  ok = ok && libvmdk_handle_set_extent_data_files_path(h, dir.c_str(), dir.size(), &err) == 1;
  ok = ok && libvmdk_handle_open_extent_data_files(h, &err) == 1;
  ok = ok && libvmdk_handle_get_media_size(h, &size, &err) == 1;
  if (!ok) {
    if (opened) libvmdk_handle_close(h, nullptr);
    libvmdk_handle_free(&h, nullptr);
    return nullptr;
  }
  return std::make_unique<VmdkVolume>(h, size);
}

std::unique_ptr<Volume> OpenQcow(const std::string& path) {
  libqcow_file_t* f = nullptr;
  QcowError err;
  if (libqcow_file_initialize(&f, &err) != 1) return nullptr;
  size64_t size = 0;
  if (libqcow_file_open(f, path.c_str(), LIBQCOW_OPEN_READ, &err) != 1) {
    libqcow_file_free(&f, nullptr);
    return nullptr;
  }
  if (libqcow_file_get_media_size(f, &size, &err) != 1) {
    libqcow_file_close(f, nullptr);
    libqcow_file_free(&f, nullptr);
    return nullptr;
  }
  return std::make_unique<QcowVolume>(f, size);
}

}  // namespace

namespace {

ImageFormat ProbeFormat(const std::string& path) {
  // The libraries' own signature checks: each reads the file's first bytes (VHD: its last
  // 512, where a fixed VHD keeps its only footer).
  {
    EwfError err;
    if (libewf_check_file_signature(path.c_str(), &err) == 1) return ImageFormat::kEwf;
  }
  {
    QcowError err;
    if (libqcow_check_file_signature(path.c_str(), &err) == 1) return ImageFormat::kQcow;
  }
  {
    VmdkError err;
    if (libvmdk_check_file_signature(path.c_str(), &err) == 1) return ImageFormat::kVmdk;
  }
  {
    VhdiError err;
    if (libvhdi_check_file_signature(path.c_str(), &err) == 1)
      return StartsWith(path, "vhdxfile", 8) ? ImageFormat::kVhdx : ImageFormat::kVhd;
  }
  return ImageFormat::kRaw;
}

}  // namespace

ImageFormat ImageFormatOf(const std::string& path) {
  // Engines open their volume once per listing and per copy: the answer is remembered per file
  // (device and inode, size, change time), so that a recovery of many files does not run four
  // signature checks per file.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ImageFormat::kRaw;
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.changed = st.st_ctim.tv_sec;
  stamp.changed_ns = st.st_ctim.tv_nsec;
  return RememberedFormat(stamp, path, ProbeFormat);
}

std::unique_ptr<Volume> OpenImageFile(const std::string& path, ImageFormat format, int* error) {
  std::unique_ptr<Volume> vol;
  switch (format) {
    case ImageFormat::kRaw: break;
    case ImageFormat::kEwf: vol = OpenEwf(path); break;
    case ImageFormat::kVhd:
    case ImageFormat::kVhdx: vol = OpenVhdi(path); break;
    case ImageFormat::kVmdk: vol = OpenVmdk(path); break;
    case ImageFormat::kQcow: vol = OpenQcow(path); break;
  }
  if (!vol && error) *error = EIO;
  return vol;
}

}  // namespace fernquill
