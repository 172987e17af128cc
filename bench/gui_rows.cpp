// Measures the window's own costs: listing 100,000 files into the file list (in one go and
// row by row), the tick buttons over them, scrolling to the end, and — given an image — how
// late the UI thread's timers run while a scan works on its worker.
// After the scan: the list of every deleted file of the volume built on the worker and shown,
// where its time goes, then filtered by a name and ordered by size, with the same timer running.
//   QT_QPA_PLATFORM=offscreen gui_rows_bench [IMAGE]
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <thread>

#include "app/fernquill_dlg.h"
#include "controls/pc_tree_ctrl.h"
#include "controls/ui_prompts.h"
#include "navigator/listing.h"
#include "page/browse_file_dialog.h"

using namespace fernquill;

namespace {

std::vector<ListedEntry> MakeRows(int n) {
  std::vector<ListedEntry> rows(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    ListedEntry& e = rows[static_cast<std::size_t>(i)];
    e.name = "文件-" + std::to_string(i) + ".dat";
    e.deleted = i % 4 == 0;
    e.size = static_cast<std::uint64_t>(i) * 1531;
    e.created = e.modified = "2024年05月06日 07:08:09";
    e.accessed = "2024年05月06日";
    e.entry.ref.slot = static_cast<std::size_t>(i);
  }
  return rows;
}

double Ms(QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

void Paint(QTableView* v) {
  v->viewport()->repaint();
  QCoreApplication::processEvents();
}

class Quiet : public UiPrompts {
 public:
  explicit Quiet(QString image) : image_(std::move(image)) {}
  void Message(QWidget*, const QString& c, const QString& t) override {
    std::printf("  message %s: %s\n", qPrintable(c), qPrintable(t));
  }
  bool Ask(QWidget*, const QString&, const QString&) override { return false; }
  bool MessageOfferingFolder(QWidget*, const QString&, const QString&, const QString&, bool) override { return false; }
  QString ChooseFolder(QWidget*, const QString&) override { return {}; }
  QString ChooseImage(QWidget*, const QString&) override { return image_; }
  bool OpenUrl(const QUrl&) override { return true; }
  QString ChooseSaveFile(QWidget*, const QString&, const QString&) override { return {}; }

 private:
  QString image_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  constexpr int kRows = 100000;
  {
    CBrowseFileDialog page(nullptr);
    page.resize(900, 600);
    page.show();
    QCoreApplication::processEvents();
    const std::vector<ListedEntry> rows = MakeRows(kRows);

    QElapsedTimer t;
    t.start();
    page.ShowFiles(rows);
    Paint(page.list());
    std::printf("list %d rows at once, painted:      %8.1f ms\n", kRows, Ms(t));

    t.restart();
    page.ClearFiles();
    for (const ListedEntry& e : rows) page.AddFileRow(e);
    Paint(page.list());
    std::printf("list %d rows one by one, painted:  %8.1f ms\n", kRows, Ms(t));

    for (auto [name, fn] : {std::pair{"全选", &CBrowseFileDialog::OnSelectAll},
                            std::pair{"反选", &CBrowseFileDialog::OnInvertSelection},
                            std::pair{"选择删除项", &CBrowseFileDialog::OnSelectDeleted}}) {
      t.restart();
      (page.*fn)();
      Paint(page.list());
      std::printf("%-12s over %d rows, painted:     %8.1f ms\n", name, kRows, Ms(t));
    }
    t.restart();
    page.list()->verticalScrollBar()->setValue(page.list()->verticalScrollBar()->maximum());
    Paint(page.list());
    std::printf("scroll to the last row, painted:        %8.1f ms\n", Ms(t));
  }

  if (argc > 1) {
    Quiet prompts(QString::fromLocal8Bit(argv[1]));
    SetUiPrompts(&prompts);
    CFernquillDlg dlg;
    dlg.show();
    QCoreApplication::processEvents();
    dlg.OnOpenImage();
    // A 5 ms timer on the UI thread: how late does it fire while the scan works?
    QElapsedTimer clock;
    qint64 last = 0, worst = 0, ticks = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      if (last != 0) worst = std::max(worst, now - last - 5000000);
      last = now;
      ++ticks;
    });
    clock.start();
    timer.start(5);
    dlg.OnStartScan();  // every volume is opened and loaded on the worker
    const double began = Ms(clock);
    while (dlg.scanning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    std::printf("scan of %s: %.1f ms; UI timer ran %lld times, at worst %.2f ms late%s\n", argv[1], Ms(clock),
                static_cast<long long>(ticks), static_cast<double>(worst) / 1e6,
                began > 5 ? " (the start itself held the UI thread)" : "");
    std::printf("  rows listed: %d\n", dlg.page()->model()->rowCount());
    while (dlg.surveying() || dlg.busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);

    // Every deleted file in one list: read on the worker, shown on the UI thread.
    worst = 0;
    last = 0;
    QElapsedTimer t;
    t.start();
    dlg.tree()->setCurrentItem(dlg.tree()->topLevelItem(0));
    dlg.OnDblclkDirTree();
    while (dlg.busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    Paint(dlg.page()->list());
    std::printf("every deleted file: %d rows in %.1f ms; UI timer at worst %.2f ms late\n",
                dlg.page()->model()->rowCount(), Ms(t), static_cast<double>(worst) / 1e6);
    FileRowModel* m = dlg.page()->model();
    RowFilter f;
    f.name = "*1*";
    t.restart();
    m->SetFilter(f);
    Paint(dlg.page()->list());
    std::printf("  filtered by name *1*: %d rows in %.1f ms\n", m->rowCount(), Ms(t));
    m->SetFilter({});
    t.restart();
    m->sort(FileRowModel::kSize, Qt::DescendingOrder);
    Paint(dlg.page()->list());
    std::printf("  ordered by size: %d rows in %.1f ms\n", m->rowCount(), Ms(t));

    // Where the time of that list goes: the walk alone, the walk with the rows made (on this
    // thread, whose heap has room from before, and on a new thread), and the rows handed to the
    // list on the UI thread.
    {
      std::shared_ptr<const Engine> engine = dlg.Session()->shared_engine();
      ListOptions opt;
      opt.deleted_files_only = true;
      std::size_t files = 0;
      t.restart();
      engine->Enumerate(engine->Root(), [&](const DirVisit& v) {
        for (const Entry& e : v.entries) files += !e.directory && e.deleted;
        return true;
      }, {}, opt);
      const double walk = Ms(t);
      t.restart();
      std::vector<ListedEntry> rows = DeletedFileRows(*engine);
      const double made = Ms(t);
      // Again on a thread of its own, as the window's worker makes them: its heap is fresh.
      double on_thread = 0;
      std::thread([&] {
        QElapsedTimer tt;
        tt.start();
        const std::vector<ListedEntry> again = DeletedFileRows(*engine);
        on_thread = Ms(tt);
      }).join();
      t.restart();
      CBrowseFileDialog page(nullptr);
      page.ShowFiles(std::move(rows));
      std::printf("  of which: the walk %.1f ms (%zu files); rows made %.1f ms, on a new thread %.1f ms; shown %.1f ms\n",
                  walk, files, made, on_thread, Ms(t));
    }
    SetUiPrompts(nullptr);
  }
  return 0;
}
