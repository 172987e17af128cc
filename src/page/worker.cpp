#include "page/worker.h"

namespace fernquill {

Worker::Worker(QObject* parent) : QObject(parent) {
  // A few updates a second keep the window responsive however fast the work reports.
  poll_.setInterval(50);
  connect(&poll_, &QTimer::timeout, this, &Worker::Poll);
}

Worker::~Worker() { Shutdown(); }

bool Worker::Start(std::atomic<bool>* stop, std::function<void()> work, std::function<void()> done) {
  if (running_ || shut_down_) return false;
  if (thread_.joinable()) thread_.join();
  stop_ = stop;
  if (stop_ != nullptr) stop_->store(false);
  done_ = std::move(done);
  running_ = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    notice_.clear();
    notice_dirty_ = false;
    done_count_ = total_ = 0;
    progress_dirty_ = false;
  }
  poll_.start();
  const std::uint64_t run = ++run_;
  thread_ = std::thread([this, run, work = std::move(work)] {
    work();
    QMetaObject::invokeMethod(this, [this, run] { Ended(run); }, Qt::QueuedConnection);
  });
  return true;
}

void Worker::Ended(std::uint64_t run) {
  if (!running_ || run != run_) return;  // shut down or cancelled meanwhile
  if (thread_.joinable()) thread_.join();
  Poll();  // the last word of the work
  poll_.stop();
  running_ = false;
  auto done = std::move(done_);
  done_ = nullptr;
  if (done) done();
}

void Worker::Cancel() {
  if (stop_ != nullptr) stop_->store(true);
  if (thread_.joinable()) thread_.join();
  poll_.stop();
  running_ = false;
  done_ = nullptr;
}

void Worker::Shutdown() {
  shut_down_ = true;
  if (stop_ != nullptr) stop_->store(true);
  if (thread_.joinable()) thread_.join();
  poll_.stop();
  running_ = false;
  done_ = nullptr;
}

void Worker::SetNotice(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  notice_ = std::move(text);
  notice_dirty_ = true;
  done_count_ = total_ = 0;
  progress_dirty_ = true;
}

void Worker::SetProgress(std::uint64_t done, std::uint64_t total) {
  std::lock_guard<std::mutex> lock(mu_);
  done_count_ = done;
  total_ = total;
  progress_dirty_ = true;
}

void Worker::Post(std::function<void()> f) {
  QMetaObject::invokeMethod(
      this, [this, f = std::move(f)] {
        if (running_) f();
      },
      Qt::QueuedConnection);
}

void Worker::Poll() {
  std::string text;
  bool notice_dirty = false, progress_dirty = false;
  std::uint64_t done = 0, total = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::swap(notice_dirty, notice_dirty_);
    if (notice_dirty) text = notice_;
    std::swap(progress_dirty, progress_dirty_);
    done = done_count_;
    total = total_;
  }
  if (notice_dirty) emit notice(QString::fromStdString(text));
  if (progress_dirty) emit progress(done, total);
}

}  // namespace fernquill
