// Runs a recovery of the ticked rows on a worker (see Worker): the notice "正在恢复文件…" and
// the progress reach the window through the worker's mailbox, the completion notice through
// the host's blocking notice, and the end as the signal below. Destroying the job cancels and
// joins.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "navigator/listing.h"
#include "page/worker.h"
#include "recovery/recover.h"

namespace fernquill {

class RecoveryHost;

class RecoveryJob : public QObject {
  Q_OBJECT
 public:
  RecoveryJob(RecoveryHost* host, std::atomic<bool>* cancel, QObject* parent = nullptr);
  ~RecoveryJob() override;

  // False when a job is still running (or finishing) or there is no loaded volume.
  bool Start(std::vector<ListedEntry> rows, std::string dest);
  // Each file into its own folder below dest (see RecoverIntoFolders).
  bool StartPlaced(std::vector<PlacedFile> files, std::string dest);
  // Cancels and waits for the worker; the end is not reported. For closing the window.
  void Shutdown();
  bool running() const { return worker_.running(); }

 signals:
  // On the UI thread, once the worker has ended and been joined.
  void ended(bool cancelled);

 private:
  // The tests' way in (tests/gui/gui_support.h): the hooks below and the last job's summary.
  friend class RecoveryJobTestPeer;
  // Called on the worker at the start of each file and after each progress step, after the
  // mailbox is updated; unset in the program.
  struct WorkerHooks {
    std::function<void(const std::string& notice)> on_file;
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  };

  RecoveryHost* host_;
  std::atomic<bool>* cancel_;
  Worker worker_;
  RecoverSummary last_;
  WorkerHooks hooks_;
};

}  // namespace fernquill
