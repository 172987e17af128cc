// What the file-list page needs of the main window while it recovers files: the volume, the
// shared progress bar and notice label, and the blocking notice box.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

namespace fernquill {

class Navigator;

class RecoveryHost {
 public:
  virtual ~RecoveryHost() = default;
  // The loaded volume, or null. The page reads it on the UI thread; the job's worker uses it
  // while the host holds navigation and scans off (SetRecoveryRunning).
  virtual Navigator* Session() = 0;
  // A scan is under way: no recovery may start.
  virtual bool ScanRunning() const = 0;
  // Start-scan, navigation, progress bar and notice label for a job that starts or ends.
  virtual void SetRecoveryRunning(bool running) = 0;
  virtual void ShowProgress(bool shown) = 0;
  virtual void SetNoticeText(const QString& text) = 0;
  // Text in the status line with no progress bar, until the next job or scan.
  virtual void ShowStatus(const QString& text) = 0;
  virtual void SetProgress(std::uint64_t done, std::uint64_t total) = 0;
  // Shows text (UTF-8) in a "提示" box and returns once it is closed. Callable from any
  // thread; false when the window is closing and nothing was shown. Plain bytes cross the
  // thread boundary, no implicitly shared Qt data.
  virtual bool ShowNoticeBlocking(const std::string& text) = 0;
  // The same for the end of a recovery: details under the text and "打开文件夹", which opens folder.
  virtual bool ShowCompletionBlocking(const std::string& text, const std::string& details, const std::string& folder,
                                      bool warning) = 0;
};

}  // namespace fernquill
