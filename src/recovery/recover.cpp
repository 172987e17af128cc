#include "recovery/recover.h"

#include "util/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <vector>

#include "volume/platform/platform.h"

namespace fernquill {
namespace {

constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX on the file systems Linux writes to

// Length of the longest prefix of s no longer than max bytes that ends on a character boundary.
std::size_t Utf8Prefix(const std::string& s, std::size_t max) {
  if (s.size() <= max) return s.size();
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Splits "name.ext" into "name" and ".ext"; a leading dot or a long tail is no extension.
void SplitExtension(const std::string& name, std::string* stem, std::string* ext) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > 32) {
    *stem = name;
    ext->clear();
    return;
  }
  *stem = name.substr(0, dot);
  *ext = name.substr(dot);
}

std::string FitName(const std::string& stem, const std::string& suffix) {
  if (stem.size() + suffix.size() <= kMaxNameBytes) return stem + suffix;
  std::size_t room = suffix.size() < kMaxNameBytes ? kMaxNameBytes - suffix.size() : 0;
  return stem.substr(0, Utf8Prefix(stem, room)) + suffix.substr(0, Utf8Prefix(suffix, kMaxNameBytes));
}

// The engine writes into the file recovery made.
class FileSink : public ByteSink {
 public:
  explicit FileSink(platform::OutputFile& file) : file_(file) {}
  bool Write(std::span<const std::byte> data) override { return file_.Write(data); }

 private:
  platform::OutputFile& file_;
};

// Errors of creating a file that say the folder itself takes no files.
bool FolderRefuses(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ENOENT || err == ENOTDIR;
}

// Moves an unfinished file aside to "<path>.part" (or "<path> (n).part" when that is taken),
// never replacing anything. Returns the new path; the old one when it could not be moved.
std::string MoveAside(const std::string& path) {
  for (int n = 0; n < 1000; ++n) {
    const std::string to = path + (n == 0 ? std::string() : " (" + std::to_string(n) + ")") + kPartSuffix;
    const int err = platform::RenameNoReplace(path, to);
    if (err == 0) return to;
    if (err != EEXIST) return path;
  }
  return path;
}

}  // namespace

std::string RecoveredFileName(const Entry& file) {
  const std::string suffix = ":" + file.stream;
  if (file.stream.empty() || file.name.size() <= suffix.size() ||
      file.name.compare(file.name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return TrimBlank(file.name);
  std::string out = TrimBlank(std::string_view(file.name).substr(0, file.name.size() - suffix.size()));
  out += '[';
  for (char c : file.stream) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool refused = u < 0x20 || u == 0x7F || std::strchr("<>:\"/\\|?*", c) != nullptr;
    out.push_back(refused ? '_' : c);
  }
  out += ']';
  return out;
}

std::string SafeFileName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    out.push_back((u < 0x20 || u == 0x7F || c == '/' || c == '\\') ? '_' : c);
  }
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  out = platform::SystemSafeName(std::move(out));
  if (out.size() > kMaxNameBytes) {
    std::string stem, ext;
    SplitExtension(out, &stem, &ext);
    out = FitName(stem, ext);
  }
  return out;
}

std::string NumberedName(const std::string& safe, int k, bool folder) {
  if (k == 0) return safe;
  if (folder) return FitName(safe, " (" + std::to_string(k) + ")");
  std::string stem, ext;
  SplitExtension(safe, &stem, &ext);
  return FitName(stem, " (" + std::to_string(k) + ")" + ext);
}

std::unique_ptr<platform::OutputFile> CreateUniqueFile(const std::string& dir, const std::string& name,
                                                       std::string* out_path, int* error) {
  const std::string safe = SafeFileName(name);
  int err = 0;
  for (int k = 0; k < 10000; ++k) {
    std::string candidate = NumberedName(safe, k);
    auto file = platform::CreateNewFile(dir, candidate, &err);
    if (file) {
      if (out_path) *out_path = platform::JoinPath(dir, candidate);
      if (error) *error = 0;
      return file;
    }
    if (err != EEXIST) break;
  }
  if (error) *error = err;
  return nullptr;
}

int DestinationError(const std::string& dir) { return platform::FolderWriteError(dir); }

void RecoverOne(const Engine& engine, const Entry& file, const std::string& dest,
                const RecoverControl& ctl, RecoverSummary* summary) {
  if (summary->dest_error != 0) return;
  FileReport rep;
  rep.name = RecoveredFileName(file);
  rep.recoverability = file.recoverability;
  rep.damage = file.damage;
  if (summary->volume_gone) {
    rep.status = CopyStatus::kReadError;
    rep.result = FileResult::kFailed;
    ++summary->failed;
    summary->files.push_back(std::move(rep));
    return;
  }
  if (ctl.on_file) ctl.on_file(rep.name);
  int create_error = 0;
  auto out_file = CreateUniqueFile(dest, rep.name, &rep.out_path, &create_error);
  if (!out_file && FolderRefuses(create_error)) {
    summary->dest_error = create_error;
    summary->dest = dest;
    return;
  }
  if (!out_file) {
    rep.status = CopyStatus::kWriteError;
    rep.error = create_error;
    rep.result = FileResult::kFailed;
    rep.out_path.clear();
    ++summary->failed;
    summary->files.push_back(std::move(rep));
    return;
  }
  FileSink sink(*out_file);
  CopyControl cc;
  cc.cancel = ctl.cancel;
  cc.progress = ctl.progress;
  CopyOutcome out = engine.Copy(file, sink, cc);
  if (out.status == CopyStatus::kWriteError) rep.error = out_file->error();
  if (const int closed = out_file->Close(); closed != 0 && out.status == CopyStatus::kOk) {
    out.status = CopyStatus::kWriteError;
    rep.error = closed;
  }
  out_file.reset();
  rep.status = out.status;
  rep.written = out.written;
  if (out.status == CopyStatus::kOk) {
    rep.result = FileResult::kOk;
    std::int64_t mtime = 0;
    if (EntryModifiedUnix(file, &mtime)) platform::SetModifiedTime(rep.out_path, mtime);
    ++summary->ok;
  } else if (out.written > 0) {
    // Kept, since part of a file beats none, but never under the file's own name: a name
    // that looks whole would pass for the file.
    rep.result = FileResult::kPartial;
    rep.out_path = MoveAside(rep.out_path);
    ++summary->partial;
  } else {
    rep.result = FileResult::kFailed;
    platform::RemoveFile(rep.out_path);  // an empty file we created ourselves
    rep.out_path.clear();
    ++summary->failed;
  }
  if (out.status == CopyStatus::kCancelled) summary->cancelled = true;
  // One unreadable spot is no reason to give up; a device that is gone is.
  if (out.status == CopyStatus::kReadError && !engine.StillReadable()) summary->volume_gone = true;
  summary->files.push_back(std::move(rep));
}

RecoverSummary RecoverFiles(const Engine& engine, const std::vector<Entry>& files,
                            const std::string& dest, const RecoverControl& ctl) {
  RecoverSummary s;
  const bool any = std::any_of(files.begin(), files.end(), [](const Entry& f) { return !f.directory; });
  if (any) {
    s.dest_error = DestinationError(dest);
    if (s.dest_error != 0) {
      s.dest = dest;
      return s;
    }
  }
  for (const auto& file : files) {
    if (ctl.cancelled()) {
      s.cancelled = true;
      break;
    }
    if (file.directory) continue;
    RecoverOne(engine, file, dest, ctl, &s);
    if (s.cancelled || s.dest_error != 0) break;
  }
  return s;
}

std::string MakeFolderInside(const std::string& dest, const std::string& rel) {
  std::string path = dest;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!platform::PathExists(path)) {
    errno = ENOENT;
    return {};
  }
  for (std::size_t pos = 0; pos < rel.size();) {
    std::size_t slash = rel.find('/', pos);
    if (slash == std::string::npos) slash = rel.size();
    const std::string part = rel.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty()) continue;
    const std::string safe = SafeFileName(part);
    std::string next;
    int err = ENOTDIR;
    // A file or a link named like the folder is passed over for "name (1)", never followed.
    for (int k = 0; k < 10000 && err == ENOTDIR; ++k)
      err = platform::EnterOrMakeFolder(path, NumberedName(safe, k, true), &next);
    if (err != 0) {
      errno = err;
      return {};
    }
    path = next;
  }
  return path;
}

RecoverSummary RecoverIntoFolders(const Engine& engine, const std::vector<PlacedFile>& files,
                                  const std::string& dest, const RecoverControl& ctl) {
  RecoverSummary s;
  const bool any = std::any_of(files.begin(), files.end(), [](const PlacedFile& f) { return !f.entry.directory; });
  if (!any) return s;
  s.dest_error = DestinationError(dest);
  if (s.dest_error != 0) {
    s.dest = dest;
    return s;
  }
  std::string made_for, made;  // files come grouped by folder: one folder made per group
  bool made_ok = false;
  for (const PlacedFile& f : files) {
    if (ctl.cancelled()) {
      s.cancelled = true;
      break;
    }
    if (f.entry.directory) continue;
    if (made_for != f.folder || made.empty()) {
      made_for = f.folder;
      made = f.folder.empty() ? dest : MakeFolderInside(dest, f.folder);
      made_ok = !made.empty();
    }
    if (!made_ok) {
      FileReport rep;
      rep.name = RecoveredFileName(f.entry);
      rep.recoverability = f.entry.recoverability;
      rep.damage = f.entry.damage;
      rep.status = CopyStatus::kWriteError;
      ++s.failed;
      s.files.push_back(std::move(rep));
      continue;
    }
    RecoverOne(engine, f.entry, made, ctl, &s);
    if (s.cancelled || s.dest_error != 0) break;
  }
  return s;
}

bool DestinationOnVolume(const std::string& dir, const std::string& drive) {
  return platform::FolderOnVolume(dir, drive);
}

}  // namespace fernquill
