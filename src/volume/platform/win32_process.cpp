#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "volume/platform/platform.h"
#include "volume/platform/win32_text.h"

namespace fernquill::platform {

std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(Narrow(wargv[i], std::wcslen(wargv[i])));
  LocalFree(wargv);
  return out;
}

namespace {
UINT g_console_code_page = 0;
}  // namespace

void BinaryStandardStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // The bytes written are UTF-8 whether they go to a file, a pipe or the console. The console's
  // code page belongs to the console, not to this process: the one it had is put back at exit,
  // or the command prompt that started us would go on showing its own output as UTF-8.
  const UINT before = GetConsoleOutputCP();
  if (before != 0 && before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    g_console_code_page = before;
    std::atexit([] { SetConsoleOutputCP(g_console_code_page); });
  }
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

int MakeFolder(const std::string& path) {
  if (CreateDirectoryW(WidePath(path).c_str(), nullptr)) return 0;
  return ErrnoOf(GetLastError());
}

int EnterOrMakeFolder(const std::string& parent, const std::string& name, std::string* path) {
  const std::string child = ChildPath(parent, name);
  if (!CreateDirectoryW(WidePath(child).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return ErrnoOf(GetLastError());
  // A junction or a symbolic link to a folder is a reparse point: never entered.
  const DWORD attrs = GetFileAttributesW(WidePath(child).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return ErrnoOf(GetLastError());
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ENOTDIR;
  *path = child;
  return 0;
}

void RemoveEmptyFolder(const std::string& path) { RemoveDirectoryW(WidePath(path).c_str()); }

std::string ChildPath(const std::string& parent, const std::string& name) { return JoinPath(parent, name); }

bool MakeFolders(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  const DWORD attrs = GetFileAttributesW(WidePath(p).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const auto sep = p.find_last_of("\\/");
  // The parent first, unless it is a drive root ("C:") or there is none.
  if (sep != std::string::npos && sep > 0 && !(sep == 2 && p[1] == ':')) {
    if (!MakeFolders(p.substr(0, sep))) return false;
  }
  const int err = MakeFolder(p);
  return err == 0 || err == EEXIST;
}

bool PathExists(const std::string& path) {
  return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string BaseName(const std::string& path) {
  const auto sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace fernquill::platform
