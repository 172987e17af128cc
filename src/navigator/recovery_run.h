// One recovery of ticked files into the folder the user chose, as every window runs it: the
// copies through recovery/, the notice for each file, and what the user is told at the end.
// A window runs it on a worker and shows the texts; nothing here knows a window.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "recovery/recover.h"

namespace fernquill {

struct RecoveryEvents {
  const std::atomic<bool>* cancel = nullptr;
  // The notice as a file starts ("正在恢复文件<name>:"), on the working thread.
  std::function<void(const std::string& notice)> on_file;
  // Bytes done and total of the file being copied, on the working thread.
  ProgressFn progress;
};

struct RecoveryReport {
  RecoverSummary summary;
  // Cancelled by the user: no completion notice, but the files left unfinished are named.
  bool cancelled = false;
  // The completion notice; after a cancel, the unfinished files ("" when there are none).
  std::string message;
  // Under the completion notice: where the files went, those saved under another name.
  std::string details;
  bool warning = false;  // a file failed or came back in part: the notice shows a warning
};

// Copies files and says how it went: files all of one folder straight into dest, files of
// several folders each into its folder below dest.
RecoveryReport RunRecovery(const Engine& engine, const std::vector<PlacedFile>& files, const std::string& dest,
                           const RecoveryEvents& events);

}  // namespace fernquill
