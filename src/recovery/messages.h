// Every text the user can read about a failure lives here, so the window and the command line
// say the same thing.
#pragma once

#include <cstdint>
#include <string>

#include "volume/browser.h"

namespace fernquill {

// The message for a scan outcome; "%c" is filled with the drive (the whole device or image
// path here, where Windows puts the drive letter). Empty for kOk and kStopped.
std::string ScanMessage(ScanError e, const std::string& drive);

// Shown after a scan that passed over MFT clusters it could not read (a failing or removed
// device, an image cut short): "有N个MFT簇无法读取，文件列表可能不完整。". Empty for 0.
std::string UnreadableMessage(std::uint64_t clusters);

// A folder in which no file could be made, by the errno met: no write permission
// (EACCES, EPERM), a read-only file system (EROFS), a folder that is gone (ENOENT, ENOTDIR).
std::string DestinationMessage(int err, const std::string& dir);

// The line a recovery adds when the volume stopped answering part way.
inline constexpr const char* kVolumeGoneText = "无法再读取该卷（设备可能已被移除），其余文件未恢复。";

// Captions of the message boxes.
inline constexpr const char* kCaptionError = "错误提示";
inline constexpr const char* kCaptionNotice = "提示";

}  // namespace fernquill
