/*
 * Names image formats for display and remembers probe answers by file stamp in one mutex-guarded
 * map shared by all callers.
 */
#include "volume/image_formats.h"

#include <map>
#include <mutex>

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

ImageFormat RememberedFormat(const FileStamp& stamp, const std::string& path,
                             ImageFormat (*probe)(const std::string& path)) {
  static std::mutex mu;
  static std::map<FileStamp, ImageFormat> known;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = known.find(stamp);
    if (it != known.end()) return it->second;
  }
  // The lock is released while probing, so a slow probe blocks nobody; two threads may both probe
  // one stamp, and the later answer overwrites.
  const ImageFormat f = probe(path);
  std::lock_guard<std::mutex> lock(mu);
  if (known.size() > 256) known.clear();
  known[stamp] = f;
  return f;
}

}  // namespace fernquill
