// What differs between operating systems, behind one small interface: opening a volume and
// reading it, large memory blocks, the files recovery makes, and the process's arguments and
// standard streams. posix_*.cpp and win32_*.cpp implement it and the build picks one side;
// files without a prefix are the same everywhere. Every text here is UTF-8; the Windows side
// converts to UTF-16 at each system call. Errors are errno values on both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "volume/volume.h"

namespace fernquill::platform {

// ---- volumes ----

// A device, a drive ("\\.\E:" on Windows) or an image file, opened read-only, whole. An image
// file of a container format is the disk it holds where such images are supported. Null on
// failure with *error (when given) an errno value.
std::unique_ptr<Volume> OpenPathVolume(const std::string& path, int* error);

// Positioned reads for handles that take only whole sectors at sector-aligned offsets into
// sector-aligned memory (volume handles on Windows). `raw` reads at an aligned offset into an
// aligned buffer of whole sectors: the count read, 0 at the end, -1 on error. Reads that are
// not aligned go through a bounce buffer of at most `bounce_limit` bytes (rounded up to whole
// sectors), so one call may deliver fewer bytes than asked. `size` (0: unknown) ends the volume.
using RawRead = std::function<std::int64_t(std::uint64_t offset, std::span<std::byte> buf)>;
std::int64_t ReadAligned(const RawRead& raw, std::uint32_t sector, std::uint64_t size,
                         std::uint64_t offset, std::span<std::byte> buf,
                         std::size_t bounce_limit = std::size_t{1} << 20);

// ---- memory ----

// Blocks for the large tables of a volume's model; throws std::bad_alloc when there is no room.
// Freed with FreePoolBlock only.
void* AllocatePoolBlock(std::size_t bytes);
void FreePoolBlock(void* p) noexcept;

// ---- files recovery makes ----

class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Writes all of data; false when the system refused, error() then says why.
  virtual bool Write(std::span<const std::byte> data) = 0;
  virtual int error() const = 0;
  // 0, or the error a delayed write met.
  virtual int Close() = 0;
};

// Creates the new file dir/name for writing, never replacing or following anything that
// exists: null with *error EEXIST when the name is taken, another errno value when the folder
// refuses (EACCES, EROFS, ENOENT, ENOTDIR, ...).
std::unique_ptr<OutputFile> CreateNewFile(const std::string& dir, const std::string& name, int* error);
// The path of name inside dir, as this system writes it.
std::string JoinPath(const std::string& dir, const std::string& name);
// 0 when this process may make new files in dir; otherwise the errno value making one meets.
int FolderWriteError(const std::string& dir);
// Bytes this process may still write into the file system that holds dir; UINT64_MAX when the
// system cannot tell.
std::uint64_t FreeBytes(const std::string& dir);
// Sets the file's modification time (Unix seconds); nothing else of it changes.
void SetModifiedTime(const std::string& path, std::int64_t unix_seconds);
// Renames from to to unless to exists: 0, EEXIST when taken, another errno value otherwise.
int RenameNoReplace(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);
// True when dir lies on the volume or disk `drive` names (files made there may land in the
// blocks being read). An image file is never the volume of a folder.
bool FolderOnVolume(const std::string& dir, const std::string& drive);
// A name made safe as one path component: what this system's folders refuse replaced. POSIX:
// nothing more than the caller did; Windows: WindowsSafeName.
std::string SystemSafeName(std::string name);
// The Windows rules, the same on every system: <>:"|?* become '_', trailing dots and spaces
// become '_', and device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with any
// extension, any case) get a leading '_'.
std::string WindowsSafeName(std::string name);

// ---- the process ----

// The command line as UTF-8 (Windows: from the UTF-16 command line, not the ANSI one).
std::vector<std::string> Arguments(int argc, char** argv);
// Standard output and error as UTF-8 bytes: no newline translation, and a console shows them
// as UTF-8 (Windows: the console's output code page is UTF-8 while the program runs).
void BinaryStandardStreams();
bool StderrIsTerminal();
// Makes one new folder: 0, EEXIST when the name is taken, another errno value otherwise.
int MakeFolder(const std::string& path);
// Removes the folder when it is empty; leaves it otherwise.
void RemoveEmptyFolder(const std::string& path);
// The last component of a path: what follows its last separator ('/', and on Windows '\\' too).
std::string BaseName(const std::string& path);
// parent, a separator, name: the path of a folder's child as the walk of a tree builds it.
std::string ChildPath(const std::string& parent, const std::string& name);
// Folder `name` inside folder `parent`, made when absent: 0 with *path its path; ENOTDIR when
// the name is taken by a file or a link (a link is never followed out of parent); another
// errno value when the folder cannot be made.
int EnterOrMakeFolder(const std::string& parent, const std::string& name, std::string* path);
// Makes the folder and its parents, as `mkdir -p`; true when it exists afterwards.
bool MakeFolders(const std::string& path);
bool PathExists(const std::string& path);

}  // namespace fernquill::platform
