// Recovery of chosen files into a folder the user picked. Every output path stays inside that
// folder, nothing that exists is replaced, and every file's outcome is reported.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "volume/platform/platform.h"

namespace fernquill {

enum class FileResult { kOk, kPartial, kFailed };

// What an unfinished file's name ends with.
inline constexpr const char* kPartSuffix = ".part";

struct FileReport {
  std::string name;      // the file's name as shown
  std::string out_path;  // where it was written ("….part" when unfinished); empty when nothing was created
  FileResult result = FileResult::kFailed;
  CopyStatus status = CopyStatus::kOk;
  std::uint64_t written = 0;
  int error = 0;  // with kWriteError: the system's errno for the refused write (ENOSPC: full)
  // What the volume said of the file's clusters before the copy: kPartial or kOverwritten
  // means the bytes written may belong to another file.
  Recoverability recoverability = Recoverability::kNone;
  // Damage the scan met on the way to the file (a broken chain, a damaged directory): its
  // bytes may be wrong even when the copy went through.
  EntryDamage damage = EntryDamage::kNone;
};

struct RecoverSummary {
  std::size_t ok = 0, partial = 0, failed = 0;
  bool cancelled = false;
  std::vector<FileReport> files;
  // The folder refused a new file (EACCES, EPERM, EROFS, ENOENT, ENOTDIR): every further file
  // would meet the same, so nothing more was tried and no file is reported for it. 0 otherwise.
  int dest_error = 0;
  std::string dest;  // the folder, when dest_error is set
  // The volume stopped answering after a failed read (a device pulled out): the files after
  // that one were not read, and are reported failed without a file made for them.
  bool volume_gone = false;
};

struct RecoverControl {
  const std::atomic<bool>* cancel = nullptr;  // checked before each file and inside each copy
  // Called before each file with its name as shown.
  std::function<void(const std::string& name)> on_file;
  // Bytes done and total of the file being copied.
  ProgressFn progress;
  bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
};

// A name from the disk made safe as one path component on this system: separators, NUL and
// control characters replaced, "", "." and ".." renamed, what the system's folders refuse
// replaced (Windows: platform::WindowsSafeName), and shortened to 255 bytes keeping the
// extension and whole UTF-8 characters.
std::string SafeFileName(const std::string& name);

// The name a recovered entry is written under, before SafeFileName: its name, blanks trimmed;
// an NTFS stream row ("file:stream") becomes "file[stream]", which never names the file itself
// and holds no character FAT, NTFS or Linux folders refuse (those of the stream's name become
// '_').
std::string RecoveredFileName(const Entry& file);

// The k-th name tried for a file whose safe name (SafeFileName) is taken: "name (k).ext"
// (a folder: "name (k)"), shortened as SafeFileName shortens; the name itself for k = 0.
std::string NumberedName(const std::string& safe, int k, bool folder = false);

// Creates dir/name exclusively; when the name is taken, tries "name (1).ext", "name (2).ext", ...
// Returns the file open for writing and its path, or null with *error (when given) the errno
// value of the refusal.
std::unique_ptr<platform::OutputFile> CreateUniqueFile(const std::string& dir, const std::string& name,
                                                       std::string* out_path, int* error = nullptr);

// 0 when this process may make new files in dir; otherwise the errno that making one would
// meet (EACCES, EPERM, EROFS, ENOENT, ENOTDIR, ...). Asks the kernel, so root, ACLs and
// read-only mounts are judged as they would be on creation.
int DestinationError(const std::string& dir);

// Copies the given files of the engine's volume into dest. A cancel leaves the files written
// so far; the one in progress, like every file that did not finish, is reported partial and
// kept as "name.part". A folder that takes
// no files ends the job before the first file (or at the first refusal, should it change
// meanwhile) with dest_error set; a volume that stops answering ends the reading, and the
// rest are reported failed.
RecoverSummary RecoverFiles(const Engine& engine, const std::vector<Entry>& files,
                            const std::string& dest, const RecoverControl& ctl);

// Same, for one file into an explicit folder; used by recursive recovery. Adds to summary.
// Does nothing once summary->dest_error is set; reports the file failed without reading once
// summary->volume_gone is set.
void RecoverOne(const Engine& engine, const Entry& file, const std::string& dest,
                const RecoverControl& ctl, RecoverSummary* summary);

// A file and the folder below the destination it goes into: folder names as listed, joined by
// '/' ("" for the destination itself).
struct PlacedFile {
  Entry entry;
  std::string folder;
};

// The folder rel below dest, made where missing: each name made safe by SafeFileName, and none
// entered through a symbolic link, so the result lies inside dest whatever the names on the
// disk. A name taken by something that is no folder gets "name (1)", "name (2)", ... instead.
// Returns the folder's path, or "" with errno set.
std::string MakeFolderInside(const std::string& dest, const std::string& rel);

// As RecoverFiles, each file into its own folder below dest (made as MakeFolderInside makes it;
// files of one folder next to each other, so that it is made once). A folder that cannot be
// made fails its files, and the others go on.
RecoverSummary RecoverIntoFolders(const Engine& engine, const std::vector<PlacedFile>& files,
                                  const std::string& dest, const RecoverControl& ctl);

// True when writing into dir may overwrite the volume being read (dir lies on that device).
bool DestinationOnVolume(const std::string& dir, const std::string& drive);

}  // namespace fernquill
