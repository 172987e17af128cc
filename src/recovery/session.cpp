#include "recovery/session.h"

#include <array>

#include "volume/volume.h"
#include "volume/volume_list.h"

namespace fernquill {

ScanError VolumeSession::Begin(const std::string& drive) {
  if (drive.empty()) return ScanError::kNoDrive;
  drive_ = drive;
  browser_.reset();
  loaded_ = false;
  // A volume we may not open cannot be probed either; say that its boot sector cannot be read
  // rather than that its format is unknown.
  if (!OpenVolume(drive)) return ScanError::kReadBoot;
  const std::string kind = ProbeFsKind(drive);
  if (kind.empty()) return ScanError::kUnknownFormat;
  kind_ = kind;
  std::array<std::byte, 512> boot {};
  if (!ReadBootSector(drive, boot.data(), static_cast<int>(boot.size()))) return ScanError::kReadBoot;
  auto browser = kind == kKindNtfs ? MakeNtfsBrowser(drive) : MakeFatBrowser(drive, kind);
  if (!browser || !browser->ParseBoot(boot)) return ScanError::kParseBoot;
  browser_ = std::move(browser);
  return ScanError::kOk;
}

ScanError VolumeSession::Load(const ScanControl& ctl) {
  if (!browser_) return ScanError::kNoDrive;
  ScanError e = browser_->Load(ctl);
  loaded_ = (e == ScanError::kOk || e == ScanError::kStopped);
  return e;
}

const Listing& VolumeSession::Current() const {
  static const Listing kEmpty;
  return browser_ ? browser_->Current() : kEmpty;
}

bool VolumeSession::OpenDir(std::size_t i) { return browser_ && browser_->OpenDir(i); }

std::string VolumeSession::CurrentPath() const { return browser_ ? browser_->CurrentPath() : std::string(); }

bool VolumeSession::OpenPath(const std::string& path) {
  if (!browser_) return false;
  // Back to the root first: the go-up item is always first when there is one.
  for (int guard = 0; guard < 100000 && !browser_->CurrentPath().empty(); ++guard) {
    const Listing& cur = browser_->Current();
    if (cur.dirs.empty() || !cur.dirs.front().go_up || !browser_->OpenDir(0)) return false;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    start = slash == std::string::npos ? path.size() + 1 : slash + 1;
    if (part.empty()) continue;
    const Listing& cur = browser_->Current();
    std::size_t found = cur.dirs.size();
    for (std::size_t i = 0; i < cur.dirs.size(); ++i) {
      if (!cur.dirs[i].go_up && cur.dirs[i].name == part) {
        found = i;
        break;
      }
    }
    if (found == cur.dirs.size() || !browser_->OpenDir(found)) return false;
  }
  return true;
}

}  // namespace fernquill
