// The main window's folder tree and file list: the directory shown, the list of every deleted
// file, going up, the filter and its counts, and the list saved as CSV.
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <memory>

#include "app/fernquill_dlg.h"
#include "controls/drive_combo.h"
#include "controls/pc_tree_ctrl.h"
#include "controls/ui_prompts.h"
#include "navigator/csv.h"
#include "navigator/messages.h"
#include "navigator/window_texts.h"
#include "page/browse_file_dialog.h"
#include "page/filter_bar.h"

namespace fernquill {

// --- Listing and navigation -----------------------------------------------------------------

namespace {

// The image of a folder this program adds to a volume's own, or 0 for the volume's folders.
int AddedFolderImage(const ListedEntry& d) {
  switch (d.name_source) {
    case NameSource::kOrphanFolder: return kImageOrphans;
    case NameSource::kFoundVolume: return kImageFoundVolume;
    case NameSource::kCarvedRoot: return kImageFoundByType;
    default: return 0;
  }
}

}  // namespace

void CFernquillDlg::ShowListing() {
  const Listing& listing = m_navigator.Current();
  if (flat_view_) {
    flat_view_ = false;
    m_pageFiles->SetFolderColumnShown(false);
  }
  m_treeDir->clear();
  // The volume's own folders first, as it lists them; the folders this program adds after
  // them, each with its own image, then the list of every deleted file.
  std::vector<std::size_t> added;
  for (std::size_t i = 0; i < listing.dirs.size(); ++i) {
    const ListedEntry& d = listing.dirs[i];
    if (d.go_up)
      m_treeDir->AddItem(QString::fromUtf8(kGoUpText), kImageGoUp, static_cast<int>(i));
    else if (AddedFolderImage(d) != 0)
      added.push_back(i);
    else
      m_treeDir->AddItem(QString::fromStdString(d.name), d.deleted ? kImageDeletedDir : kImageDir, static_cast<int>(i));
  }
  for (const std::size_t i : added)
    m_treeDir->AddItem(QString::fromStdString(listing.dirs[i].name), AddedFolderImage(listing.dirs[i]),
                       static_cast<int>(i));
  if (m_navigator.AtRoot()) m_treeDir->AddItem(QString::fromUtf8(kFlatViewText), kImageFlatView, kFlatViewIndex);
  m_pageFiles->ShowFiles(listing.files, m_navigator.CurrentPath());
  m_treeDir->scrollToTop();  // the go-up item in view
  ShowCurrentPath();
}

void CFernquillDlg::ShowCurrentPath() {
  if (!m_navigator.loaded()) {
    ShowPath(QString());
    return;
  }
  const QString volume = DriveDisplayText(QString::fromStdString(m_navigator.drive()));
  const QString folder = flat_view_ ? QString::fromUtf8(kFlatViewText) : QString::fromStdString(m_navigator.CurrentPath());
  ShowPath(volume + QLatin1Char('/') + folder);
}

// After going up (or out of the flat view): the folder come from is the one chosen, so that
// Enter goes back into it and the arrows move on from it.
void CFernquillDlg::SelectFolderItem(int index) {
  for (int i = 0; i < m_treeDir->topLevelItemCount(); ++i) {
    QTreeWidgetItem* it = m_treeDir->topLevelItem(i);
    if (CPCTreeCtrl::IndexOf(it) != index) continue;
    m_treeDir->setCurrentItem(it);
    m_treeDir->scrollToItem(it);
    return;
  }
}

// Every deleted file below the root, read on the worker through a walk of the whole tree.
void CFernquillDlg::ShowFlatView() {
  if (m_worker.running() || recovery_running_ || !m_navigator.loaded()) return;
  auto rows = std::make_shared<std::vector<ListedEntry>>();
  auto oom = std::make_shared<bool>(false);
  std::shared_ptr<const Engine> engine = m_navigator.shared_engine();
  SetWorking(true);
  m_btnStart->setEnabled(false);
  m_btnDeep->setEnabled(false);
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
        m_btnDeep->setEnabled(!recovery_running_);
        if (*oom) {
          ErrorBox(QString::fromUtf8(kOutOfMemoryText));
          return;
        }
        flat_view_ = true;
        m_treeDir->clear();
        m_treeDir->AddItem(QString::fromUtf8(kGoUpText), kImageGoUp, kFlatViewIndex);
        m_pageFiles->SetFolderColumnShown(true);
        m_pageFiles->ShowFiles(std::move(*rows));
        ShowCurrentPath();
      });
}

void CFernquillDlg::LeaveFlatView() {
  ShowListing();
  SelectFolderItem(kFlatViewIndex);
}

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
    const std::string left = m_navigator.CurrentName();
    if (!m_navigator.GoUp()) return;
    ShowListing();
    const Listing& up = m_navigator.Current();
    for (std::size_t i = 0; i < up.dirs.size(); ++i)
      if (!up.dirs[i].go_up && up.dirs[i].name == left) {
        SelectFolderItem(static_cast<int>(i));
        break;
      }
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
  m_btnDeep->setEnabled(false);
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
        m_btnDeep->setEnabled(!recovery_running_);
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
        ErrorBox(QString::fromUtf8(OpenDirErrorText(*problem)));
      });
}

}  // namespace fernquill
