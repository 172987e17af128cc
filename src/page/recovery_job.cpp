#include "page/recovery_job.h"

#include "page/recovery_host.h"

namespace fernquill {

RecoveryJob::RecoveryJob(RecoveryHost* host, std::atomic<bool>* cancel, QObject* parent)
    : QObject(parent), host_(host), cancel_(cancel) {
  // A few updates a second keep the window responsive however small the files are.
  poll_.setInterval(50);
  connect(&poll_, &QTimer::timeout, this, &RecoveryJob::Poll);
}

RecoveryJob::~RecoveryJob() { Shutdown(); }

bool RecoveryJob::Start(std::vector<ListedEntry> rows, std::string dest) {
  if (running_ || shut_down_) return false;
  VolumeSession* session = host_->Session();
  if (session == nullptr || !session->loaded()) return false;
  running_ = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    notice_.clear();
    notice_dirty_ = false;
    done_ = total_ = 0;
    progress_dirty_ = true;
  }
  poll_.start();
  worker_ = std::thread([this, session, rows = std::move(rows), dest = std::move(dest), hooks = hooks_] {
    RecoverControl ctl;
    ctl.cancel = cancel_;
    ctl.on_file = [this, &hooks](const std::string& notice) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        notice_ = notice;
        notice_dirty_ = true;
        done_ = total_ = 0;
        progress_dirty_ = true;
      }
      if (hooks.on_file) hooks.on_file(notice);
    };
    ctl.progress = [this, &hooks](std::uint64_t done, std::uint64_t total) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        done_ = done;
        total_ = total;
        progress_dirty_ = true;
      }
      if (hooks.progress) hooks.progress(done, total);
    };
    RecoverSummary summary = RecoverFiles(*session, rows, dest, ctl);
    const bool cancelled = summary.cancelled || cancel_->load();
    // Progress and notice go away before the completion box, as the job's last visible step.
    QMetaObject::invokeMethod(
        this, [this] {
          poll_.stop();
          host_->ShowProgress(false);
        },
        Qt::QueuedConnection);
    if (!cancelled) host_->ShowNoticeBlocking(CompletionMessage(summary));
    QMetaObject::invokeMethod(
        this, [this, cancelled, s = std::move(summary)]() mutable { WorkerEnded(cancelled, std::move(s)); },
        Qt::QueuedConnection);
  });
  return true;
}

void RecoveryJob::Poll() {
  std::string notice;
  bool notice_dirty = false, progress_dirty = false;
  std::uint64_t done = 0, total = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::swap(notice_dirty, notice_dirty_);
    if (notice_dirty) notice = notice_;
    std::swap(progress_dirty, progress_dirty_);
    done = done_;
    total = total_;
  }
  if (notice_dirty) host_->SetNoticeText(QString::fromStdString(notice));
  if (progress_dirty) host_->SetProgress(done, total);
}

void RecoveryJob::WorkerEnded(bool cancelled, RecoverSummary summary) {
  if (worker_.joinable()) worker_.join();
  poll_.stop();
  last_ = std::move(summary);
  if (!running_) return;
  running_ = false;
  emit ended(cancelled);
}

void RecoveryJob::Shutdown() {
  shut_down_ = true;
  if (cancel_ != nullptr) cancel_->store(true);
  if (worker_.joinable()) worker_.join();
  poll_.stop();
  running_ = false;
}

}  // namespace fernquill
