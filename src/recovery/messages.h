// Every text the user can read about a failure lives here, so the window and the command line
// say the same thing.
#pragma once

#include <string>

#include "volume/browser.h"

namespace fernquill {

// The message for a scan outcome; "%c" is filled with the drive (the whole device or image
// path here, where Windows puts the drive letter). Empty for kOk and kStopped.
std::string ScanMessage(ScanError e, const std::string& drive);

// Captions of the message boxes.
inline constexpr const char* kCaptionError = "错误提示";
inline constexpr const char* kCaptionNotice = "提示";

}  // namespace fernquill
