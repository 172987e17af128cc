// Directory views over the NTFS model: the subdirectories and files of one directory, the
// path of record numbers that leads to it, and the look-ups from a shown item to its entry.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/mft_model.h"
#include "volume/browser.h"

namespace fernquill {

class LocalTexts;

class CNtfsView {
 public:
  explicit CNtfsView(const CMftModel* model) : model_(model) {}

  // Lists the root (record 5) and starts a new path there.
  void ShowNtfsRoot();
  // Lists directory nDirNo: the go-up item first unless it is the root, then its
  // subdirectories as tree items and its files as rows, each in model order. The root's own
  // entry, its own child, is left out.
  void ShowNtfsDirectory(std::uint32_t nDirNo);
  // Empties the view (a new scan).
  void Reset();
  // From the next listing on, files in use are left out (directories stay).
  void SetDeletedFilesOnly(bool on) { deletedFilesOnly_ = on; }

  // The first entry shown whose displayed name and deleted state match.
  bool FindMftRecordNo(std::string_view strName, bool bDeleted, std::uint32_t* pnRecNo) const;
  // The first entry shown whose displayed name, deleted state and creation-time text match.
  bool FindMftViewEntry(std::string_view strName, bool bDeleted, std::string_view strCreated,
                        const _tagMFTDir** pEntry) const;

  const Listing& Current() const { return listing_; }

  // Record numbers from the root to the directory shown; the back names the directory shown.
  std::deque<std::uint32_t> m_dqNtfsPath;
  // Model indices of the entries shown, in model order, directories and files mixed.
  std::vector<std::uint32_t> m_arrMftView;

 private:
  std::string DisplayName(const _tagMFTDir& e) const;
  ListedEntry MakeEntry(std::uint32_t index, LocalTexts& texts) const;

  const CMftModel* model_;
  Listing listing_;
  bool deletedFilesOnly_ = false;
};

// Time texts of FILETIMEs in local time, as FileTimeToLocalText makes them (empty for
// kNoFileTime and times it cannot convert), at a fraction of its cost for many times at once.
std::vector<std::string> LocalTimeTexts(std::span<const std::uint64_t> filetimes);

// A file's name as rows show it: white space trimmed at both ends.
std::string TrimName(std::string_view name);

}  // namespace fernquill
