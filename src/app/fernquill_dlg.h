// The main window: the drive list, scan control, the directory tree and the file-list page
// side by side under a splitter, the progress bar with its notice, the manual and About. It
// owns the scan session; scans, loads and directory opens run on a worker that never touches
// a widget. fernquill_dlg.cpp builds and lays out the window and fills the drive list;
// fernquill_dlg_scan.cpp scans and reports progress; fernquill_dlg_listing.cpp shows the
// directory, the list of every deleted file, the filter and the CSV export.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "navigator/scan_session.h"
#include "page/recovery_host.h"
#include "page/worker.h"
#include "volume/volume_list.h"

class QAction;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace fernquill {

class CBrowseFileDialog;
class CPCTreeCtrl;
class MountLauncher;
class FilterBar;
class CSplitManager;
class DriveComboBox;


class CFernquillDlg : public QDialog, public RecoveryHost {
  Q_OBJECT
 public:
  explicit CFernquillDlg(QWidget* parent = nullptr);
  ~CFernquillDlg() override;

  // Handlers, public so that tests drive them as the buttons do.
  void OnStartScan();
  void OnStartDeepScan();
  void OnStopScan();
  void OnDblclkDirTree();
  void OnDropdownDriveList();
  void OnOpenImage();
  // "在文件管理器中打开": mounts the volume shown (once) and opens the folder.
  void OnOpenInFiles();
  void OnOpenManual();
  void OnAbout();
  void OnShowNotice(const QString& text);
  void OnShowCompletion(const QString& text, const QString& details, const QString& folder, bool warning);
  void SetNoticeText(const QString& text) override;
  void ShowStatus(const QString& text) override;

  // Adds a disk-image file to the drive list (kept across rebuilds) and selects it.
  void AddImage(const QString& path);
  QString GetFsType() const { return QString::fromStdString(m_navigator.kind()); }
  // A scan (opening and loading a volume) is under way.
  bool scanning() const { return scan_running_; }
  // A scan or a directory open is under way.
  bool busy() const { return m_worker.running(); }
  // The loaded volume's survey (recoverability, orphans) is under way.
  bool surveying() const { return m_surveyWorker.running(); }
  // The system's volumes are being probed for the drive list.
  bool refreshing_drives() const { return m_listWorker.running(); }
  CBrowseFileDialog* page() { return m_pageFiles; }
  FilterBar* filterBar() { return m_filterBar; }
  // Every deleted file of the volume is shown, with its folder.
  bool flat_view() const { return flat_view_; }
  CPCTreeCtrl* tree() { return m_treeDir; }
  CSplitManager* splitter() { return m_splitter; }
  QAction* aboutAction() { return m_actAbout; }
  MountLauncher* mountLauncher() { return m_mount; }
  QLabel* pathLabel() { return m_stcPath; }

  // RecoveryHost
  Navigator* Session() override { return &m_navigator; }
  bool ScanRunning() const override { return m_worker.running(); }
  void SetRecoveryRunning(bool running) override;
  void ShowProgress(bool shown) override;
  void SetProgress(std::uint64_t done, std::uint64_t total) override;
  bool ShowNoticeBlocking(const std::string& text) override;
  bool ShowCompletionBlocking(const std::string& text, const std::string& details, const std::string& folder,
                              bool warning) override;

 public slots:
  void done(int r) override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  // The tests' way in (tests/gui/gui_support.h): the stop flag, where the system's block
  // devices are listed, a hook on the scan worker's progress.
  friend class CFernquillDlgTestPeer;

  // What the drive list shows for a volume.
  static QString DriveDisplayText(const QString& path);
  void OnInitDialog();
  void OnSize(int cx, int cy);
  void FillDriveList(bool keep_selection);
  void RefreshDriveList();
  void LayoutTopRow();
  void OnLongScanStarted();
  void ShowChosenDriveTip();
  void ShowListing();
  // The path line above the list: the volume and the folder shown ("" when nothing is shown),
  // shortened in the middle to the window's width with the whole of it in the tooltip.
  void ShowPath(const QString& text);
  void ShowCurrentPath();
  // Chooses the tree item of a listing index (or kFlatViewIndex).
  void SelectFolderItem(int index);
  void ShowFlatView();
  void LeaveFlatView();
  void GoUpByKey();
  void ApplyFilter();
  void ShowCounts();
  void OnExportCsv();
  bool eventFilter(QObject* watched, QEvent* e) override;
  void ClearViews();
  void OnDriveChosen();
  void SetWorking(bool working);
  void OnScanFinished(ScanError e);
  void StartScan(bool deep);
  void StartSurvey();
  void StopSurvey();
  void Shutdown();
  void ErrorBox(const QString& text);
  void UpdateOpenInFiles();
  bool RunBlocking(const std::function<void()>& show);
  // The size, the splitter's share and the column widths of the last run, and their saving as
  // the window closes.
  void RestoreWindowState();
  void SaveWindowState();
  // Whether the window may close now: asks first while a scan or a recovery runs.
  bool ConfirmCloseWhileBusy();

  QIcon m_hIcon;
  DriveComboBox* m_cbDrive = nullptr;
  QLabel* m_stcDrive = nullptr;
  QLabel* m_stcVersion = nullptr;
  QLabel* m_stcPath = nullptr;  // the volume and folder shown, above the list
  QString path_text_;           // its whole text
  QFrame* m_tabMain = nullptr;
  QWidget* m_tabClient = nullptr;  // the framed area the splitter divides
  CPCTreeCtrl* m_treeDir = nullptr;
  CBrowseFileDialog* m_pageFiles = nullptr;
  CSplitManager* m_splitter = nullptr;
  FilterBar* m_filterBar = nullptr;
  QString filter_volume_;  // the volume chosen when the filter was last emptied
  bool flat_view_ = false;
  ScanSession m_session;
  Navigator& m_navigator = m_session.navigator();  // the directory shown of the session's volume
  std::atomic<bool> m_bStopScan{false};
  QLabel* m_stcNotice = nullptr;
  QProgressBar* m_progress = nullptr;
  QPushButton* m_btnStart = nullptr;
  QPushButton* m_btnDeep = nullptr;
  QPushButton* m_btnStop = nullptr;
  QPushButton* m_btnManual = nullptr;
  QPushButton* m_btnOpenImage = nullptr;
  QPushButton* m_btnAbout = nullptr;
  QPushButton* m_btnOpenInFiles = nullptr;
  QAction* m_actAbout = nullptr;
  MountLauncher* m_mount = nullptr;

  QStringList images_;  // image files the user opened, listed with the system's volumes
  // What the last probe found, as (name to open, text shown): the system's volumes and the
  // partitions of the images opened.
  QList<QPair<QString, QString>> drives_;
  Worker m_listWorker;          // that probe
  std::string sys_block_dir_ = kSysBlockDir;
  // The survey after a scan; stopped by a new scan, another volume or the window closing.
  Worker m_surveyWorker;
  std::atomic<bool> m_bStopSurvey{false};

  // Scans and directory opens, one at a time.
  Worker m_worker;
  bool scan_running_ = false;
  bool scan_progress_shown_ = false;
  QString scan_drive_;
  bool deep_scan_ = false;  // the scan running is the deep scan
  std::function<void(std::uint64_t, std::uint64_t)> scan_hook_;  // called on the worker after each progress step

  bool recovery_running_ = false;
  bool closing_ = false;
  bool close_confirmed_ = false;  // the user agreed to end the scan or recovery running

  // Blocking notices from workers; aborted when the window closes so no worker waits forever.
  std::mutex notice_mu_;
  std::condition_variable notice_cv_;
  bool notice_aborted_ = false;
};

}  // namespace fernquill
