#include "volume/image_formats.h"

namespace fernquill {

const char* ImageFormatName(ImageFormat f) {
  switch (f) {
    case ImageFormat::kRaw: return "";
    case ImageFormat::kEwf: return "E01";
    case ImageFormat::kVhd: return "VHD";
    case ImageFormat::kVhdx: return "VHDX";
    case ImageFormat::kVmdk: return "VMDK";
    case ImageFormat::kQcow: return "QCOW2";
  }
  return "";
}

}  // namespace fernquill
