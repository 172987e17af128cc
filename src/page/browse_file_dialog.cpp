/*
 * Builds the file pane and drives recovery and preview from it. Ticks made in the table or by the
 * buttons go through model_ into ticks_, which OnRecoverFiles turns into the list of files to
 * recover. Starting a recovery runs through the same steps in OnRecoverFiles and RecoverRows:
 * check that nothing else is running, ask for a folder, clear the cancel flag, start job_, then
 * switch the buttons and the host to the running state. The job's ended signal brings OnJobEnded,
 * which undoes that state. The job holds a pointer to m_bCancelRecover, through which
 * OnCancelRecover asks it to stop.
 */
#include "page/browse_file_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QStyle>
#include <QMenu>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <algorithm>

#include "controls/cut_text_tip.h"
#include "controls/dialog_units.h"
#include "controls/ui_prompts.h"
#include "page/preview_dialog.h"
#include "page/recovery_host.h"
#include "navigator/messages.h"
#include "navigator/navigator.h"
#include "navigator/window_texts.h"
#include "recovery/recover.h"
#include "volume/platform/platform.h"

namespace fernquill {
namespace {

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, const QRect& r) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(QString::fromLatin1(name));
  // Keeps Enter from pressing the button by default when the page sits in a dialog.
  b->setAutoDefault(false);
  b->setGeometry(r);
  return b;
}

}  // namespace

// job_ keeps the address of m_bCancelRecover, and model_ that of ticks_. Both targets are declared
// before their users in the class, so they are built earlier and destroyed later; keep that order.
CBrowseFileDialog::CBrowseFileDialog(RecoveryHost* host, QWidget* parent)
    : QWidget(parent), host_(host), job_(host, &m_bCancelRecover) {
  setObjectName(QStringLiteral("pageFiles"));
  setFont(DialogFont(8));
  const DialogUnits du(font());
  resize(du.X(318), du.Y(224));

  m_listFiles = new QTableView(this);
  m_listFiles->setObjectName(QStringLiteral("listFiles"));
  model_.SetSelection(&ticks_);
  m_listFiles->setModel(&model_);
  m_listFiles->setGeometry(du.Rect(7, 7, 303, 121));
  m_listFiles->setShowGrid(true);
  m_listFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_listFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  // Sorting is wired by hand below. Turning the view's own sorting on would sort at once by the
  // current indicator and lose the listing's order.
  m_listFiles->setSortingEnabled(false);
  m_listFiles->setWordWrap(false);
  // A name or folder the column cuts short shows whole in its tooltip.
  m_listFiles->setItemDelegate(new CutTextTipDelegate(m_listFiles));
  m_listFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_listFiles->verticalHeader()->hide();
  m_listFiles->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  m_listFiles->verticalHeader()->setDefaultSectionSize(m_listFiles->fontMetrics().height() + 6);
  m_listFiles->horizontalHeader()->setDefaultSectionSize(120);
  m_listFiles->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_listFiles->horizontalHeader()->setHighlightSections(false);
  // A click on a column header orders the rows by it (again: the other way); the listing's
  // own order until the first click.
  m_listFiles->horizontalHeader()->setSectionsClickable(true);
  m_listFiles->horizontalHeader()->setSortIndicatorShown(true);
  // Column -1 means no sort column. It is set before the connection below, so it does not reach
  // the model as a sort request.
  m_listFiles->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  connect(m_listFiles->horizontalHeader(), &QHeaderView::sortIndicatorChanged, &model_,
          [this](int column, Qt::SortOrder order) { model_.sort(column, order); });
  // Needs the model in place, since the header has no columns to hide before setModel.
  SetFolderColumnShown(false);
  // Tab goes from the list to the next control, not from cell to cell; Space ticks the
  // current row whichever cell is current.
  m_listFiles->setTabKeyNavigation(false);
  m_listFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position is in viewport coordinates, so it is mapped through the viewport; mapping through
  // the table would be off by the header. A click below the last row gives an invalid index and no
  // menu.
  connect(m_listFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const QModelIndex at = m_listFiles->indexAt(pos);
    if (!at.isValid()) return;
    RowMenu(at.row())->popup(m_listFiles->viewport()->mapToGlobal(pos));
  });
  // The filter sees key presses before the table does, so Space, Backspace and Enter get the
  // page's meaning rather than the table's.
  m_listFiles->installEventFilter(this);
  connect(m_listFiles, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& at) {
    if (at.isValid()) PreviewRow(at.row());
  });
  // Columns are 120 pixels, except that a column with a sample text is as wide as that text
  // (and its header): the times are what tells two versions of a file apart, and the status
  // and the size need less, so that the six first columns fit beside the folder tree.
  const QFontMetrics list_font = m_listFiles->fontMetrics();
  const QFontMetrics header_font = m_listFiles->horizontalHeader()->fontMetrics();
  for (int c = 0; c < FileColumn::kCount; ++c) {
    const FileColumn& column = ColumnOf(c);
    if (column.width_sample == nullptr) continue;
    const int text = list_font.horizontalAdvance(QString::fromUtf8(column.width_sample)) + 16;
    const int header = header_font.horizontalAdvance(QString::fromUtf8(column.header)) + 28;  // the sort arrow
    // Columns from kCreated on never go below 120: a sample 90 pixels wide gives 106, so 120 is
    // used. Earlier ones fit their content: a sample of 40 gives 56, a header of 30 gives 58, and
    // 58 wins.
    const int width = column.id >= FileColumn::kCreated ? std::max(120, text) : std::max(text, header);
    m_listFiles->horizontalHeader()->resizeSection(c, width);
  }

  m_btnRecover = MakeButton(this, "btnRecover", kRecoverButton, du.Rect(234, 202, 76, 14));
  m_btnSelectAll = MakeButton(this, "btnSelectAll", kSelectAllButton, du.Rect(7, 202, 50, 14));
  m_btnSelectNone = MakeButton(this, "btnSelectNone", kSelectNoneButton, du.Rect(61, 202, 50, 14));
  m_btnInvert = MakeButton(this, "btnInvert", kInvertButton, du.Rect(114, 202, 50, 14));
  m_btnSelectDeleted = MakeButton(this, "btnSelectDeleted", kSelectDeletedButton, du.Rect(169, 202, 59, 14));
  m_btnCancelRecover = MakeButton(this, "btnCancelRecover", kCancelRecoverButton, du.Rect(234, 185, 76, 14));
  m_btnCancelRecover->hide();

  // FAT data is always read contiguously; the choice is kept, hidden, for that reason alone.
  m_stcRecoverMode = new QLabel(QString::fromUtf8(kRecoverModeLabel), this);
  m_stcRecoverMode->setGeometry(du.Rect(7, 136, 101, 8));
  m_stcRecoverMode->hide();
  m_radContiguous = new QRadioButton(QString::fromUtf8(kContiguousMode), this);
  m_radContiguous->setGeometry(du.Rect(7, 156, 112, 10));
  m_radContiguous->hide();
  m_radNonContiguous = new QRadioButton(QString::fromUtf8(kNonContiguousMode), this);
  m_radNonContiguous->setGeometry(du.Rect(7, 172, 88, 10));
  m_radNonContiguous->hide();
  m_radContiguous->setChecked(true);
  m_radNonContiguous->setChecked(false);

  connect(m_btnRecover, &QPushButton::clicked, this, &CBrowseFileDialog::OnRecoverFiles);
  connect(m_btnSelectAll, &QPushButton::clicked, this, &CBrowseFileDialog::OnSelectAll);
  connect(m_btnSelectNone, &QPushButton::clicked, this, &CBrowseFileDialog::OnSelectNone);
  connect(m_btnInvert, &QPushButton::clicked, this, &CBrowseFileDialog::OnInvertSelection);
  connect(m_btnSelectDeleted, &QPushButton::clicked, this, &CBrowseFileDialog::OnSelectDeleted);
  connect(m_btnCancelRecover, &QPushButton::clicked, this, &CBrowseFileDialog::OnCancelRecover);
  connect(&job_, &RecoveryJob::ended, this, &CBrowseFileDialog::OnJobEnded);
}

// Runs before the members are destroyed, so the worker has ended while the cancel flag and the
// host pointer it was given still exist.
CBrowseFileDialog::~CBrowseFileDialog() { job_.Shutdown(); }

void CBrowseFileDialog::AddFileRow(const ListedEntry& entry) { model_.Append(entry); }

void CBrowseFileDialog::ShowFiles(const std::vector<ListedEntry>& files, const std::string& folder) {
  model_.SetRows(files, folder);
}

// Hands the rows over without copying them, which counts for large directories; the caller's
// vector is not to be read afterwards.
void CBrowseFileDialog::ShowFiles(std::vector<ListedEntry>&& files, const std::string& folder) {
  model_.SetRows(std::move(files), folder);
}

void CBrowseFileDialog::ForgetTicks() {
  // The store is emptied first because ReloadTicks reads each row's tick back from it; the other
  // way round, the old ticks would stay on show.
  ticks_.Clear();
  model_.ReloadTicks();
}

void CBrowseFileDialog::ClearFiles() { model_.Clear(); }

int CBrowseFileDialog::FirstColumnsWidth() const {
  int width = 0;
  for (int c = 0; c <= FileColumn::kAccessed; ++c) width += m_listFiles->horizontalHeader()->sectionSize(c);
  // Adds the frame on both sides and a scroll bar's width, whether or not the bar is visible now,
  // so its appearance does not cut the last column.
  return width + 2 * m_listFiles->frameWidth() + m_listFiles->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

QList<int> CBrowseFileDialog::ColumnWidths() const {
  QList<int> widths;
  // Leaves out the folder columns, so the list has the same length whichever kind of view is open
  // and SetColumnWidths accepts it back.
  for (int c = 0; c < ShownColumnCount(false); ++c) widths << m_listFiles->horizontalHeader()->sectionSize(c);
  return widths;
}

void CBrowseFileDialog::SetColumnWidths(const QList<int>& widths) {
  if (widths.size() != ShownColumnCount(false)) return;
  // Both tests come before the first resize, so a list is taken whole or not at all.
  if (std::any_of(widths.begin(), widths.end(), [](int w) { return w < 16; })) return;
  for (int c = 0; c < ShownColumnCount(false); ++c) m_listFiles->horizontalHeader()->resizeSection(c, widths[c]);
}

void CBrowseFileDialog::SetFolderColumnShown(bool shown) {
  for (int c = ShownColumnCount(false); c < FileColumn::kCount; ++c) {
    m_listFiles->setColumnHidden(c, !shown);
    // Sized at showing time, so a width the user dragged for such a column lasts until it is next
    // shown.
    if (shown) m_listFiles->horizontalHeader()->resizeSection(c, ColumnOf(c).width);
  }
}

// Returning true ends the key's handling. Space and Enter are taken even without a current row, so
// the table does not act on them in its own way; with a modifier such as Ctrl they pass through to
// it.
bool CBrowseFileDialog::eventFilter(QObject* watched, QEvent* e) {
  if (watched == m_listFiles && e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
      const QModelIndex cur = m_listFiles->currentIndex();
      if (cur.isValid()) model_.SetTicked(cur.row(), !model_.IsTicked(cur.row()));
      return true;
    }
    if (key->key() == Qt::Key_Backspace) {
      emit goUpRequested();
      return true;
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
      // As a double click does.
      const QModelIndex cur = m_listFiles->currentIndex();
      if (cur.isValid()) PreviewRow(cur.row());
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

void CBrowseFileDialog::OnSelectAll() { model_.ApplyTicks(FileRowModel::Tick::kAll); }
// Like the other three, this changes just the rows now shown. Ticks in other folders, or on rows a
// filter hides, stay; ForgetTicks clears them all.
void CBrowseFileDialog::OnSelectNone() { model_.ApplyTicks(FileRowModel::Tick::kNone); }
void CBrowseFileDialog::OnInvertSelection() { model_.ApplyTicks(FileRowModel::Tick::kInvert); }
void CBrowseFileDialog::OnSelectDeleted() { model_.ApplyTicks(FileRowModel::Tick::kDeleted); }

void CBrowseFileDialog::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  OnSize(width(), height());
}

// Replaces the positions set in the constructor. The bottom 70 pixels are kept for the buttons,
// which sit 15 pixels apart: with three widths of 60 they start at 0, 75, 150 and 225.
void CBrowseFileDialog::OnSize(int cx, int cy) {
  if (m_listFiles != nullptr) m_listFiles->setGeometry(0, 0, cx, cy - 70);
  // A resize arriving before the buttons exist must stop here, as the lines below use them.
  if (m_btnSelectAll == nullptr) return;
  const int w1 = m_btnSelectAll->width(), w2 = m_btnSelectNone->width(), w3 = m_btnInvert->width();
  m_btnSelectAll->move(0, cy - 35);
  m_btnSelectNone->move(w1 + 15, cy - 35);
  m_btnInvert->move(w1 + w2 + 30, cy - 35);
  m_btnSelectDeleted->move(w1 + w2 + w3 + 45, cy - 35);
  // Recover and Cancel share the bottom right corner; SetRunning and OnCancelRecover see to it
  // that one of them is visible at a time.
  m_btnRecover->move(cx - m_btnRecover->width(), cy - 40);
  m_btnCancelRecover->move(cx - m_btnCancelRecover->width(), cy - 40);
}

void CBrowseFileDialog::keyPressEvent(QKeyEvent* e) {
  // Enter and Escape belong to the page here: they neither close it nor reach the main window.
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      // An accepted key is not passed on to the parent widget.
      e->accept();
      return;
    default:
      QWidget::keyPressEvent(e);
  }
}

void CBrowseFileDialog::SetRunning(bool running) {
  // Disabled as well as hidden, because OnCancelRecover shows the button again while the worker is
  // still finishing; it must not be clickable until OnJobEnded.
  m_btnRecover->setEnabled(!running);
  m_btnRecover->setVisible(!running);
  for (QPushButton* b : {m_btnSelectAll, m_btnSelectNone, m_btnInvert, m_btnSelectDeleted}) b->setEnabled(!running);
  m_btnCancelRecover->setVisible(running);
  m_btnCancelRecover->setEnabled(running);
}

void CBrowseFileDialog::OnRecoverFiles() {
  if (job_.running() || host_->ScanRunning()) return;
  if (ticks_.Count() == 0) {
    Prompts().Message(this, QString::fromUtf8(kCaptionNotice), QString::fromUtf8(kNoFileTickedText));
    return;
  }
  Navigator* nav = host_->Session();
  // ChooseDestination uses the session without a null test, so this check has to come first.
  if (nav == nullptr || !nav->loaded()) return;
  const QString dest = ChooseDestination();
  if (dest.isEmpty()) return;
  std::vector<PlacedFile> files;
  files.reserve(ticks_.Count());
  std::uint64_t needed = 0;
  for (TickedFile& t : ticks_.Files()) {
    // The size is read before the entry is moved away on the next line.
    needed += t.entry.size;
    files.push_back({std::move(t.entry), std::move(t.folder)});
  }
  // Said before, not found out after: files that cannot fit would fail one by one.
  const std::uint64_t free = platform::FreeBytes(dest.toStdString());
  // The question comes up when the files need more than is free; an exact fit passes without it.
  if (needed > free && !Prompts().Ask(this, QString::fromUtf8(kCaptionNotice),
                                      QString::fromStdString(NotEnoughSpaceQuestion(dest.toStdString(), free, needed))))
    return;
  // A cancel of the previous job leaves the flag set, and the new job would stop at once. It is
  // cleared after the last question, just before the start.
  m_bCancelRecover.store(false);
  // When the job does not start, nothing on the page or in the host has been switched yet, so
  // there is nothing to undo.
  if (!job_.StartPlaced(std::move(files), dest.toStdString())) return;
  host_->SetRecoveryRunning(true);
  SetRunning(true);
  // Reset before it is shown, so the bar does not appear with the last job's value.
  host_->SetProgress(0, 0);
  host_->ShowProgress(true);
}

// An empty result means stop, whether the folder choice was cancelled or the same-device question
// was answered no; callers need no further distinction. The session must exist, which both callers
// check.
QString CBrowseFileDialog::ChooseDestination() {
  Navigator* nav = host_->Session();
  const QString dest = Prompts().ChooseFolder(this, QString::fromUtf8(kChooseFolderText));
  if (dest.isEmpty()) return {};
  // Writing onto the volume being read can overwrite the very clusters still to be recovered.
  if (DestinationOnVolume(dest.toStdString(), nav->drive()) &&
      !Prompts().Ask(this, QString::fromUtf8(kCaptionNotice), QString::fromUtf8(kSameDeviceQuestion).arg(dest))) {
    return {};
  }
  return dest;
}

// The menu of a file row: recover that file alone, copy its name.
QMenu* CBrowseFileDialog::RowMenu(int row) {
  auto* menu = new QMenu(this);
  // Set before the range check, so the empty menu returned for a bad row also deletes itself once
  // closed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  if (row < 0 || row >= model_.rowCount()) return menu;
  // The actions capture copies of this entry, not the row number, since the list may be refilled
  // or sorted while the menu is open.
  const ListedEntry entry = model_.Row(row);
  QAction* recover = menu->addAction(QString::fromUtf8(kRecoverThisFileEntry));
  recover->setObjectName(QStringLiteral("actRecoverOne"));
  // Fixed when the menu is built; RecoverRows tests the same conditions again in case a scan or
  // job starts meanwhile.
  recover->setEnabled(!job_.running() && !host_->ScanRunning());
  connect(recover, &QAction::triggered, this, [this, entry] { RecoverRows({entry}); });
  QAction* preview = menu->addAction(QString::fromUtf8(kPreviewEntry));
  preview->setObjectName(QStringLiteral("actPreview"));
  connect(preview, &QAction::triggered, this, [this, entry] { PreviewFile(entry); });
  QAction* copy = menu->addAction(QString::fromUtf8(kCopyNameEntry));
  copy->setObjectName(QStringLiteral("actCopyName"));
  connect(copy, &QAction::triggered, this,
          [name = QString::fromStdString(entry.name)] { QGuiApplication::clipboard()->setText(name); });
  return menu;
}

// The QPointer turns null when the dialog is destroyed, so this gives null rather than a dangling
// pointer.
PreviewDialog* CBrowseFileDialog::preview() const { return preview_.data(); }

void CBrowseFileDialog::PreviewRow(int row) {
  if (row >= 0 && row < model_.rowCount()) PreviewFile(model_.Row(row));
}

void CBrowseFileDialog::PreviewFile(const ListedEntry& file) {
  // While a scan or a directory open works on the navigator, it is not to be asked.
  if (host_->ScanRunning()) return;
  Navigator* nav = host_->Session();
  if (nav == nullptr || !nav->loaded()) return;
  // The one open shows the file asked for last; the old one stops its read as it closes.
  if (preview_ != nullptr) preview_->close();
  preview_ = new PreviewDialog(nav->shared_engine(), file, this);
  // Makes the preview a window of its own although the page is passed to it. Set before show,
  // because changing window flags hides a widget.
  preview_->setWindowFlag(Qt::Window);
  preview_->show();
}

// Takes the rows given and leaves the ticks alone. It uses Start, which gets one folder for all
// rows, where OnRecoverFiles uses StartPlaced with a folder for each file.
void CBrowseFileDialog::RecoverRows(std::vector<ListedEntry> rows) {
  if (job_.running() || host_->ScanRunning() || rows.empty()) return;
  Navigator* nav = host_->Session();
  if (nav == nullptr || !nav->loaded()) return;
  const QString dest = ChooseDestination();
  if (dest.isEmpty()) return;
  m_bCancelRecover.store(false);
  if (!job_.Start(std::move(rows), dest.toStdString())) return;
  host_->SetRecoveryRunning(true);
  SetRunning(true);
  host_->SetProgress(0, 0);
  host_->ShowProgress(true);
}

void CBrowseFileDialog::OnCancelRecover() {
  // This is just a request. SetRecoveryRunning(false) waits for OnJobEnded, so the host still
  // counts the recovery as running until the worker is done.
  m_bCancelRecover.store(true);
  // The worker stops within one read or write; the buttons come back when it has ended, so
  // no new job or scan can overlap the one that is finishing.
  m_btnCancelRecover->hide();
  m_btnCancelRecover->setEnabled(false);
  m_btnRecover->show();
  host_->ShowProgress(false);
}

// Handles a finished and a cancelled job alike, so the argument goes unused. After a cancel it
// makes the Recover button, already visible, clickable again.
void CBrowseFileDialog::OnJobEnded(bool) {
  SetRunning(false);
  host_->ShowProgress(false);
  host_->SetRecoveryRunning(false);
}

}  // namespace fernquill
