// Container images on Windows. Their formats are told by the same signatures as on Linux, so
// that an image is named alike on both systems; of their contents only a fixed-size VHD is
// read here: it is the raw disk followed by a 512-byte footer. Dynamic and differencing VHDs,
// VHDX, VMDK, QCOW2 and E01 are read on Linux only and refused here.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <windows.h>

#include "volume/image_formats.h"
#include "volume/platform/win32_text.h"
#include "volume/platform/win32_volume.h"

namespace fernquill {
namespace {

// The VHD footer (big-endian fields): "conectix" at 0, the disk's size at 48, its type at 60.
constexpr std::size_t kVhdFooter = 512;
constexpr std::uint32_t kVhdFixed = 2;

using Footer = std::array<std::byte, kVhdFooter>;

std::uint64_t BigEndian(const std::byte* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | std::to_integer<std::uint64_t>(p[i]);
  return v;
}

bool Has(const std::byte* p, const char* magic, std::size_t n) { return std::memcmp(p, magic, n) == 0; }

// The last 512 bytes of the file, when it has them.
bool ReadFooter(Volume& vol, Footer* out) {
  const std::uint64_t size = vol.Size();
  return size >= kVhdFooter && ReadExact(vol, size - kVhdFooter, *out);
}

ImageFormat ProbeFormat(const std::string& path) {
  auto vol = platform::OpenRawPathVolume(path, nullptr);
  if (!vol) return ImageFormat::kRaw;
  std::array<std::byte, 32> head {};
  const std::size_t got = ReadFully(*vol, 0, head).got;
  if (got >= 8 && (Has(head.data(), "EVF\x09\x0d\x0a\xff\x00", 8) || Has(head.data(), "LVF\x09\x0d\x0a\xff\x00", 8) ||
                   Has(head.data(), "EVF2\x0d\x0a\x81\x00", 8) || Has(head.data(), "LEF2\x0d\x0a\x81\x00", 8)))
    return ImageFormat::kEwf;
  if (got >= 4 && Has(head.data(), "QFI\xfb", 4)) return ImageFormat::kQcow;
  if (got >= 4 && (Has(head.data(), "KDMV", 4) || Has(head.data(), "COWD", 4))) return ImageFormat::kVmdk;
  if (got >= 21 && Has(head.data(), "# Disk DescriptorFile", 21)) return ImageFormat::kVmdk;
  if (got >= 8 && Has(head.data(), "vhdxfile", 8)) return ImageFormat::kVhdx;
  Footer foot {};
  if ((got >= 8 && Has(head.data(), "conectix", 8)) || (ReadFooter(*vol, &foot) && Has(foot.data(), "conectix", 8)))
    return ImageFormat::kVhd;
  return ImageFormat::kRaw;
}

}  // namespace

ImageFormat ImageFormatOf(const std::string& path) {
  if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("\\\\?\\GLOBALROOT", 0) == 0) return ImageFormat::kRaw;
  WIN32_FILE_ATTRIBUTE_DATA a {};
  if (!GetFileAttributesExW(platform::WidePath(path).c_str(), GetFileExInfoStandard, &a) ||
      (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return ImageFormat::kRaw;
  // Remembered per file (name, size, last write).
  return RememberedFormat(platform::StampOf(path, a), path, ProbeFormat);
}

std::unique_ptr<Volume> OpenImageFile(const std::string& path, ImageFormat format, int* error) {
  auto fail = [error](int e) -> std::unique_ptr<Volume> {
    if (error) *error = e;
    return nullptr;
  };
  if (format != ImageFormat::kVhd) return fail(ENOTSUP);
  auto vol = platform::OpenRawPathVolume(path, error);
  if (!vol) return nullptr;
  Footer foot {};
  if (!ReadFooter(*vol, &foot) || !Has(foot.data(), "conectix", 8)) return fail(EIO);
  // A dynamic or differencing VHD keeps its blocks behind a table: not read here.
  if (BigEndian(foot.data() + 60, 4) != kVhdFixed) return fail(ENOTSUP);
  // The disk is what the footer says it is, and never reaches into the footer.
  const std::uint64_t room = vol->Size() - kVhdFooter;
  const std::uint64_t disk = std::min(BigEndian(foot.data() + 48, 8), room);
  if (error) *error = 0;
  return std::make_unique<WindowVolume>(std::move(vol), 0, disk);
}

}  // namespace fernquill
