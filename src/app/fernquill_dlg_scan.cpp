// The main window's scan: the volume opened and loaded on a worker through the scan session,
// the passes after it on a worker of their own while the user browses, the progress bar and
// notice they share with a recovery, and the blocking notices a worker asks for.
#include <QThread>
#include <chrono>
#include <memory>

#include "app/fernquill_dlg.h"
#include "app/mount_launcher.h"
#include "controls/pc_tree_ctrl.h"
#include "controls/ui_prompts.h"
#include "controls/drive_combo.h"
#include "page/browse_file_dialog.h"
#include "navigator/messages.h"

#include <QLabel>
#include <QTableView>
#include <QProgressBar>
#include <QPushButton>

namespace fernquill {

// --- Scan -----------------------------------------------------------------------------------

void CFernquillDlg::ErrorBox(const QString& text) { Prompts().Message(this, QString::fromUtf8(kCaptionError), text); }

void CFernquillDlg::ClearViews() {
  m_pageFiles->ClearFiles();
  m_pageFiles->ForgetTicks();  // ticks belong to the volume they were made on
  m_treeDir->clear();
  ShowPath(QString());
  if (!m_progress->isVisible()) m_stcNotice->hide();  // a stopped scan's line goes with its list
}

void CFernquillDlg::OnStartScan() { StartScan(false); }

// The deep scan goes the same way as a scan, on any volume of the list, also one whose kind is
// not known: Stop and the progress come at once, with the bytes read, the speed and the time
// left in the notice.
void CFernquillDlg::OnStartDeepScan() { StartScan(true); }

void CFernquillDlg::StartScan(bool deep) {
  if (m_worker.running() || recovery_running_) return;
  if (m_cbDrive->currentIndex() < 0) {
    Prompts().Message(this, QString::fromUtf8(kCaptionNotice), QString::fromStdString(ScanMessage(ScanError::kNoDrive, "")));
    return;
  }
  StopSurvey();
  ClearViews();
  m_mount->Unmount();  // the mount shows the volume that goes
  m_session.Close();
  const QString drive = m_cbDrive->currentData().toString();
  m_btnStart->setEnabled(false);
  m_btnDeep->setEnabled(false);
  scan_running_ = true;
  UpdateOpenInFiles();
  scan_progress_shown_ = false;
  scan_drive_ = drive;
  deep_scan_ = deep;
  SetWorking(true);
  // Opening the volume reads its boot sector, loading it reads the FAT root or the whole MFT:
  // both on the worker. Stop is offered once the engine says its load is long.
  m_worker.Start(
      &m_bStopScan,
      [this, deep, source = drive.toStdString(), shown = DriveDisplayText(drive).toStdString(), hook = scan_hook_] {
        SessionControl ctl;
        ctl.stop = &m_bStopScan;
        using Clock = std::chrono::steady_clock;
        Clock::time_point deep_start{}, last_text{};
        ctl.phase_started = [&, this](ScanPhase phase, bool long_running) {
          if (phase == ScanPhase::kDeep) deep_start = Clock::now();
          if (long_running) m_worker.Post([this] { OnLongScanStarted(); });
        };
        ctl.progress = [&, this](ScanPhase phase, std::uint64_t done, std::uint64_t total) {
          m_worker.SetProgress(done, total);
          if (hook) hook(done, total);
          if (phase != ScanPhase::kDeep) return;
          const Clock::time_point now = Clock::now();
          if (now - last_text < std::chrono::milliseconds(500) && done < total) return;
          last_text = now;
          const double seconds = std::chrono::duration<double>(now - deep_start).count();
          const QString text = QString::fromStdString(DeepScanProgressText(shown, done, total, seconds));
          m_worker.Post([this, text] {
            if (scan_running_ && !closing_) SetNoticeText(text);
          });
        };
        const ScanError e = deep ? m_session.DeepScan(source, ctl) : m_session.Scan(source, ctl);
        m_worker.Post([this, e] { OnScanFinished(e); });
      },
      {});
}

// A long load (a whole MFT): Stop, the notice and the progress bar come as soon as it starts.
void CFernquillDlg::OnLongScanStarted() {
  if (closing_ || !scan_running_) return;
  m_btnStop->show();
  scan_progress_shown_ = true;
  SetProgress(0, 1);
  ShowProgress(true);
  SetNoticeText(QString::fromStdString(ScanningText(DriveDisplayText(scan_drive_).toStdString())));
}

void CFernquillDlg::OnScanFinished(ScanError e) {
  if (closing_ || !scan_running_) return;
  scan_running_ = false;
  ShowProgress(false);
  m_btnStart->setEnabled(true);
  m_btnDeep->setEnabled(true);
  m_btnStop->hide();
  SetWorking(false);
  UpdateOpenInFiles();
  const std::string text = ScanMessage(e, m_navigator.drive());
  if (e == ScanError::kNoDrive)
    Prompts().Message(this, QString::fromUtf8(kCaptionNotice), QString::fromStdString(text));
  else if (!text.empty())
    ErrorBox(QString::fromStdString(text));
  if (m_navigator.loaded()) ShowListing();
  if (e == ScanError::kStopped) {
    // What was read is shown, and said to be what it is in the status line (no box to close:
    // the user asked for the stop): it keeps saying it until the next scan or another volume.
    SetNoticeText(QString::fromUtf8(kScanStoppedStatus));
    m_stcNotice->show();
  }
  if (deep_scan_ && e == ScanError::kOk && m_navigator.loaded()) {
    const Listing& root = m_navigator.Current();
    if (root.dirs.empty() && root.files.empty()) {
      Prompts().Message(this, QString::fromUtf8(kCaptionNotice), QString::fromUtf8(kDeepScanNothingText));
    } else {
      SetNoticeText(QString::fromUtf8(kDeepScanDoneStatus));
      m_stcNotice->show();
    }
  }
  if (m_navigator.loaded() && e != ScanError::kStopped) StartSurvey();
  // Damage met on the way (a backup boot region read, a damaged case table, a volume cut
  // short), as the command line says it; beside a listing, not after the error that left none.
  std::string notices;
  if (m_navigator.loaded())
    for (const std::string& n : m_session.Notices()) notices += (notices.empty() ? "" : "\n") + n;
  if (!notices.empty()) Prompts().Message(this, QString::fromUtf8(kCaptionNotice), QString::fromStdString(notices));
  // Over the listing, so the user reads it knowing that entries may be missing.
  const std::string unreadable = m_navigator.loaded() ? m_session.UnreadableNotice() : std::string();
  if (!unreadable.empty()) Prompts().Message(this, QString::fromUtf8(kCaptionNotice), QString::fromStdString(unreadable));
}

// What needs the whole volume (which clusters each entry claims, folders in free space) is
// found after the root is shown, on a worker of its own: the user browses meanwhile, and the
// directory shown is listed again when it ends.
void CFernquillDlg::StartSurvey() {
  const PendingPasses passes = m_session.Pending();
  if (passes.empty() || m_surveyWorker.running()) return;
  m_bStopSurvey.store(false);
  auto result = std::make_shared<ScanError>(ScanError::kOk);
  if (!recovery_running_) {
    SetProgress(0, 1);
    ShowProgress(true);
    SetNoticeText(QString::fromUtf8(kSurveyingText));
  }
  m_surveyWorker.Start(
      &m_bStopSurvey,
      [this, passes, result] {
        SessionControl ctl;
        ctl.stop = &m_bStopSurvey;
        ctl.progress = [this](ScanPhase, std::uint64_t done, std::uint64_t total) { m_surveyWorker.SetProgress(done, total); };
        *result = passes.Run(ctl);
      },
      [this, passes, result] {
        if (closing_) return;
        if (!recovery_running_ && !scan_running_) ShowProgress(false);
        if (*result != ScanError::kOk || !m_session.Owns(passes)) return;
        if (flat_view_ || m_worker.running() || m_navigator.CurrentDir() == nullptr) return;
        // The directory shown again, with what the survey learnt (the orphan folder at the root).
        auto entries = std::make_shared<std::vector<Entry>>();
        auto ok = std::make_shared<bool>(false);
        const Entry dir = *m_navigator.CurrentDir();
        m_worker.Start(
            nullptr, [this, dir, entries, ok] { *ok = m_navigator.ReadDirectory(dir, entries.get()); },
            [this, passes, entries, ok] {
              if (!*ok || !m_session.Owns(passes) || flat_view_) return;
              m_navigator.Refresh(std::move(*entries));
              ShowListing();
            });
      });
}

void CFernquillDlg::StopSurvey() {
  if (!m_surveyWorker.running()) return;
  m_surveyWorker.Cancel();
  if (!recovery_running_) ShowProgress(false);
}

void CFernquillDlg::OnStopScan() {
  m_bStopScan.store(true);
  m_btnStop->hide();
}

// --- Progress, notice, recovery host --------------------------------------------------------

void CFernquillDlg::SetNoticeText(const QString& text) {
  const QRect g = m_stcNotice->geometry();
  const int right = g.x() + g.width();
  // A long name would push the label off the window's left edge: it is shortened in the
  // middle instead, the whole text kept in the tooltip.
  const QFontMetrics fm = m_stcNotice->fontMetrics();
  const QString shown = fm.horizontalAdvance(text) + 2 > right ? fm.elidedText(text, Qt::ElideMiddle, right - 2) : text;
  const int width = fm.horizontalAdvance(shown) + 2;
  m_stcNotice->setGeometry(right - width, g.y(), width, g.height());
  m_stcNotice->setText(shown);
  m_stcNotice->setToolTip(shown == text ? QString() : text);
  m_stcNotice->update();
}

void CFernquillDlg::ShowStatus(const QString& text) {
  if (closing_) return;
  SetNoticeText(text);
  m_stcNotice->show();
}

void CFernquillDlg::ShowProgress(bool shown) {
  m_progress->setVisible(shown);
  m_stcNotice->setVisible(shown);
}

void CFernquillDlg::SetProgress(std::uint64_t done, std::uint64_t total) {
  int value = 0;
  if (total > 0) value = static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total);
  m_progress->setValue(value);
}

void CFernquillDlg::SetRecoveryRunning(bool running) {
  recovery_running_ = running;
  m_btnStart->setEnabled(!running);
  m_btnDeep->setEnabled(!running);
  SetWorking(running);
  // The button that had the focus was disabled; back to the list rather than wherever Qt
  // moves it (the search box, where the next key would land).
  if (!running && !closing_) m_pageFiles->list()->setFocus(Qt::OtherFocusReason);
  UpdateOpenInFiles();
}

void CFernquillDlg::OnShowNotice(const QString& text) {
  if (closing_) return;
  Prompts().Message(this, QString::fromUtf8(kCaptionNotice), text);
}

void CFernquillDlg::OnShowCompletion(const QString& text, const QString& details, const QString& folder, bool warning) {
  if (closing_) return;
  if (!Prompts().MessageOfferingFolder(this, QString::fromUtf8(kCaptionNotice), text, details, warning)) return;
  if (!Prompts().OpenUrl(QUrl::fromLocalFile(folder)))
    Prompts().Message(this, QString::fromUtf8(kCaptionNotice), QString::fromUtf8(kFolderNotOpenedText).arg(folder));
}

bool CFernquillDlg::ShowNoticeBlocking(const std::string& text) {
  return RunBlocking([this, text] { OnShowNotice(QString::fromStdString(text)); });
}

bool CFernquillDlg::ShowCompletionBlocking(const std::string& text, const std::string& details,
                                           const std::string& folder, bool warning) {
  return RunBlocking([this, text, details, folder, warning] {
    OnShowCompletion(QString::fromStdString(text), QString::fromStdString(details), QString::fromStdString(folder),
                     warning);
  });
}

// Runs show on the UI thread and waits until it has returned (the box closed).
bool CFernquillDlg::RunBlocking(const std::function<void()>& show) {
  if (QThread::currentThread() == thread()) {
    show();
    return !closing_;
  }
  auto shown = std::make_shared<bool>(false);
  {
    std::lock_guard<std::mutex> lock(notice_mu_);
    if (notice_aborted_) return false;
  }
  QMetaObject::invokeMethod(
      this,
      [this, shown, show] {
        show();
        std::lock_guard<std::mutex> lock(notice_mu_);
        *shown = true;
        notice_cv_.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(notice_mu_);
  notice_cv_.wait(lock, [&] { return *shown || notice_aborted_; });
  return *shown;
}

}  // namespace fernquill
