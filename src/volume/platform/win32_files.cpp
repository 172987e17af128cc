// Files recovery makes, on Windows: CreateFileW with CREATE_NEW, SetFileTime, MoveFileExW
// without replacing; and whether a folder lies on the drive being read, by volume GUID.
#include <cerrno>
#include <cwchar>

#include <windows.h>

#include "volume/platform/platform.h"
#include "volume/platform/win32_text.h"

namespace fernquill::platform {
namespace {

class HandleFile : public OutputFile {
 public:
  explicit HandleFile(HANDLE h) : h_(h) {}
  ~HandleFile() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HandleFile(const HandleFile&) = delete;
  HandleFile& operator=(const HandleFile&) = delete;
  bool Write(std::span<const std::byte> data) override {
    const std::byte* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, std::size_t{1} << 30));
      DWORD n = 0;
      if (!WriteFile(h_, p, chunk, &n, nullptr)) {
        error_ = ErrnoOf(GetLastError());
        return false;
      }
      if (n == 0) {
        error_ = ENOSPC;
        return false;
      }
      p += n;
      left -= n;
    }
    return true;
  }
  int error() const override { return error_; }
  int Close() override {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h != INVALID_HANDLE_VALUE && !CloseHandle(h) ? ErrnoOf(GetLastError()) : 0;
  }

 private:
  HANDLE h_;
  int error_ = 0;
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "\\.\E:" → 'E'; 0 for anything else (an image file).
wchar_t DriveLetterOf(const std::string& drive) {
  if (drive.size() == 6 && (drive.rfind("\\\\.\\", 0) == 0 || drive.rfind("\\\\?\\", 0) == 0) && drive[5] == ':') {
    const char c = drive[4];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return static_cast<wchar_t>(c & ~0x20);
  }
  return 0;
}

// The volume GUID path ("\\?\Volume{...}\") of the volume mounted at root ("E:\" or a folder).
std::wstring VolumeGuidOf(const std::wstring& mount_point) {
  wchar_t guid[64] = {};
  if (!GetVolumeNameForVolumeMountPointW(mount_point.c_str(), guid, 64)) return {};
  return guid;
}

}  // namespace

std::unique_ptr<OutputFile> CreateNewFile(const std::string& dir, const std::string& name, int* error) {
  const std::wstring path = WidePath(JoinPath(dir, name));
  // CREATE_NEW fails on anything that exists, a link included: nothing is replaced or followed.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = ErrnoOf(GetLastError());
    // A folder that is not there says "path not found" for the file: the folder's own error.
    if (*error == ENOENT || *error == EACCES) {
      const DWORD attrs = GetFileAttributesW(WidePath(dir).c_str());
      if (attrs == INVALID_FILE_ATTRIBUTES) *error = ENOENT;
      else if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) *error = ENOTDIR;
    }
    return nullptr;
  }
  *error = 0;
  return std::make_unique<HandleFile>(h);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return (dir.empty() || IsSeparator(dir.back()) ? dir : dir + "\\") + name;
}

std::uint64_t FreeBytes(const std::string& dir) {
  ULARGE_INTEGER avail{};
  if (GetDiskFreeSpaceExW(WidePath(dir).c_str(), &avail, nullptr, nullptr) == FALSE) return UINT64_MAX;
  return avail.QuadPart;
}

int FolderWriteError(const std::string& dir) {
  const DWORD attrs = GetFileAttributesW(WidePath(dir).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return ErrnoOf(GetLastError());
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
  // Access rules (ACLs, a write-protected medium) are only known by trying: a file that the
  // system deletes as its handle closes, under a name no recovered file can have.
  for (unsigned n = 0; n < 100; ++n) {
    const std::string probe = JoinPath(dir, ".fernquill-probe-" + std::to_string(GetCurrentProcessId()) + "-" +
                                                std::to_string(n));
    HANDLE h = CreateFileW(WidePath(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return 0;
    }
    const DWORD e = GetLastError();
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return ErrnoOf(e);
  }
  return EEXIST;
}

void SetModifiedTime(const std::string& path, std::int64_t unix_seconds) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  constexpr std::int64_t kEpochDelta = 11644473600LL;  // 1601-01-01 to 1970-01-01, seconds
  const std::int64_t ticks = (unix_seconds + kEpochDelta) * 10000000LL;
  if (ticks >= 0) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks));
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    SetFileTime(h, nullptr, nullptr, &ft);
  }
  CloseHandle(h);
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing target.
  if (MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), 0)) return 0;
  return ErrnoOf(GetLastError());
}

void RemoveFile(const std::string& path) { DeleteFileW(WidePath(path).c_str()); }

bool FolderOnVolume(const std::string& dir, const std::string& drive) {
  const wchar_t letter = DriveLetterOf(drive);
  if (letter == 0) return false;  // an image file: new files never land in its blocks
  const std::wstring drive_root = std::wstring(1, letter) + L":\\";
  const std::wstring w = WidePath(dir);
  wchar_t mount[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(w.c_str(), mount, MAX_PATH + 1)) return false;
  const std::wstring a = VolumeGuidOf(mount), b = VolumeGuidOf(drive_root);
  if (!a.empty() && !b.empty()) return a == b;
  // No GUIDs (a substituted or network drive): the same drive letter.
  return (mount[0] & ~0x20) == letter && mount[1] == L':';
}

std::string SystemSafeName(std::string name) { return WindowsSafeName(std::move(name)); }

}  // namespace fernquill::platform
