// The one shape of every long operation of the window (a scan, a FAT load, a directory open, a
// recovery): the work runs on a thread of its own and never touches a widget. What it reports
// goes into a mailbox (a notice text, progress) that a timer on the UI thread reads a few times
// a second, and its end reaches the UI thread as a queued call, once the thread has been
// joined. Destroying the worker, or Shutdown, stops the work and waits for it.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace fernquill {

class Worker : public QObject {
  Q_OBJECT
 public:
  explicit Worker(QObject* parent = nullptr);
  ~Worker() override;

  // Runs work on a new thread, with stop as its stop flag (cleared here). done runs on the UI
  // thread after the thread has ended, unless the worker was shut down first. False while a
  // work is running or after Shutdown.
  bool Start(std::atomic<bool>* stop, std::function<void()> work, std::function<void()> done);
  bool running() const { return running_; }
  // Sets the stop flag and waits for the thread; done is not called. For closing the window.
  void Shutdown();
  // Sets the stop flag and waits for the thread; done is not called; Start may be called again.
  void Cancel();

  // From the working thread: the mailbox.
  void SetNotice(std::string text);
  void SetProgress(std::uint64_t done, std::uint64_t total);
  // From the working thread: runs f on the UI thread, queued.
  void Post(std::function<void()> f);

 signals:
  // On the UI thread, from the timer, when the mailbox changed.
  void notice(const QString& text);
  void progress(quint64 done, quint64 total);

 private:
  void Poll();
  void Ended(std::uint64_t run);

  std::thread thread_;
  std::atomic<bool>* stop_ = nullptr;
  bool running_ = false;
  std::uint64_t run_ = 0;  // which Start the thread that ends belongs to
  bool shut_down_ = false;
  std::function<void()> done_;
  QTimer poll_;

  std::mutex mu_;  // guards the mailbox
  std::string notice_;
  bool notice_dirty_ = false;
  std::uint64_t done_count_ = 0, total_ = 0;
  bool progress_dirty_ = false;
};

}  // namespace fernquill
