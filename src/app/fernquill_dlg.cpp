#include "app/fernquill_dlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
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
#include "page/browse_file_dialog.h"
#include "recovery/messages.h"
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
  setWindowTitle(QStringLiteral("岚鹊文件恢复"));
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

  m_stcDrive = new QLabel(QStringLiteral("选择驱动器"), this);
  m_stcDrive->setObjectName(QStringLiteral("stcDrive"));
  m_stcDrive->setGeometry(du.Rect(7, 28, 35, 8));
  m_cbDrive = new DriveComboBox(this);
  m_cbDrive->setObjectName(QStringLiteral("cbDrive"));
  m_cbDrive->setGeometry(du.X(49), du.Y(26), du.X(48), du.Y(14));
  m_btnStart = MakeButton(this, "btnStart", QStringLiteral("开始扫描"), du.Rect(102, 26, 50, 14));
  m_btnStop = MakeButton(this, "btnStop", QStringLiteral("停止扫描"), du.Rect(160, 26, 50, 14));
  m_btnStop->hide();
  m_btnManual = MakeButton(this, "btnManual", QStringLiteral("使用手册"), du.Rect(218, 26, 50, 14));
  m_btnOpenImage = MakeButton(this, "btnOpenImage", QStringLiteral("打开镜像文件…"), du.Rect(218, 26, 66, 14));
  m_btnAbout = MakeButton(this, "btnAbout", QStringLiteral("关于"), du.Rect(0, 26, 30, 14));
  m_btnAbout->setToolTip(QStringLiteral("关于 Fernquill"));

  m_stcVersion = new QLabel(QStringLiteral("版本信息：1.0.0\t反馈：请到项目主页提交问题"), this);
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
  m_stcNotice = new QLabel(QStringLiteral("提示"), this);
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

  m_actAbout = new QAction(QStringLiteral("关于 Fernquill(&A)..."), this);
  m_actAbout->setObjectName(QStringLiteral("actionAbout"));
  connect(m_actAbout, &QAction::triggered, this, &CFernquillDlg::OnAbout);

  connect(m_btnStart, &QPushButton::clicked, this, &CFernquillDlg::OnStartScan);
  connect(m_btnStop, &QPushButton::clicked, this, &CFernquillDlg::OnStopScan);
  connect(m_btnManual, &QPushButton::clicked, this, &CFernquillDlg::OnOpenManual);
  connect(m_btnOpenImage, &QPushButton::clicked, this, &CFernquillDlg::OnOpenImage);
  connect(m_btnAbout, &QPushButton::clicked, this, &CFernquillDlg::OnAbout);
  connect(m_cbDrive, &DriveComboBox::dropDown, this, &CFernquillDlg::OnDropdownDriveList);

  FillDriveList();
  m_cbDrive->setCurrentIndex(-1);

  m_tabMain->setGeometry(0, 100, client.width(), client.height() - 135);
  const int fw = m_tabMain->frameWidth();
  m_tabClient->setGeometry(m_tabMain->rect().adjusted(fw, fw, -fw, -fw));

  m_treeDir = new CPCTreeCtrl(m_tabClient);
  m_treeDir->setGeometry(QRect(QPoint(10, 10), QPoint(299, 99)));
  connect(m_treeDir, &CPCTreeCtrl::dirDoubleClicked, this, &CFernquillDlg::OnDblclkDirTree);

  m_pageFiles = new CBrowseFileDialog(this, m_tabClient);
  m_pageFiles->show();

  m_splitter = new CSplitManager(m_tabClient);
  m_splitter->SetOrientation(0);
  m_splitter->SetBarWidth(1);
  m_splitter->SetFirstPane(m_treeDir, 40);
  m_splitter->SetSecondPane(m_pageFiles);
  m_splitter->CreateSplitter(m_tabClient, m_tabClient->rect());

  m_stcVersion->setGeometry(0, client.height() - 25, client.width(), m_stcVersion->height());

  scan_poll_.setInterval(50);
  connect(&scan_poll_, &QTimer::timeout, this, &CFernquillDlg::PollScan);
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
}

// The drive list keeps its template width unless a device path needs more; the buttons to its
// right move along with its right edge.
void CFernquillDlg::LayoutTopRow() {
  const DialogUnits du(font());
  int text = 0;
  const QFontMetrics fm(m_cbDrive->font());
  for (int i = 0; i < m_cbDrive->count(); ++i) text = std::max(text, fm.horizontalAdvance(m_cbDrive->itemText(i)));
  const int want = std::min(text + 36, du.X(150));
  const int width = std::max(du.X(48), want);
  const int extra = width - du.X(48);
  m_cbDrive->setGeometry(du.X(49), du.Y(26), width, m_btnStart->height());
  m_btnStart->move(du.X(102) + extra, du.Y(26));
  m_btnStop->move(du.X(160) + extra, du.Y(26));
  m_btnOpenImage->move(du.X(218) + extra, du.Y(26));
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
  if (scan_worker_.joinable()) scan_worker_.join();
  scan_running_ = false;
  scan_poll_.stop();
  if (m_pageFiles != nullptr) m_pageFiles->Shutdown();
}

// --- Drive list -----------------------------------------------------------------------------

void CFernquillDlg::FillDriveList() {
  QStringList paths;
  for (const VolumeEntry& v : ListVolumes()) paths << QString::fromStdString(v.path);
  paths << images_;
  paths.sort();
  paths.removeDuplicates();
  m_cbDrive->clear();
  for (const QString& p : paths) {
    m_cbDrive->addItem(DriveDisplayText(p), p);
    m_cbDrive->setItemData(m_cbDrive->count() - 1, p, Qt::ToolTipRole);
  }
  m_cbDrive->setCurrentIndex(-1);
  // The open list is wide enough for whole paths even where the box itself is narrow.
  const QFontMetrics fm(m_cbDrive->font());
  int widest = 0;
  for (const QString& p : paths) widest = std::max(widest, fm.horizontalAdvance(DriveDisplayText(p)));
  m_cbDrive->view()->setMinimumWidth(widest + 24);
  LayoutTopRow();
}

void CFernquillDlg::OnDropdownDriveList() { FillDriveList(); }

void CFernquillDlg::AddImage(const QString& path) {
  if (path.isEmpty()) return;
  if (!images_.contains(path)) images_ << path;
  FillDriveList();
  m_cbDrive->setCurrentIndex(m_cbDrive->findData(path));
}

void CFernquillDlg::OnOpenImage() { AddImage(Prompts().ChooseImage(this)); }

// --- Scan -----------------------------------------------------------------------------------

void CFernquillDlg::ErrorBox(const QString& text) { Prompts().Message(this, QString::fromUtf8(kCaptionError), text); }

void CFernquillDlg::ClearViews() {
  m_pageFiles->ClearFiles();
  m_treeDir->clear();
}

void CFernquillDlg::OnStartScan() {
  if (scan_running_ || recovery_running_) return;
  if (m_cbDrive->currentIndex() < 0) {
    Prompts().Message(this, QString::fromUtf8(kCaptionNotice), QString::fromStdString(ScanMessage(ScanError::kNoDrive, "")));
    return;
  }
  ClearViews();
  const QString drive = m_cbDrive->currentData().toString();
  m_bStopScan.store(false);
  const ScanError begun = m_session.Begin(drive.toStdString());
  if (begun != ScanError::kOk) {
    const QString text = QString::fromStdString(ScanMessage(begun, drive.toStdString()));
    if (begun == ScanError::kNoDrive)
      Prompts().Message(this, QString::fromUtf8(kCaptionNotice), text);
    else
      ErrorBox(text);
    if (begun == ScanError::kUnknownFormat) {
      m_btnStart->setEnabled(true);
      m_btnStop->hide();
    }
    return;
  }
  if (m_session.kind() != kKindNtfs) {
    // FAT and FAT32 list their root at once, here on the UI thread.
    ScanControl ctl;
    ctl.stop = &m_bStopScan;
    const ScanError loaded = m_session.Load(ctl);
    if (m_session.loaded()) ShowListing();
    const std::string text = ScanMessage(loaded, m_session.drive());
    if (!text.empty()) ErrorBox(QString::fromStdString(text));
    return;
  }
  // NTFS reads the whole MFT: on a worker, with Stop, progress and notice.
  m_btnStart->setEnabled(false);
  m_btnStop->show();
  scan_running_ = true;
  scan_progress_shown_ = false;
  scan_drive_ = drive;
  scan_done_.store(0);
  scan_total_.store(0);
  scan_poll_.start();
  scan_worker_ = std::thread([this, hook = scan_hook_] {
    ScanControl ctl;
    ctl.stop = &m_bStopScan;
    ctl.progress = [this, &hook](std::uint64_t done, std::uint64_t total) {
      scan_total_.store(total, std::memory_order_relaxed);
      scan_done_.store(done, std::memory_order_relaxed);
      if (hook) hook(done, total);
    };
    const ScanError e = m_session.Load(ctl);
    QMetaObject::invokeMethod(this, [this, e] { OnScanFinished(e); }, Qt::QueuedConnection);
  });
}

void CFernquillDlg::PollScan() {
  if (!scan_running_) return;
  const std::uint64_t total = scan_total_.load(std::memory_order_relaxed);
  const std::uint64_t done = scan_done_.load(std::memory_order_relaxed);
  if (total == 0) return;  // still reading the MFT's own record
  if (!scan_progress_shown_) {
    scan_progress_shown_ = true;
    ShowProgress(true);
    SetNoticeText(QStringLiteral("正在扫描%1盘：").arg(DriveDisplayText(scan_drive_)));
  }
  SetProgress(done, total);
}

void CFernquillDlg::OnScanFinished(ScanError e) {
  if (closing_ || !scan_running_) return;
  if (scan_worker_.joinable()) scan_worker_.join();
  scan_running_ = false;
  scan_poll_.stop();
  ShowProgress(false);
  const std::string text = ScanMessage(e, m_session.drive());
  if (!text.empty()) ErrorBox(QString::fromStdString(text));
  if (m_session.loaded()) ShowListing();
  m_btnStart->setEnabled(true);
  m_btnStop->hide();
  // Over the listing, so the user reads it knowing that entries may be missing.
  const std::string unreadable = m_session.loaded() ? UnreadableMessage(m_session.UnreadableClusters()) : std::string();
  if (!unreadable.empty()) Prompts().Message(this, QString::fromUtf8(kCaptionNotice), QString::fromStdString(unreadable));
}

void CFernquillDlg::OnStopScan() {
  m_bStopScan.store(true);
  m_btnStop->hide();
}

// --- Listing and navigation -----------------------------------------------------------------

void CFernquillDlg::ShowListing() {
  const Listing& listing = m_session.Current();
  m_treeDir->clear();
  for (std::size_t i = 0; i < listing.dirs.size(); ++i) {
    const ListedEntry& d = listing.dirs[i];
    if (d.go_up)
      m_treeDir->AddItem(QString::fromUtf8(kGoUpText), kImageGoUp, static_cast<int>(i));
    else
      m_treeDir->AddItem(QString::fromStdString(d.name), d.deleted ? kImageDeletedDir : kImageDir, static_cast<int>(i));
  }
  m_pageFiles->ShowFiles(listing.files);
}

void CFernquillDlg::OnDblclkDirTree() {
  // While a scan builds the volume or a recovery reads it, the listing must stay as it is.
  if (scan_running_ || recovery_running_) return;
  QTreeWidgetItem* item = m_treeDir->currentItem();
  if (item == nullptr) {
    ErrorBox(QStringLiteral("请选择要打开的目录！"));
    return;
  }
  if (!m_session.loaded()) return;
  const int index = CPCTreeCtrl::IndexOf(item);
  if (index < 0) return;
  if (m_session.OpenDir(static_cast<std::size_t>(index))) {
    ShowListing();
    return;
  }
  // The listing is unchanged, so the views stay as they were.
  ErrorBox(m_session.kind() == kKindNtfs ? QStringLiteral("查询MFT记录号错误!") : QStringLiteral("读取目录项错误!"));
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
}

void CFernquillDlg::OnShowNotice(const QString& text) {
  if (closing_) return;
  Prompts().Message(this, QString::fromUtf8(kCaptionNotice), text);
}

bool CFernquillDlg::ShowNoticeBlocking(const std::string& text) {
  if (QThread::currentThread() == thread()) {
    OnShowNotice(QString::fromStdString(text));
    return !closing_;
  }
  auto shown = std::make_shared<bool>(false);
  {
    std::lock_guard<std::mutex> lock(notice_mu_);
    if (notice_aborted_) return false;
  }
  QMetaObject::invokeMethod(
      this,
      [this, shown, text] {
        OnShowNotice(QString::fromStdString(text));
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

void CFernquillDlg::OnOpenManual() { Prompts().OpenUrl(ManualUrl(QCoreApplication::applicationDirPath())); }

void CFernquillDlg::OnAbout() {
  CAboutDlg about(this);
  about.exec();
}

}  // namespace fernquill
