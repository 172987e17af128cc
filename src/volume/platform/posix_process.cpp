/*
 * Answers the program's questions about its arguments, standard streams, folders and path names
 * with plain POSIX and std::filesystem calls. Failures come back as errno values or false, and
 * RemoveEmptyFolder drops them.
 */
#include <filesystem>
#include <system_error>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "volume/platform/platform.h"

namespace fernquill::platform {

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void BinaryStandardStreams() {}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

int MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 ? 0 : errno; }

int EnterOrMakeFolder(const std::string& parent, const std::string& name, std::string* path) {
  const std::string child = ChildPath(parent, name);
  if (::mkdir(child.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  // lstat does not follow links, so a symbolic link to a folder ends in ENOTDIR, and *path stays
  // untouched on every error.
  struct stat st {};
  if (::lstat(child.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  *path = child;
  return 0;
}

void RemoveEmptyFolder(const std::string& path) { ::rmdir(path.c_str()); }

std::string ChildPath(const std::string& parent, const std::string& name) { return parent + "/" + name; }

bool MakeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // The result is this check, not create_directories' own: a folder that was already there counts
  // as success.
  return std::filesystem::is_directory(path, ec);
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string BaseName(const std::string& path) {
  const auto sep = path.find_last_of('/');
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace fernquill::platform
