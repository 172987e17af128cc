// Shared by the win32_*.cpp files of this folder: the plain reading of a path.
#pragma once

#include <memory>
#include <string>

#include "volume/volume.h"

namespace fernquill::platform {

// The device, drive or file at path read byte for byte, whatever it holds (OpenPathVolume
// reads container images as the disk inside).
std::unique_ptr<Volume> OpenRawPathVolume(const std::string& path, int* error);

}  // namespace fernquill::platform
