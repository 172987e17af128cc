// UTF-8 inside, UTF-16 at every Win32 call: the conversions, the errno values of Win32
// errors and the stamps of files, shared by the win32_*.cpp files of this folder.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

#include "volume/file_stamp.h"

namespace fernquill::platform {

std::wstring Wide(std::string_view utf8);
std::string Narrow(const wchar_t* utf16, std::size_t n);
inline std::string Narrow(const std::wstring& s) { return Narrow(s.data(), s.size()); }
// A path for CreateFileW and friends: device paths ("\\.\E:") as they are; others made
// absolute and, when long, given the "\\?\" prefix that lifts MAX_PATH (which also turns off
// the system's tidying of "." and "/", so the path is tidied first).
std::wstring WidePath(const std::string& utf8);
// The errno value closest to a Win32 error code.
int ErrnoOf(DWORD win32_error);
// The stamp of the file at path from what GetFileAttributesExW said of it: name, size, last write.
FileStamp StampOf(const std::string& path, const WIN32_FILE_ATTRIBUTE_DATA& a);

}  // namespace fernquill::platform
