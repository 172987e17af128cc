// Container images (E01, VHD, VMDK, QCOW2) are read on Linux only in this release: on Windows
// every image file is a raw one.
#include <cerrno>

#include "volume/image_formats.h"

namespace fernquill {

ImageFormat ImageFormatOf(const std::string&) { return ImageFormat::kRaw; }

std::unique_ptr<Volume> OpenImageFile(const std::string&, ImageFormat, int* error) {
  if (error) *error = ENOTSUP;
  return nullptr;
}

}  // namespace fernquill
