// Volumes on Windows: a drive ("\\.\E:"), a disk ("\\.\PhysicalDrive1") or an image file,
// opened with CreateFileW for reading only. Volume and disk handles take whole sectors at
// sector-aligned offsets only, so their reads go through ReadAligned.
#include <cerrno>
#include <cstdint>

#include <windows.h>
#include <winioctl.h>

#include "volume/image_formats.h"
#include "volume/platform/platform.h"
#include "volume/platform/win32_volume.h"
#include "volume/platform/win32_text.h"

namespace fernquill::platform {
namespace {

class Win32Volume : public Volume {
 public:
  Win32Volume(HANDLE h, std::uint64_t size, std::uint32_t sector) : h_(h), size_(size), sector_(sector) {}
  ~Win32Volume() override { CloseHandle(h_); }
  Win32Volume(const Win32Volume&) = delete;
  Win32Volume& operator=(const Win32Volume&) = delete;

  std::int64_t ReadSome(std::uint64_t offset, std::span<std::byte> buf) override {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return -1;
    return ReadAligned([this](std::uint64_t at, std::span<std::byte> b) { return Raw(at, b); }, sector_, size_,
                       offset, buf);
  }
  std::uint64_t Size() const override { return size_; }

 private:
  // One ReadFile at an explicit offset: the handle's own position is never used, so reads from
  // several threads do not disturb each other.
  std::int64_t Raw(std::uint64_t offset, std::span<std::byte> buf) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), std::size_t{1} << 30) /
                                          sector_ * sector_);
    if (want == 0) return 0;
    OVERLAPPED ov {};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(h_, buf.data(), want, &got, &ov)) {
      const DWORD e = GetLastError();
      if (e == ERROR_HANDLE_EOF) return 0;
      // A device read that runs past its last sector.
      if (e == ERROR_SECTOR_NOT_FOUND && size_ != 0 && offset >= size_) return 0;
      return -1;
    }
    return static_cast<std::int64_t>(got);
  }

  HANDLE h_;
  std::uint64_t size_;
  std::uint32_t sector_;
};

bool IsDevicePath(const std::wstring& w) {
  return w.rfind(L"\\\\.\\", 0) == 0 || (w.rfind(L"\\\\?\\", 0) == 0 && w.find(L'\\', 4) == std::wstring::npos);
}

}  // namespace

std::unique_ptr<Volume> OpenRawPathVolume(const std::string& path, int* error) {
  auto fail = [error](int e) -> std::unique_ptr<Volume> {
    if (error) *error = e;
    return nullptr;
  };
  if (path.empty()) return fail(ENOENT);
  const std::wstring w = WidePath(path);
  const bool device = IsDevicePath(w);
  if (!device) {
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return fail(ErrnoOf(GetLastError()));
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return fail(EISDIR);
  }
  // Sharing both ways: a mounted volume stays in use by the system while it is read.
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(ErrnoOf(GetLastError()));
  std::uint64_t size = 0;
  std::uint32_t sector = 1;
  DWORD bytes = 0;
  GET_LENGTH_INFORMATION len {};
  if (DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &len, sizeof len, &bytes, nullptr)) {
    size = static_cast<std::uint64_t>(len.Length.QuadPart);
    sector = 512;
    DISK_GEOMETRY geo {};
    if (DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geo, sizeof geo, &bytes, nullptr) &&
        geo.BytesPerSector >= 512 && geo.BytesPerSector <= 65536 &&
        (geo.BytesPerSector & (geo.BytesPerSector - 1)) == 0)
      sector = geo.BytesPerSector;
  } else {
    LARGE_INTEGER li {};
    if (GetFileSizeEx(h, &li)) size = static_cast<std::uint64_t>(li.QuadPart);
    // A device that answers neither still takes whole sectors only.
    if (device) sector = 512;
  }
  if (error) *error = 0;
  return std::make_unique<Win32Volume>(h, size, sector);
}

std::unique_ptr<Volume> OpenPathVolume(const std::string& path, int* error) {
  // An image file of a container format is read as the disk it holds, where that format is
  // read on Windows; the others are refused by OpenImageFile.
  const ImageFormat format = IsDevicePath(WidePath(path)) ? ImageFormat::kRaw : ImageFormatOf(path);
  if (format != ImageFormat::kRaw) return OpenImageFile(path, format, error);
  return OpenRawPathVolume(path, error);
}

}  // namespace fernquill::platform
