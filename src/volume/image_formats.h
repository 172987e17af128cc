// Forensic and virtual-disk image files, read as the disk they hold: E01/Ex01 (libewf),
// VHD/VHDX (libvhdi), VMDK (libvmdk), QCOW2 (libqcow). The format is told by the file's
// content, never by its name; anything else is read as a raw image.
#pragma once

#include <memory>
#include <string>

#include "volume/file_stamp.h"
#include "volume/volume.h"

namespace fernquill {

enum class ImageFormat { kRaw, kEwf, kVhd, kVhdx, kVmdk, kQcow };

// The format of an image file by its signature. kRaw for a device, a plain image, or a file
// none of the libraries claims.
ImageFormat ImageFormatOf(const std::string& path);

// ImageFormatOf once the file is known to be one: probe(path) run once per stamp, its answer
// remembered, so that a recovery of many files, which opens the volume for each, does not
// probe each time.
ImageFormat RememberedFormat(const FileStamp& stamp, const std::string& path,
                             ImageFormat (*probe)(const std::string& path));

// A short name for what the user sees: "E01", "VHD", "VHDX", "VMDK", "QCOW2"; "" for kRaw.
const char* ImageFormatName(ImageFormat f);

// Opens an image file of a container format read-only as the disk it holds. Null when the
// library refuses it (a missing segment or parent file, a damaged header); *error receives an
// errno-like code (EIO for a refusal by the library, ENOTSUP for a format this build has no
// reader for: on Windows every container format but a fixed-size VHD).
std::unique_ptr<Volume> OpenImageFile(const std::string& path, ImageFormat format, int* error);

}  // namespace fernquill
