// Runs RecoverFiles for the ticked rows on a worker thread. The worker never touches a widget:
// its notice text and progress go into a mailbox that a timer on the UI thread reads, and the
// end of the job reaches the UI thread as a queued call. Destroying the job cancels and joins.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  // Cancels and waits for the worker; the end is not reported. For closing the window.
  void Shutdown();
  bool running() const { return running_; }
  // Test seam: called on the worker at the start of each file and after each progress step,
  // after the mailbox is updated. Tests block here to act at a known point of a job.
  struct WorkerHooks {
    std::function<void(const std::string& notice)> on_file;
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  };
  void SetWorkerHooks(WorkerHooks hooks) { hooks_ = std::move(hooks); }
  const RecoverSummary& last_summary() const { return last_; }

 signals:
  // On the UI thread, once the worker has ended and been joined.
  void ended(bool cancelled);

 private:
  void Poll();
  void WorkerEnded(bool cancelled, RecoverSummary summary);

  RecoveryHost* host_;
  std::atomic<bool>* cancel_;
  std::thread worker_;
  bool running_ = false;
  bool shut_down_ = false;
  RecoverSummary last_;
  WorkerHooks hooks_;
  QTimer poll_;

  std::mutex mu_;  // guards the mailbox below
  std::string notice_;
  bool notice_dirty_ = false;
  std::uint64_t done_ = 0, total_ = 0;
  bool progress_dirty_ = false;
};

}  // namespace fernquill
