/*
 * Carries paths, error codes and file attributes between the program's forms and those of Windows.
 * WidePath builds on Wide to prepare a UTF-8 path for a system call, Narrow leads back to UTF-8,
 * and ErrnoOf folds system error codes into errno values.
 */
#include "volume/platform/win32_text.h"

#include <cerrno>
#include <vector>

#include "util/text.h"

namespace fernquill::platform {

std::wstring Wide(std::string_view utf8) {
  const std::u16string u = Utf8ToUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string Narrow(const wchar_t* utf16, std::size_t n) {
  std::u16string u(utf16, utf16 + n);
  return Utf16ToUtf8(std::span<const char16_t>(u.data(), u.size()));
}

std::wstring WidePath(const std::string& utf8) {
  std::wstring w = Wide(utf8);
  if (w.rfind(L"\\\\.\\", 0) == 0 || w.rfind(L"\\\\?\\", 0) == 0) return w;
  // Long paths only: a short one keeps the form the user gave, which the system resolves.
  constexpr std::size_t kShort = 240;
  if (w.size() < kShort) return w;
  DWORD need = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (need == 0) return w;
  std::wstring full(need, L'\0');
  DWORD got = GetFullPathNameW(w.c_str(), need, full.data(), nullptr);
  // On success got leaves out the terminator and so is below need; otherwise the path goes back
  // unprefixed.
  if (got == 0 || got >= need) return w;
  full.resize(got);
  // substr(2) drops the two leading backslashes: \\server\share\f becomes \\?\UNC\server\share\f.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

int ErrnoOf(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST: return ENODEV;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return EIO;
  }
}

FileStamp StampOf(const std::string& path, const WIN32_FILE_ATTRIBUTE_DATA& a) {
  FileStamp s;
  s.path = path;
  // Widened before the shift, since a DWORD has only 32 bits: high 1 and low 5 give 4294967301.
  s.size = static_cast<std::uint64_t>(a.nFileSizeHigh) << 32 | a.nFileSizeLow;
  s.changed = static_cast<std::int64_t>(static_cast<std::uint64_t>(a.ftLastWriteTime.dwHighDateTime) << 32 |
                                        a.ftLastWriteTime.dwLowDateTime);
  return s;
}

}  // namespace fernquill::platform
