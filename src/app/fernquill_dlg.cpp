#include "app/fernquill_dlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QUrl>
#include <algorithm>

#include "app/about_dlg.h"
#include "app/manual.h"
#include "app/resources.h"
#include "app/skin.h"
#include "controls/dialog_units.h"
#include "controls/drive_combo.h"
#include "controls/pc_tree_ctrl.h"
#include "controls/split_manager.h"
#include "controls/ui_prompts.h"
#include "navigator/csv.h"
#include "page/browse_file_dialog.h"
#include "page/filter_bar.h"
#include "navigator/messages.h"
#include "navigator/volume_texts.h"
#include "navigator/window_texts.h"
#include "volume/volume_list.h"

namespace fernquill {
namespace {

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, const QRect& r) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  b->setDefault(false);
  b->setGeometry(r);
  return b;
}

// What the drive list shows for a volume: a device by its path, an image file by its name
// (its full path is the item's data and tooltip).
QString DriveDisplayText(const QString& path) {
  if (path.startsWith(QLatin1String("/dev/"))) return path;
  return QFileInfo(path).fileName();
}

}  // namespace

CFernquillDlg::CFernquillDlg(QWidget* parent) : QDialog(parent) {
  InitResources();
  m_hIcon = QIcon(QStringLiteral(":/images/fernquill.png"));
  OnInitDialog();
}

CFernquillDlg::~CFernquillDlg() { Shutdown(); }

void CFernquillDlg::OnInitDialog() {
  setObjectName(QStringLiteral("fernquillDlg"));
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(m_hIcon);
  setFont(DialogFont(9));
  SkinH_Attach();
  const DialogUnits du(font());
  const QSize client(du.X(542), du.Y(319));
  resize(client);
  // Windows keeps this frame's size fixed except through maximise and restore; an X11 window
  // manager cannot be told that, so the template size is the least size instead.
  setMinimumSize(client);

  m_stcDrive = new QLabel(QString::fromUtf8(kDriveLabel), this);
  m_stcDrive->setObjectName(QStringLiteral("stcDrive"));
  m_stcDrive->setGeometry(du.Rect(7, 28, 35, 8));
  m_cbDrive = new DriveComboBox(this);
  m_cbDrive->setObjectName(QStringLiteral("cbDrive"));
  m_cbDrive->setGeometry(du.X(49), du.Y(26), du.X(48), du.Y(14));
  m_btnStart = MakeButton(this, "btnStart", QString::fromUtf8(kStartScanButton), du.Rect(102, 26, 50, 14));
  m_btnStop = MakeButton(this, "btnStop", QString::fromUtf8(kStopScanButton), du.Rect(160, 26, 50, 14));
  m_btnStop->hide();
  m_btnManual = MakeButton(this, "btnManual", QString::fromUtf8(kManualButton), du.Rect(218, 26, 50, 14));
  m_btnOpenImage = MakeButton(this, "btnOpenImage", QString::fromUtf8(kOpenImageButton), du.Rect(218, 26, 66, 14));
  m_btnAbout = MakeButton(this, "btnAbout", QString::fromUtf8(kAboutButton), du.Rect(0, 26, 30, 14));
  m_btnAbout->setToolTip(QString::fromUtf8(kAboutTip));

  m_stcVersion = new QLabel(QString::fromUtf8(kVersionLine), this);
  m_stcVersion->setObjectName(QStringLiteral("stcVersion"));
  m_stcVersion->setGeometry(du.Rect(7, 304, 57, 11));

  m_tabMain = new QFrame(this);
  m_tabMain->setObjectName(QStringLiteral("tabMain"));
  m_tabMain->setFrameShape(QFrame::StyledPanel);
  m_tabMain->setFrameShadow(QFrame::Sunken);
  m_tabMain->setGeometry(du.Rect(7, 61, 528, 146));
  m_tabClient = new QWidget(m_tabMain);
  m_tabClient->setObjectName(QStringLiteral("tabClient"));

  // Drawn after the version line, so they stand above it when both are shown.
  m_stcNotice = new QLabel(QString::fromUtf8(kNoticeLabel), this);
  m_stcNotice->setObjectName(QStringLiteral("stcNotice"));
  m_stcNotice->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_stcNotice->setGeometry(du.Rect(282, 304, 15, 8));
  m_stcNotice->hide();
  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("progress"));
  m_progress->setRange(0, 1000);
  m_progress->setValue(0);
  m_progress->setTextVisible(false);
  m_progress->setGeometry(du.Rect(311, 298, 224, 14));
  m_progress->hide();

  m_actAbout = new QAction(QString::fromUtf8(kAboutMenuEntry), this);
  m_actAbout->setObjectName(QStringLiteral("actionAbout"));
  connect(m_actAbout, &QAction::triggered, this, &CFernquillDlg::OnAbout);

  connect(m_btnStart, &QPushButton::clicked, this, &CFernquillDlg::OnStartScan);
  connect(m_btnStop, &QPushButton::clicked, this, &CFernquillDlg::OnStopScan);
  connect(m_btnManual, &QPushButton::clicked, this, &CFernquillDlg::OnOpenManual);
  connect(m_btnOpenImage, &QPushButton::clicked, this, &CFernquillDlg::OnOpenImage);
  connect(m_btnAbout, &QPushButton::clicked, this, &CFernquillDlg::OnAbout);
  connect(m_cbDrive, &DriveComboBox::dropDown, this, &CFernquillDlg::OnDropdownDriveList);
  connect(m_cbDrive, qOverload<int>(&QComboBox::activated), this, &CFernquillDlg::OnDriveChosen);
  connect(m_cbDrive, qOverload<int>(&QComboBox::currentIndexChanged), this, &CFernquillDlg::ShowChosenDriveTip);

  FillDriveList(false);
  RefreshDriveList();

  m_tabMain->setGeometry(0, 100, client.width(), client.height() - 135);
  const int fw = m_tabMain->frameWidth();
  m_tabClient->setGeometry(m_tabMain->rect().adjusted(fw, fw, -fw, -fw));

  m_treeDir = new CPCTreeCtrl(m_tabClient);
  m_treeDir->setGeometry(QRect(QPoint(10, 10), QPoint(299, 99)));
  connect(m_treeDir, &CPCTreeCtrl::dirDoubleClicked, this, &CFernquillDlg::OnDblclkDirTree);

  m_pageFiles = new CBrowseFileDialog(this, m_tabClient);
  m_pageFiles->show();

  // The filter row sits in the band between the top row and the framed area.
  m_filterBar = new FilterBar(this);
  m_filterBar->setFont(font());
  connect(m_filterBar, &FilterBar::filterChanged, this, &CFernquillDlg::ApplyFilter);
  connect(m_filterBar, &FilterBar::exportRequested, this, &CFernquillDlg::OnExportCsv);
  connect(m_pageFiles->model(), &FileRowModel::summaryChanged, this, &CFernquillDlg::ShowCounts);
  connect(m_pageFiles, &CBrowseFileDialog::goUpRequested, this, &CFernquillDlg::GoUpByKey);
  m_treeDir->installEventFilter(this);

  m_splitter = new CSplitManager(m_tabClient);
  m_splitter->SetOrientation(0);
  m_splitter->SetBarWidth(1);
  m_splitter->SetFirstPane(m_treeDir, 40);
  m_splitter->SetSecondPane(m_pageFiles);
  m_splitter->CreateSplitter(m_tabClient, m_tabClient->rect());

  m_stcVersion->setGeometry(0, client.height() - 25, client.width(), m_stcVersion->height());

  connect(&m_surveyWorker, &Worker::progress, this, [this](quint64 done, quint64 total) {
    if (!recovery_running_ && !scan_running_ && total > 0) SetProgress(done, total);
  });
  connect(&m_worker, &Worker::progress, this, [this](quint64 done, quint64 total) {
    if (!scan_running_ || total == 0) return;  // 0: still reading the MFT's own record
    if (!scan_progress_shown_) {
      scan_progress_shown_ = true;
      ShowProgress(true);
      SetNoticeText(QString::fromStdString(ScanningText(DriveDisplayText(scan_drive_).toStdString())));
    }
    SetProgress(done, total);
  });
  OnSize(client.width(), client.height());
}

void CFernquillDlg::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  OnSize(width(), height());
}

void CFernquillDlg::OnSize(int cx, int cy) {
  if (m_btnManual == nullptr) return;
  m_btnManual->move(cx - 15 - m_btnManual->width(), m_btnManual->y());
  m_btnAbout->move(m_btnManual->x() - 8 - m_btnAbout->width(), m_btnManual->y());
  m_tabMain->setGeometry(0, 100, cx, cy - 135);
  const int fw = m_tabMain->frameWidth();
  m_tabClient->setGeometry(m_tabMain->rect().adjusted(fw, fw, -fw, -fw));
  if (m_splitter != nullptr && m_splitter->created()) m_splitter->ResizePanes(m_tabClient->width(), m_tabClient->height());
  m_stcVersion->setGeometry(0, cy - 25, m_stcVersion->width(), m_stcVersion->height());
  m_progress->move(cx - 10 - m_progress->width(), cy - 30);
  m_stcNotice->move(cx - 25 - m_progress->width() - m_stcNotice->width(), cy - 25);
  LayoutTopRow();
  if (m_filterBar != nullptr) m_filterBar->setGeometry(m_stcDrive->x(), 72, cx - 15 - m_stcDrive->x(), 24);
}

// The top row stays where the template puts it: the drive list keeps its width whatever the
// names in it (the open list is as wide as the longest, and the chosen one's whole text is the
// box's tooltip), so Start, Stop and the image button never move.
void CFernquillDlg::LayoutTopRow() {
  const DialogUnits du(font());
  m_cbDrive->setGeometry(du.X(49), du.Y(26), du.X(48), m_btnStart->height());
  m_btnStart->move(du.X(102), du.Y(26));
  m_btnStop->move(du.X(160), du.Y(26));
  m_btnOpenImage->move(du.X(218), du.Y(26));
}

void CFernquillDlg::ShowChosenDriveTip() {
  const int i = m_cbDrive->currentIndex();
  m_cbDrive->setToolTip(i < 0 ? QString() : m_cbDrive->itemData(i, Qt::ToolTipRole).toString());
}

void CFernquillDlg::keyPressEvent(QKeyEvent* e) {
  // Enter never closes the window; Escape does, through reject().
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void CFernquillDlg::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  menu.addAction(m_actAbout);
  menu.exec(e->globalPos());
}

void CFernquillDlg::closeEvent(QCloseEvent* e) {
  Shutdown();
  QDialog::closeEvent(e);
}

void CFernquillDlg::done(int r) {
  Shutdown();
  QDialog::done(r);
}

void CFernquillDlg::Shutdown() {
  closing_ = true;
  {
    std::lock_guard<std::mutex> lock(notice_mu_);
    notice_aborted_ = true;
  }
  notice_cv_.notify_all();
  m_bStopScan.store(true);
  m_bStopSurvey.store(true);
  m_surveyWorker.Shutdown();
  m_worker.Shutdown();
  m_listWorker.Shutdown();
  scan_running_ = false;
  if (m_pageFiles != nullptr) m_pageFiles->Shutdown();
}

// --- Drive list -----------------------------------------------------------------------------

// The list from the volumes last found and the images opened. keep_selection: the volume chosen
// stays chosen (a refresh that ends while the user works); otherwise nothing is chosen.
void CFernquillDlg::FillDriveList(bool keep_selection) {
  const QString chosen = keep_selection ? m_cbDrive->currentData().toString() : QString();
  QList<QPair<QString, QString>> entries = drives_;
  // An image opened since the last probe shows by its name until the probe has read it.
  for (const QString& img : images_) {
    bool known = false;
    for (const auto& e : drives_) known = known || e.first == img || e.first.startsWith(img + QLatin1Char('@'));
    if (!known) entries.append({img, DriveDisplayText(img)});
  }
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  m_cbDrive->clear();
  for (const auto& e : entries) {
    m_cbDrive->addItem(e.second, e.first);
    m_cbDrive->setItemData(m_cbDrive->count() - 1, e.first, Qt::ToolTipRole);
  }
  m_cbDrive->setPlaceholderText(entries.isEmpty() ? QString::fromUtf8(kNoVolumesText) : QString());
  int index = chosen.isEmpty() ? -1 : m_cbDrive->findData(chosen);
  if (index < 0 && !chosen.isEmpty()) {
    // An image whose partitions the probe has found: its only one is chosen in its place.
    int found = 0;
    for (int i = 0; i < m_cbDrive->count(); ++i) {
      if (m_cbDrive->itemData(i).toString().startsWith(chosen + QLatin1Char('@'))) {
        ++found;
        index = i;
      }
    }
    if (found != 1) index = -1;
  }
  m_cbDrive->setCurrentIndex(index);
  // The open list is wide enough for whole paths even where the box itself is narrow.
  const QFontMetrics fm(m_cbDrive->font());
  int widest = 0;
  for (const auto& e : entries) widest = std::max(widest, fm.horizontalAdvance(e.second));
  m_cbDrive->view()->setMinimumWidth(widest + 24);
  LayoutTopRow();
}

// Probing the system's volumes and the images' partition tables reads each of them (a failing
// stick can take seconds): that happens on a worker, and the list is filled again when it ends.
void CFernquillDlg::RefreshDriveList() {
  auto found = std::make_shared<QList<QPair<QString, QString>>>();
  auto listed = std::make_shared<bool>(true);
  const QStringList images = images_;
  m_listWorker.Start(
      nullptr,
      [found, images, listed, sys_block = sys_block_dir_] {
        for (const VolumeEntry& v : ListVolumes(listed.get(), sys_block))
          found->append({QString::fromStdString(v.path), QString::fromStdString(VolumeEntryText(v))});
        for (const QString& img : images)
          for (const DriveEntry& e : ImageDriveEntries(img.toStdString()))
            found->append({QString::fromStdString(e.name), QString::fromStdString(e.text)});
      },
      [this, found, images, listed] {
        if (closing_) return;
        // The system would not say which volumes it has: the list holds the images alone.
        if (!*listed) ErrorBox(QString::fromUtf8(kInitDrivesErrorText));
        if (*found != drives_) {
          drives_ = *found;
          // Under a running scan the list stays as it is; the next drop-down shows what was found.
          if (!m_worker.running()) FillDriveList(true);
        }
        if (images != images_) RefreshDriveList();  // an image opened meanwhile
      });
}

void CFernquillDlg::OnDropdownDriveList() {
  FillDriveList(false);
  RefreshDriveList();
}

void CFernquillDlg::AddImage(const QString& path) {
  if (path.isEmpty()) return;
  if (m_worker.running()) return;  // the drive list stays as it is under a running scan
  if (!images_.contains(path)) images_ << path;
  FillDriveList(false);
  m_cbDrive->setCurrentIndex(m_cbDrive->findData(path));
  OnDriveChosen();
  RefreshDriveList();  // reads the image's partitions; its only one is then chosen
}

// Another volume chosen: what was shown of the old one goes, so that no row of it can be
// recovered under the new name.
void CFernquillDlg::OnDriveChosen() {
  if (m_worker.running()) return;
  const QString chosen = m_cbDrive->currentData().toString();
  if (m_navigator.engine() == nullptr || chosen.toStdString() == m_navigator.drive()) return;
  if (m_pageFiles->recovering()) return;  // the job keeps its volume; the views stay until it ends
  StopSurvey();
  ClearViews();
  m_navigator.Reset();
}

// While a scan or a directory open runs: no second one, no other volume, no recovery.
void CFernquillDlg::SetWorking(bool working) {
  m_cbDrive->setEnabled(!working);
  m_btnOpenImage->setEnabled(!working);
}

void CFernquillDlg::OnOpenImage() { AddImage(Prompts().ChooseImage(this)); }

// --- Scan -----------------------------------------------------------------------------------

void CFernquillDlg::ErrorBox(const QString& text) { Prompts().Message(this, QString::fromUtf8(kCaptionError), text); }

void CFernquillDlg::ClearViews() {
  m_pageFiles->ClearFiles();
  m_pageFiles->ForgetTicks();  // ticks belong to the volume they were made on
  m_treeDir->clear();
  if (!m_progress->isVisible()) m_stcNotice->hide();  // a stopped scan's line goes with its list
}

void CFernquillDlg::OnStartScan() {
  if (m_worker.running() || recovery_running_) return;
  if (m_cbDrive->currentIndex() < 0) {
    Prompts().Message(this, QString::fromUtf8(kCaptionNotice), QString::fromStdString(ScanMessage(ScanError::kNoDrive, "")));
    return;
  }
  StopSurvey();
  ClearViews();
  m_navigator.Reset();
  const QString drive = m_cbDrive->currentData().toString();
  m_btnStart->setEnabled(false);
  scan_running_ = true;
  scan_progress_shown_ = false;
  scan_drive_ = drive;
  SetWorking(true);
  // Opening the volume reads its boot sector, loading it reads the FAT root or the whole MFT:
  // both on the worker. Stop is offered once the volume turns out to be NTFS, whose scan is long.
  m_worker.Start(
      &m_bStopScan,
      [this, source = drive.toStdString(), hook = scan_hook_] {
        ScanError e = ScanError::kOk;
        try {
          e = m_navigator.Begin(source);
        } catch (const std::bad_alloc&) {
          e = ScanError::kNoMemory;
        }
        if (e == ScanError::kOk) {
          if (m_navigator.kind() == kKindNtfs) m_worker.Post([this] { OnLongScanStarted(); });
          ScanControl ctl;
          ctl.stop = &m_bStopScan;
          ctl.progress = [this, &hook](std::uint64_t done, std::uint64_t total) {
            m_worker.SetProgress(done, total);
            if (hook) hook(done, total);
          };
          try {
            e = m_navigator.Load(ctl);
          } catch (const std::bad_alloc&) {
            m_navigator.Reset();  // what was half built is no listing
            e = ScanError::kNoMemory;
          }
        }
        m_worker.Post([this, e] { OnScanFinished(e); });
      },
      {});
}

// The MFT scan is long: Stop, the notice and the progress bar come as soon as it starts.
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
  m_btnStop->hide();
  SetWorking(false);
  const std::string text = ScanMessage(e, m_navigator.drive());
  if (e == ScanError::kNoDrive)
    Prompts().Message(this, QString::fromUtf8(kCaptionNotice), QString::fromStdString(text));
  else if (!text.empty())
    ErrorBox(QString::fromStdString(text));
  if (m_navigator.loaded()) ShowListing();
  if (e == ScanError::kStopped && m_navigator.loaded()) {
    // What was read is shown, and said to be what it is: the status line keeps saying it
    // until the next scan or another volume.
    SetNoticeText(QString::fromUtf8(kScanStoppedStatus));
    m_stcNotice->show();
    Prompts().Message(this, QString::fromUtf8(kCaptionNotice), QString::fromUtf8(kScanStoppedText));
  }
  if (m_navigator.loaded() && e != ScanError::kStopped) StartSurvey();
  // Damage met on the way (a backup boot region read, a damaged case table), as the command
  // line says it.
  std::string notices;
  for (const std::string& n : m_navigator.Notices()) notices += (notices.empty() ? "" : "\n") + n;
  if (!notices.empty()) Prompts().Message(this, QString::fromUtf8(kCaptionNotice), QString::fromStdString(notices));
  // Over the listing, so the user reads it knowing that entries may be missing.
  const std::string unreadable = m_navigator.loaded() ? UnreadableMessage(m_navigator.UnreadableClusters()) : std::string();
  if (!unreadable.empty()) Prompts().Message(this, QString::fromUtf8(kCaptionNotice), QString::fromStdString(unreadable));
}

// What needs the whole volume (which clusters each entry claims, folders in free space) is
// found after the root is shown, on a worker of its own: the user browses meanwhile, and the
// directory shown is listed again when it ends.
void CFernquillDlg::StartSurvey() {
  std::shared_ptr<Engine> engine = m_navigator.survey_engine();
  if (!engine || engine->Surveyed() || m_surveyWorker.running()) return;
  m_bStopSurvey.store(false);
  auto result = std::make_shared<ScanError>(ScanError::kOk);
  if (!recovery_running_) {
    SetProgress(0, 1);
    ShowProgress(true);
    SetNoticeText(QString::fromUtf8(kSurveyingText));
  }
  m_surveyWorker.Start(
      &m_bStopSurvey,
      [this, engine, result] {
        ScanControl ctl;
        ctl.stop = &m_bStopSurvey;
        ctl.progress = [this](std::uint64_t done, std::uint64_t total) { m_surveyWorker.SetProgress(done, total); };
        *result = engine->Survey(ctl);
      },
      [this, engine, result] {
        if (closing_) return;
        if (!recovery_running_ && !scan_running_) ShowProgress(false);
        if (*result != ScanError::kOk || m_navigator.survey_engine() != engine) return;
        if (flat_view_ || m_worker.running() || m_navigator.CurrentDir() == nullptr) return;
        // The directory shown again, with what the survey learnt (the orphan folder at the root).
        auto entries = std::make_shared<std::vector<Entry>>();
        auto ok = std::make_shared<bool>(false);
        const Entry dir = *m_navigator.CurrentDir();
        m_worker.Start(
            nullptr, [this, dir, entries, ok] { *ok = m_navigator.ReadDirectory(dir, entries.get()); },
            [this, engine, entries, ok] {
              if (!*ok || m_navigator.survey_engine() != engine || flat_view_) return;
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

// --- Listing and navigation -----------------------------------------------------------------

void CFernquillDlg::ShowListing() {
  const Listing& listing = m_navigator.Current();
  if (flat_view_) {
    flat_view_ = false;
    m_pageFiles->SetFolderColumnShown(false);
  }
  m_treeDir->clear();
  // Above the root's folders: every deleted file of the volume in one list.
  if (m_navigator.AtRoot()) m_treeDir->AddItem(QString::fromUtf8(kFlatViewText), kImageDeletedDir, kFlatViewIndex);
  for (std::size_t i = 0; i < listing.dirs.size(); ++i) {
    const ListedEntry& d = listing.dirs[i];
    if (d.go_up)
      m_treeDir->AddItem(QString::fromUtf8(kGoUpText), kImageGoUp, static_cast<int>(i));
    else
      m_treeDir->AddItem(QString::fromStdString(d.name), d.deleted ? kImageDeletedDir : kImageDir, static_cast<int>(i));
  }
  m_pageFiles->ShowFiles(listing.files, m_navigator.CurrentPath());
  m_treeDir->scrollToTop();  // the go-up item in view
}

// Every deleted file below the root, read on the worker through a walk of the whole tree.
void CFernquillDlg::ShowFlatView() {
  if (m_worker.running() || recovery_running_ || !m_navigator.loaded()) return;
  auto rows = std::make_shared<std::vector<ListedEntry>>();
  auto oom = std::make_shared<bool>(false);
  std::shared_ptr<const Engine> engine = m_navigator.shared_engine();
  SetWorking(true);
  m_btnStart->setEnabled(false);
  m_worker.Start(
      nullptr,
      [engine, rows, oom] {
        try {
          *rows = DeletedFileRows(*engine);
        } catch (const std::bad_alloc&) {
          std::vector<ListedEntry>().swap(*rows);
          *oom = true;
        }
      },
      [this, rows, oom]() mutable {
        SetWorking(false);
        m_btnStart->setEnabled(!recovery_running_);
        if (*oom) {
          ErrorBox(QString::fromUtf8(kOutOfMemoryText));
          return;
        }
        flat_view_ = true;
        m_treeDir->clear();
        m_treeDir->AddItem(QString::fromUtf8(kGoUpText), kImageGoUp, kFlatViewIndex);
        m_pageFiles->SetFolderColumnShown(true);
        m_pageFiles->ShowFiles(std::move(*rows));
      });
}

void CFernquillDlg::LeaveFlatView() { ShowListing(); }

// Backspace: one folder up, or out of the flat view.
void CFernquillDlg::GoUpByKey() {
  if (m_worker.running() || recovery_running_ || !m_navigator.loaded()) return;
  if (flat_view_) {
    LeaveFlatView();
    return;
  }
  if (m_navigator.AtRoot()) return;
  for (int i = 0; i < m_treeDir->topLevelItemCount(); ++i) {
    QTreeWidgetItem* it = m_treeDir->topLevelItem(i);
    if (CPCTreeCtrl::ImageOf(it) == kImageGoUp) {
      m_treeDir->setCurrentItem(it);
      OnDblclkDirTree();
      return;
    }
  }
}

bool CFernquillDlg::eventFilter(QObject* watched, QEvent* e) {
  if (watched == m_treeDir && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (m_treeDir->currentItem() != nullptr) OnDblclkDirTree();
      return true;
    }
    if (key == Qt::Key_Backspace) {
      GoUpByKey();
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}

void CFernquillDlg::ApplyFilter() { m_pageFiles->model()->SetFilter(m_filterBar->Current()); }

void CFernquillDlg::ShowCounts() {
  const FileRowModel* m = m_pageFiles->model();
  m_filterBar->SetCounts(m->rowCount(), m->TotalCount(), m->TickedCount(), m->TickedBytes());
}

// The rows shown, as they are ordered, with every text of the list and the size in bytes.
void CFernquillDlg::OnExportCsv() {
  const FileRowModel* m = m_pageFiles->model();
  if (m->rowCount() == 0) {
    Prompts().Message(this, QString::fromUtf8(kCaptionNotice), QString::fromUtf8(kExportNothingText));
    return;
  }
  const QString path = Prompts().ChooseSaveFile(this, QString::fromUtf8(kExportTitle), QString::fromUtf8(kExportFileName));
  if (path.isEmpty()) return;
  std::vector<const ListedEntry*> rows;
  rows.reserve(static_cast<std::size_t>(m->rowCount()));
  for (int r = 0; r < m->rowCount(); ++r) rows.push_back(&m->Row(r));
  const std::string out = CsvOfRows(flat_view_, rows);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      f.write(out.data(), static_cast<qint64>(out.size())) != static_cast<qint64>(out.size()) || !f.flush()) {
    ErrorBox(QString::fromUtf8(kExportFailedText).arg(path, f.errorString()));
  }
}

void CFernquillDlg::OnDblclkDirTree() {
  // While a scan builds the volume, a directory opens, or a recovery reads the volume, the
  // listing stays as it is.
  if (m_worker.running() || recovery_running_) return;
  QTreeWidgetItem* item = m_treeDir->currentItem();
  if (item == nullptr) {
    ErrorBox(QString::fromUtf8(kNoDirChosenText));
    return;
  }
  if (!m_navigator.loaded()) return;
  const int index = CPCTreeCtrl::IndexOf(item);
  if (index == kFlatViewIndex) {
    if (flat_view_)
      LeaveFlatView();
    else
      ShowFlatView();
    return;
  }
  const Listing& cur = m_navigator.Current();
  if (index < 0 || static_cast<std::size_t>(index) >= cur.dirs.size()) return;
  const ListedEntry dir = cur.dirs[static_cast<std::size_t>(index)];
  if (dir.go_up) {
    if (m_navigator.GoUp()) ShowListing();
    return;
  }
  // The directory is read on the worker (FAT reads its clusters from the volume, which a
  // failing stick can make slow); the views change when it has been read.
  auto entries = std::make_shared<std::vector<Entry>>();
  auto ok = std::make_shared<bool>(false);
  auto oom = std::make_shared<bool>(false);
  auto problem = std::make_shared<ListProblem>(ListProblem::kNone);
  SetWorking(true);
  m_btnStart->setEnabled(false);
  m_worker.Start(
      nullptr,
      [this, dir, entries, ok, oom, problem] {
        try {
          *ok = m_navigator.ReadDirectory(dir.entry, entries.get(), problem.get());
        } catch (const std::bad_alloc&) {
          entries->clear();
          *oom = true;
        }
      },
      [this, dir, entries, ok, oom, problem] {
        SetWorking(false);
        m_btnStart->setEnabled(!recovery_running_);
        if (*oom) {
          ErrorBox(QString::fromUtf8(kOutOfMemoryText));
          return;
        }
        if (*ok) {
          m_navigator.Enter(dir, std::move(*entries));
          ShowListing();
          return;
        }
        // The listing is unchanged, so the views stay as they were.
        const char* text = m_navigator.kind() == kKindNtfs    ? kMftRecordErrorText
                           : *problem == ListProblem::kTable ? kReadDiskErrorText
                                                             : kReadDirErrorText;
        ErrorBox(QString::fromUtf8(text));
      });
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
  SetWorking(running);
}

void CFernquillDlg::OnShowNotice(const QString& text) {
  if (closing_) return;
  Prompts().Message(this, QString::fromUtf8(kCaptionNotice), text);
}

void CFernquillDlg::OnShowCompletion(const QString& text, const QString& details, const QString& folder) {
  if (closing_) return;
  if (!Prompts().MessageOfferingFolder(this, QString::fromUtf8(kCaptionNotice), text, details)) return;
  if (!Prompts().OpenUrl(QUrl::fromLocalFile(folder)))
    Prompts().Message(this, QString::fromUtf8(kCaptionNotice), QString::fromUtf8(kFolderNotOpenedText).arg(folder));
}

bool CFernquillDlg::ShowNoticeBlocking(const std::string& text) {
  return RunBlocking([this, text] { OnShowNotice(QString::fromStdString(text)); });
}

bool CFernquillDlg::ShowCompletionBlocking(const std::string& text, const std::string& details,
                                           const std::string& folder) {
  return RunBlocking([this, text, details, folder] {
    OnShowCompletion(QString::fromStdString(text), QString::fromStdString(details), QString::fromStdString(folder));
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

// --- Manual and About -----------------------------------------------------------------------

void CFernquillDlg::OnOpenManual() {
  const QUrl url = ManualUrl(QCoreApplication::applicationDirPath());
  if (Prompts().OpenUrl(url)) return;
  // No browser took it (none installed, or no desktop to start one): say where the manual is.
  Prompts().Message(this, QString::fromUtf8(kCaptionNotice),
                    QString::fromUtf8(kManualNotOpenedText).arg(url.toLocalFile()));
}

void CFernquillDlg::OnAbout() {
  CAboutDlg about(this);
  about.exec();
}

}  // namespace fernquill
