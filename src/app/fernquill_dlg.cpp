#include "app/fernquill_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QThread>
#include <QUrl>
#include <algorithm>

#include "app/about_dlg.h"
#include "app/manual.h"
#include "app/mount_launcher.h"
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

  m_stcDrive = new QLabel(QString::fromUtf8(kDriveLabel), this);
  m_stcDrive->setObjectName(QStringLiteral("stcDrive"));
  m_stcDrive->setGeometry(du.Rect(7, 28, 35, 8));
  m_cbDrive = new DriveComboBox(this);
  m_cbDrive->setObjectName(QStringLiteral("cbDrive"));
  m_cbDrive->setGeometry(du.X(49), du.Y(26), du.X(48), du.Y(14));
  m_btnStart = MakeButton(this, "btnStart", QString::fromUtf8(kStartScanButton), du.Rect(102, 26, 50, 14));
  m_btnStop = MakeButton(this, "btnStop", QString::fromUtf8(kStopScanButton), du.Rect(160, 26, 50, 14));
  m_btnStop->hide();
  m_btnDeep = MakeButton(this, "btnDeep", QString::fromUtf8(kDeepScanButton), du.Rect(290, 26, 50, 14));
  m_btnDeep->setToolTip(QString::fromUtf8(kDeepScanTip));
  m_btnOpenInFiles = MakeButton(this, "btnOpenInFiles", QString::fromUtf8(kOpenInFilesButton), du.Rect(346, 26, 84, 14));
  m_btnOpenInFiles->setToolTip(QString::fromUtf8(kOpenInFilesTip));
  m_btnOpenInFiles->setEnabled(false);
  m_btnManual = MakeButton(this, "btnManual", QString::fromUtf8(kManualButton), du.Rect(218, 26, 50, 14));
  m_btnOpenImage = MakeButton(this, "btnOpenImage", QString::fromUtf8(kOpenImageButton), du.Rect(218, 26, 66, 14));
  m_btnAbout = MakeButton(this, "btnAbout", QString::fromUtf8(kAboutButton), du.Rect(0, 26, 30, 14));
  m_btnAbout->setToolTip(QString::fromUtf8(kAboutTip));
  // The least size keeps the top row whole (About and the manual follow the right edge and may
  // not run over the buttons at the left) and the list a few rows high; never more than the
  // template's size.
  const int top_row_right = m_btnOpenInFiles->geometry().right() + 1;
  const int least_width = top_row_right + 8 + m_btnAbout->width() + 8 + m_btnManual->width() + 15;
  setMinimumSize(std::min(least_width, client.width()), std::min(du.Y(200), client.height()));

  m_stcVersion = new QLabel(QString::fromUtf8(kVersionLine), this);
  m_stcVersion->setObjectName(QStringLiteral("stcVersion"));
  m_stcVersion->setGeometry(du.Rect(7, 304, 57, 11));

  // In the band above the top row, where nothing of the template stands.
  m_stcPath = new QLabel(this);
  m_stcPath->setObjectName(QStringLiteral("stcPath"));
  m_stcPath->setTextFormat(Qt::PlainText);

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
  connect(m_btnDeep, &QPushButton::clicked, this, &CFernquillDlg::OnStartDeepScan);
  connect(m_btnStop, &QPushButton::clicked, this, &CFernquillDlg::OnStopScan);
  connect(m_btnOpenInFiles, &QPushButton::clicked, this, &CFernquillDlg::OnOpenInFiles);
  // Mounts a crash left behind are cleared before this window makes its own.
  m_mount = new MountLauncher(this);
  MountLauncher::CleanStaleMounts(MountLauncher::MountBase(), [](const QString& dir) { return MountLauncher::Unmount(dir); });
  // Run through pkexec, the mounts were made in the desktop user's folder: cleared there too.
  if (const DesktopMount plan = PlanDesktopMount(MountLauncher::GatherDesktopFacts());
      plan.how == DesktopMount::How::kForUser && QFileInfo(QString::fromStdString(plan.base)).isDir())
    MountLauncher::CleanStaleMounts(QString::fromStdString(plan.base), [](const QString& dir) { return MountLauncher::Unmount(dir); });
  // The desktop's file manager (xdg-open) shows the folder.
  connect(m_mount, &MountLauncher::ready, this, [this](const QString& folder) {
    if (!closing_) Prompts().OpenUrl(QUrl::fromLocalFile(folder));
  });
  connect(m_mount, &MountLauncher::failed, this, [this](const QString& text) {
    if (!closing_) ErrorBox(text);
    UpdateOpenInFiles();
  });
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

  // The window starts wide enough that the list beside the tree's share shows the six first
  // columns whole; the template's size stays the least one.
  const int page_share = 100 - m_splitter->percent();
  const int wide = (m_pageFiles->FirstColumnsWidth() + 2 * fw + 2) * 100 / page_share + 1;
  if (wide > client.width()) resize(wide, client.height());
  RestoreWindowState();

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
  m_stcPath->setGeometry(m_stcDrive->x(), 12, cx - 15 - m_stcDrive->x(), m_stcPath->sizeHint().height());
  ShowPath(path_text_);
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
  m_btnDeep->move(du.X(290), du.Y(26));
  m_btnOpenInFiles->move(du.X(346), du.Y(26));
}

// Offered once a volume is shown and while nothing else reads it for the window.
void CFernquillDlg::UpdateOpenInFiles() {
  if (m_btnOpenInFiles == nullptr) return;
  m_btnOpenInFiles->setEnabled(m_navigator.loaded() && !scan_running_ && !recovery_running_);
}

void CFernquillDlg::OnOpenInFiles() {
  if (!m_navigator.loaded() || scan_running_) return;
  const QString volume = QString::fromStdString(m_navigator.drive());
  if (m_mount->mounted() && m_mount->volume() == volume) {
    Prompts().OpenUrl(QUrl::fromLocalFile(m_mount->folder()));
    return;
  }
  m_mount->Mount(volume, deep_scan_);
}

void CFernquillDlg::ShowPath(const QString& text) {
  path_text_ = text;
  // Nothing shown and nothing to choose: the line says why, where the narrow drive box cannot.
  const QString whole = !text.isEmpty()              ? QString::fromUtf8(kCurrentFolderLabel) + text
                        : m_cbDrive != nullptr && m_cbDrive->count() == 0 ? QString::fromUtf8(kNoVolumesText)
                                                  : QString();
  const QString shown = m_stcPath->fontMetrics().elidedText(whole, Qt::ElideMiddle, m_stcPath->width());
  m_stcPath->setText(shown);
  m_stcPath->setToolTip(shown == whole ? QString() : whole);
}

void CFernquillDlg::ShowChosenDriveTip() {
  const int i = m_cbDrive->currentIndex();
  m_cbDrive->setToolTip(m_cbDrive->count() == 0 ? QString::fromUtf8(kNoVolumesText)
                        : i < 0                 ? QString()
                                                : m_cbDrive->itemData(i, Qt::ToolTipRole).toString());
}

void CFernquillDlg::keyPressEvent(QKeyEvent* e) {
  // Enter never closes the window; Escape does, through reject(), unless it was meant for a
  // text field (it empties the field) or would end a scan or a recovery the user did not ask
  // to end.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    if (auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget()); field != nullptr && isAncestorOf(field)) {
      field->clear();
      e->accept();
      return;
    }
    if (!ConfirmCloseWhileBusy()) {
      e->accept();
      return;
    }
  }
  QDialog::keyPressEvent(e);
}

bool CFernquillDlg::ConfirmCloseWhileBusy() {
  if (close_confirmed_ || closing_ || !(scan_running_ || recovery_running_)) return true;
  const char* question = recovery_running_ ? kCloseDuringRecoveryQuestion : kCloseDuringScanQuestion;
  close_confirmed_ = Prompts().Ask(this, QString::fromUtf8(kCaptionNotice), QString::fromUtf8(question));
  return close_confirmed_;
}

void CFernquillDlg::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  menu.addAction(m_actAbout);
  menu.exec(e->globalPos());
}

void CFernquillDlg::closeEvent(QCloseEvent* e) {
  if (!ConfirmCloseWhileBusy()) {
    e->ignore();
    return;
  }
  SaveWindowState();
  Shutdown();
  QDialog::closeEvent(e);
}

void CFernquillDlg::done(int r) {
  SaveWindowState();
  Shutdown();
  QDialog::done(r);
}

// A size below the least one (another screen, settings edited by hand) gives way to it.
void CFernquillDlg::RestoreWindowState() {
  QSettings settings;
  const QSize size = settings.value(QString::fromUtf8(kWindowSizeKey)).toSize();
  if (size.isValid()) resize(size.expandedTo(minimumSize()));
  bool ok = false;
  const int percent = settings.value(QString::fromUtf8(kSplitPercentKey)).toInt(&ok);
  if (ok) m_splitter->SetPercent(percent);
  QList<int> widths;
  for (const QString& w : settings.value(QString::fromUtf8(kColumnWidthsKey)).toStringList()) widths << w.toInt();
  m_pageFiles->SetColumnWidths(widths);
  if (settings.value(QString::fromUtf8(kWindowMaximizedKey)).toBool()) setWindowState(windowState() | Qt::WindowMaximized);
}

// Only a window that was shown has a size worth keeping; a maximised one keeps its size before.
void CFernquillDlg::SaveWindowState() {
  if (closing_ || !isVisible()) return;
  QSettings settings;
  const bool maximized = isMaximized();
  const bool normal_known = maximized && normalGeometry().isValid();
  settings.setValue(QString::fromUtf8(kWindowSizeKey), normal_known ? normalGeometry().size() : size());
  settings.setValue(QString::fromUtf8(kWindowMaximizedKey), maximized);
  settings.setValue(QString::fromUtf8(kSplitPercentKey), m_splitter->percent());
  QStringList widths;
  for (int w : m_pageFiles->ColumnWidths()) widths << QString::number(w);
  settings.setValue(QString::fromUtf8(kColumnWidthsKey), widths);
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
  if (m_mount != nullptr) m_mount->Unmount();
}

// What the drive list shows for a volume: a device by its path, an image file by its name
// (its full path is the item's data and tooltip).
QString CFernquillDlg::DriveDisplayText(const QString& path) {
  if (path.startsWith(QLatin1String("/dev/"))) return path;
  return QFileInfo(path).fileName();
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
  ShowChosenDriveTip();
  if (path_text_.isEmpty()) ShowPath(QString());
}

// Probing the system's volumes and the images' partition tables reads each of them (a failing
// stick can take seconds): that happens on a worker, and the list is filled again when it ends.
void CFernquillDlg::RefreshDriveList() {
  auto found = std::make_shared<QList<QPair<QString, QString>>>();
  auto listed = std::make_shared<bool>(true);
  auto gone = std::make_shared<QStringList>();
  const QStringList images = images_;
  m_listWorker.Start(
      nullptr,
      [found, images, listed, gone, sys_block = sys_block_dir_] {
        for (const VolumeEntry& v : ListVolumes(listed.get(), sys_block))
          found->append({QString::fromStdString(v.path), QString::fromStdString(VolumeEntryText(v))});
        for (const QString& img : images) {
          // An image file removed since it was opened leaves the list.
          if (!QFileInfo::exists(img)) {
            gone->append(img);
            continue;
          }
          for (const DriveEntry& e : ImageDriveEntries(img.toStdString()))
            found->append({QString::fromStdString(e.name), QString::fromStdString(e.text)});
        }
      },
      [this, found, images, listed, gone] {
        if (closing_) return;
        // The system would not say which volumes it has: the list holds the images alone.
        if (!*listed) ErrorBox(QString::fromUtf8(kInitDrivesErrorText));
        QStringList probed = images;
        for (const QString& img : *gone) {
          images_.removeAll(img);
          probed.removeAll(img);
        }
        if (*found != drives_ || !gone->isEmpty()) {
          drives_ = *found;
          // Under a running scan the list stays as it is; the next drop-down shows what was found.
          if (!m_worker.running()) FillDriveList(true);
        }
        if (probed != images_) RefreshDriveList();  // an image opened meanwhile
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
  // A filter was set for the files of one volume: another one starts with all of its files.
  if (chosen != filter_volume_) {
    filter_volume_ = chosen;
    if (m_filterBar != nullptr) m_filterBar->Clear();
  }
  if (m_navigator.engine() == nullptr || chosen.toStdString() == m_navigator.drive()) return;
  if (m_pageFiles->recovering()) return;  // the job keeps its volume; the views stay until it ends
  StopSurvey();
  ClearViews();
  m_mount->Unmount();
  m_session.Close();
  UpdateOpenInFiles();
}

// While a scan or a directory open runs: no second one, no other volume, no recovery.
void CFernquillDlg::SetWorking(bool working) {
  m_cbDrive->setEnabled(!working);
  m_btnOpenImage->setEnabled(!working);
}

// The dialog starts in the folder of the image last opened, also in an earlier session.
void CFernquillDlg::OnOpenImage() {
  QSettings settings;
  const QString key = QString::fromUtf8(kLastImageFolderKey);
  const QString path = Prompts().ChooseImage(this, settings.value(key).toString());
  if (path.isEmpty()) return;
  settings.setValue(key, QFileInfo(path).absolutePath());
  AddImage(path);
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
