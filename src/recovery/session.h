// One scanned volume: decides its kind, reads and parses its boot sector, loads it through the
// kind's engine and then serves listings and navigation. The window and the command line both
// work through it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "volume/browser.h"

namespace fernquill {

class VolumeSession {
 public:
  // Decides the kind (volume_list's probe) and parses the boot sector, in that order, so the
  // outcome names the first step that failed: kNoDrive, kUnknownFormat, kReadBoot, kParseBoot.
  ScanError Begin(const std::string& drive);
  // Loads the volume begun above (FAT: the root listing; NTFS: the whole MFT scan). May run on
  // a worker thread; nothing else may touch the session meanwhile.
  ScanError Load(const ScanControl& ctl);

  // Takes an engine that is already loaded (tests, fuzzing, in-memory volumes).
  void Adopt(std::string drive, std::string kind, std::unique_ptr<Browser> browser) {
    drive_ = std::move(drive);
    kind_ = std::move(kind);
    browser_ = std::move(browser);
    loaded_ = browser_ != nullptr;
  }

  const std::string& drive() const { return drive_; }
  // "FAT", "FAT32" or "NTFS" of the last volume whose kind was recognised.
  const std::string& kind() const { return kind_; }
  bool loaded() const { return browser_ != nullptr && loaded_; }

  // Only valid once loaded().
  const Listing& Current() const;
  bool OpenDir(std::size_t i);
  std::string CurrentPath() const;
  Browser* browser() { return browser_.get(); }
  // MFT clusters the last load could not read (see Browser::UnreadableClusters).
  std::uint64_t UnreadableClusters() const { return browser_ ? browser_->UnreadableClusters() : 0; }

  // Opens the directory named by displayed names ("a/b"), starting at the root. Where names
  // repeat, the first match wins, as in a listing. False when a step cannot be taken.
  bool OpenPath(const std::string& path);

 private:
  std::string drive_;
  std::string kind_;
  std::unique_ptr<Browser> browser_;
  bool loaded_ = false;
};

}  // namespace fernquill
