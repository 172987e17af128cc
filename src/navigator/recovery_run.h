// One recovery of ticked files into the folder the user chose, as every window runs it: the
// copies through recovery/, the notice for each file, and what the user is told at the end.
// A window runs it on a worker and shows the texts; nothing here knows a window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recovery/recover.h"

namespace fernquill {

// Files finished of the files handed over, bytes copied of their sizes.
struct RecoveryCounts {
  std::size_t files_done = 0, files_total = 0;
  std::uint64_t bytes_done = 0, bytes_total = 0;
};

struct RecoveryEvents {
  const std::atomic<bool>* cancel = nullptr;
  // The notice as a file starts ("正在恢复文件<name>:"), on the working thread.
  std::function<void(const std::string& notice)> on_file;
  // Bytes done and total of the file being copied, on the working thread.
  ProgressFn progress;
  // The whole run so far, on the working thread as each file starts and after each progress
  // step: the notice with the counts (RecoveringFileText + RecoveryCountText) and the counts.
  std::function<void(const std::string& notice, const RecoveryCounts& counts)> counts;
};

struct RecoveryReport {
  RecoverSummary summary;
  // Cancelled by the user: no completion notice, but the files left unfinished are named.
  bool cancelled = false;
  // The completion notice; after a cancel, the unfinished files ("" when there are none).
  std::string message;
  // After a cancel, for a status line: the files recovered of those handed over, then the
  // unfinished ones (CancelledStatus).
  std::string cancelled_status;
  // Under the completion notice: where the files went, those saved under another name.
  std::string details;
  bool warning = false;  // a file failed or came back in part: the notice shows a warning
};

// Copies files and says how it went: files all of one folder straight into dest, files of
// several folders each into its folder below dest.
RecoveryReport RunRecovery(const Engine& engine, const std::vector<PlacedFile>& files, const std::string& dest,
                           const RecoveryEvents& events);

}  // namespace fernquill
