#include "page/recovery_job.h"

#include <memory>

#include "navigator/navigator.h"
#include "navigator/recovery_run.h"
#include "page/recovery_host.h"

namespace fernquill {

RecoveryJob::RecoveryJob(RecoveryHost* host, std::atomic<bool>* cancel, QObject* parent)
    : QObject(parent), host_(host), cancel_(cancel) {
  connect(&worker_, &Worker::notice, this, [this](const QString& text) { host_->SetNoticeText(text); });
  connect(&worker_, &Worker::progress, this, [this](quint64 done, quint64 total) { host_->SetProgress(done, total); });
}

RecoveryJob::~RecoveryJob() { Shutdown(); }

bool RecoveryJob::Start(std::vector<ListedEntry> rows, std::string dest) {
  std::vector<PlacedFile> files;
  files.reserve(rows.size());
  for (auto& r : rows)
    if (!r.go_up) files.push_back({std::move(r.entry), {}});
  return StartPlaced(std::move(files), std::move(dest));
}

bool RecoveryJob::StartPlaced(std::vector<PlacedFile> files, std::string dest) {
  if (worker_.running()) return false;
  Navigator* nav = host_->Session();
  if (nav == nullptr || !nav->loaded()) return false;
  // The job keeps the engine alive: the window may forget the volume meanwhile.
  std::shared_ptr<const Engine> engine = nav->shared_engine();
  auto summary = std::make_shared<RecoverSummary>();
  auto cancelled = std::make_shared<bool>(false);
  auto status = std::make_shared<std::string>();
  const bool started = worker_.Start(
      cancel_,
      [this, engine, files = std::move(files), dest = std::move(dest), hooks = hooks_, summary, cancelled, status] {
        RecoveryEvents events;
        events.cancel = cancel_;
        // The notice names the file and counts files and bytes; the bar follows the bytes of
        // the whole run (the files, when all of them are empty).
        events.counts = [this](const std::string& notice, const RecoveryCounts& c) {
          worker_.SetNotice(notice);
          if (c.bytes_total > 0)
            worker_.SetProgress(c.bytes_done, c.bytes_total);
          else
            worker_.SetProgress(c.files_done, c.files_total);
        };
        events.on_file = [&hooks](const std::string& text) {
          if (hooks.on_file) hooks.on_file(text);
        };
        events.progress = [&hooks](std::uint64_t done, std::uint64_t total) {
          if (hooks.progress) hooks.progress(done, total);
        };
        RecoveryReport report = RunRecovery(*engine, files, dest, events);
        *summary = std::move(report.summary);
        *cancelled = report.cancelled;
        // Progress and notice go away before the completion box, as the job's last visible step.
        worker_.Post([this] { host_->ShowProgress(false); });
        if (!report.cancelled) {
          host_->ShowCompletionBlocking(report.message, report.details, dest, report.warning);
        } else {
          // No box after a cancel: the controls come back at once, and the status line says
          // how many files came back and names a file that was cut short.
          *status = std::move(report.cancelled_status);
        }
      },
      [this, summary, cancelled, status] {
        last_ = std::move(*summary);
        emit ended(*cancelled);
        if (!status->empty()) host_->ShowStatus(QString::fromStdString(*status));
      });
  return started;
}

void RecoveryJob::Shutdown() {
  if (cancel_ != nullptr) cancel_->store(true);
  worker_.Shutdown();
}

}  // namespace fernquill
