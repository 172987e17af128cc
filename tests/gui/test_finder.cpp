// The window as a finder, around the dialog's own layout: the filter row and its counts, the
// order by column, the list of every deleted file, keys, the export to CSV, ticks that outlive
// the folder shown, and the preview.
#include <QSettings>
#include <QStandardPaths>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QComboBox>
#include <QCryptographicHash>
#include <QImage>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

#include "app/fernquill_dlg.h"
#include "controls/pc_tree_ctrl.h"
#include "engine/engine.h"
#include "gui/gui_support.h"
#include "navigator/listing.h"
#include "page/browse_file_dialog.h"
#include "page/file_row_model.h"
#include "page/filter_bar.h"
#include "page/preview_dialog.h"

using namespace fernquill;
using namespace fernquill::test;

namespace {

constexpr int kTimeoutMs = 120000;

template <typename T>
T* Find(QWidget& w, const char* name) {
  return w.findChild<T*>(QString::fromLatin1(name));
}

constexpr std::uint16_t FatDate(int y, int m, int d) { return static_cast<std::uint16_t>((y - 1980) << 9 | m << 5 | d); }

// A row as a FAT listing makes it, with its stored modification day.
ListedEntry Row(const char* name, bool deleted, std::uint64_t size, std::uint16_t date, std::uint16_t time = 0) {
  Entry e;
  e.name = name;
  e.deleted = deleted;
  e.size = size;
  e.time_base = TimeBase::kFatLocal;
  e.modified = static_cast<std::uint64_t>(date) << 16 | time;
  e.created = e.modified;
  if (deleted) e.recoverability = size > 5000 ? Recoverability::kPartial : Recoverability::kIntact;
  LocalTimeFormatter local;
  return MakeRow(e, local);
}

std::vector<ListedEntry> Rows() {
  return {Row("报告.docx", false, 3000, FatDate(2024, 3, 1)),       Row("照片 旅行.JPG", true, 120000, FatDate(2024, 5, 2)),
          Row("notes.txt", true, 10, FatDate(2023, 12, 31), 23 << 11), Row("movie.mkv", false, 5 << 20, FatDate(2024, 5, 3)),
          Row("a,b.zip", true, 2048, FatDate(2024, 1, 15)),           Row("=cmd.txt", true, 7000, FatDate(2022, 6, 1))};
}

QStringList Shown(CFernquillDlg& dlg) {
  QStringList out;
  const FileRowModel* m = dlg.page()->model();
  for (int r = 0; r < m->rowCount(); ++r) out << m->Text(r, FileRowModel::kName);
  return out;
}

struct Window {
  RecordingPrompts prompts;
  std::unique_ptr<CFernquillDlg> dlg = std::make_unique<CFernquillDlg>();
  Window() { dlg->show(); }
  bool Scan(const QString& image) {
    prompts.image = image;
    QTest::mouseClick(Find<QPushButton>(*dlg, "btnOpenImage"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>(*dlg, "btnStart"), Qt::LeftButton);
    return QTest::qWaitFor([&] { return !dlg->scanning() && !dlg->surveying() && !dlg->busy(); }, kTimeoutMs);
  }
  QTreeWidgetItem* Item(const QString& text) {
    for (int i = 0; i < dlg->tree()->topLevelItemCount(); ++i)
      if (dlg->tree()->topLevelItem(i)->text(0) == text) return dlg->tree()->topLevelItem(i);
    return nullptr;
  }
  bool Open(QTreeWidgetItem* item) {
    if (item == nullptr) return false;
    dlg->tree()->setCurrentItem(item);
    dlg->OnDblclkDirTree();
    return QTest::qWaitFor([&] { return !dlg->busy(); }, kTimeoutMs);
  }
};

}  // namespace

class FinderTest : public QObject {
  Q_OBJECT
 private slots:
  // The window keeps its size and columns in the settings: a test location, emptied first,
  // never the user's own.
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QSettings().clear();
  }
  void filters_data();
  void filters();
  void reversedRangesFlagged_data();
  void reversedRangesFlagged();
  void clearFilter();
  void newVolumeStartsUnfiltered();
  void sortByColumn_data();
  void sortByColumn();
  void everyDeletedFile();
  void keyboard();
  void exportCsv();
  void driveListHeldDuringScan();
  void surveyAfterScan();
  void rowMenuAndCompletion();
  void ticksSurviveNavigation();
  void preview_data();
  void preview();
};

void FinderTest::filters_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("type");  // index in the type list: 0 all, 1 图片, 2 文档, 3 音频, 4 视频, 5 压缩包, 6 其他
  QTest::addColumn<QString>("min");
  QTest::addColumn<QString>("max");
  QTest::addColumn<QString>("since");
  QTest::addColumn<QString>("until");
  QTest::addColumn<bool>("deletedOnly");
  QTest::addColumn<QStringList>("shown");
  const QStringList all = {"报告.docx", "照片 旅行.JPG", "notes.txt", "movie.mkv", "a,b.zip", "=cmd.txt"};
  QTest::newRow("nothing") << "" << 0 << "" << "" << "" << "" << false << all;
  QTest::newRow("part of a name, any case") << "NOTES" << 0 << "" << "" << "" << "" << false << QStringList{"notes.txt"};
  QTest::newRow("chinese") << "照片" << 0 << "" << "" << "" << "" << false << QStringList{"照片 旅行.JPG"};
  QTest::newRow("wildcards") << "*.txt" << 0 << "" << "" << "" << "" << false << QStringList{"notes.txt", "=cmd.txt"};
  QTest::newRow("images") << "" << 1 << "" << "" << "" << "" << false << QStringList{"照片 旅行.JPG"};
  QTest::newRow("documents") << "" << 2 << "" << "" << "" << "" << false << QStringList{"报告.docx", "notes.txt", "=cmd.txt"};
  QTest::newRow("video") << "" << 4 << "" << "" << "" << "" << false << QStringList{"movie.mkv"};
  QTest::newRow("archives") << "" << 5 << "" << "" << "" << "" << false << QStringList{"a,b.zip"};
  QTest::newRow("size range") << "" << 0 << "2K" << "100K" << "" << "" << false << QStringList{"报告.docx", "a,b.zip", "=cmd.txt"};
  QTest::newRow("days, the last one whole") << "" << 0 << "" << "" << "2023-12-31" << "2024-03-01" << false
                                            << QStringList{"报告.docx", "notes.txt", "a,b.zip"};
  QTest::newRow("deleted only") << "" << 0 << "" << "" << "" << "" << true
                                << QStringList{"照片 旅行.JPG", "notes.txt", "a,b.zip", "=cmd.txt"};
  QTest::newRow("all at once") << "*" << 2 << "1" << "" << "2023-01-01" << "" << true << QStringList{"notes.txt"};
  QTest::newRow("unreadable size is left out") << "" << 0 << "12Q" << "" << "" << "" << false << all;
  // 1.5K is 1536 bytes, 5 KB 5120.
  QTest::newRow("fractions and units") << "" << 0 << "1.5K" << "5 KB" << "" << "" << false
                                       << QStringList{"报告.docx", "a,b.zip"};
  QTest::newRow("days with slashes") << "" << 0 << "" << "" << "2023/12/31" << "2024/3/1" << false
                                     << QStringList{"报告.docx", "notes.txt", "a,b.zip"};
}

void FinderTest::filters() {
  QFETCH(QString, name);
  QFETCH(int, type);
  QFETCH(QString, min);
  QFETCH(QString, max);
  QFETCH(QString, since);
  QFETCH(QString, until);
  QFETCH(bool, deletedOnly);
  QFETCH(QStringList, shown);
  Window w;
  CFernquillDlg& dlg = *w.dlg;
  dlg.page()->ShowFiles(Rows());
  Find<QLineEdit>(dlg, "filterName")->setText(name);
  Find<QComboBox>(dlg, "filterType")->setCurrentIndex(type);
  Find<QLineEdit>(dlg, "filterMinSize")->setText(min);
  Find<QLineEdit>(dlg, "filterMaxSize")->setText(max);
  Find<QLineEdit>(dlg, "filterSince")->setText(since);
  Find<QLineEdit>(dlg, "filterUntil")->setText(until);
  Find<QCheckBox>(dlg, "filterDeletedOnly")->setChecked(deletedOnly);
  // The filter follows the typing a moment after the last key.
  QVERIFY(QTest::qWaitFor([&] { return Shown(dlg) == shown; }, 5000));
  QCOMPARE(dlg.filterBar()->CountText(), QStringLiteral("显示 %1 / 共 6 项").arg(shown.size()));
  // Ticks apply to what is shown; the summary counts them.
  QTest::mouseClick(Find<QPushButton>(*dlg.page(), "btnSelectAll"), Qt::LeftButton);
  QCOMPARE(dlg.page()->model()->TickedCount(), int(shown.size()));
  QVERIFY(dlg.filterBar()->CountText().contains(QStringLiteral("已选 %1 个文件").arg(shown.size())));
}

// A range that runs backwards is said to be one, in red with its tooltip, and left out rather
// than showing nothing; a range the right way round, or half of one, is used.
void FinderTest::reversedRangesFlagged_data() {
  QTest::addColumn<QString>("min");
  QTest::addColumn<QString>("max");
  QTest::addColumn<QString>("since");
  QTest::addColumn<QString>("until");
  QTest::addColumn<bool>("sizesFlagged");
  QTest::addColumn<bool>("daysFlagged");
  QTest::addColumn<int>("shown");
  QTest::newRow("sizes reversed") << "100K" << "2K" << "" << "" << true << false << 6;
  QTest::newRow("sizes reversed, units apart") << "1M" << "1000K" << "" << "" << true << false << 6;
  QTest::newRow("days reversed") << "" << "" << "2024/05/03" << "2024-01-01" << false << true << 6;
  QTest::newRow("both reversed") << "5M" << "1K" << "2025-01-01" << "2024-01-01" << true << true << 6;
  QTest::newRow("one size") << "2048" << "2K" << "" << "" << false << false << 1;
  QTest::newRow("one day") << "" << "" << "2024-05-02" << "2024/5/2" << false << false << 1;
  QTest::newRow("the right way round") << "2K" << "100K" << "" << "" << false << false << 3;
}

void FinderTest::reversedRangesFlagged() {
  QFETCH(QString, min);
  QFETCH(QString, max);
  QFETCH(QString, since);
  QFETCH(QString, until);
  QFETCH(bool, sizesFlagged);
  QFETCH(bool, daysFlagged);
  QFETCH(int, shown);
  Window w;
  CFernquillDlg& dlg = *w.dlg;
  dlg.page()->ShowFiles(Rows());
  const std::pair<const char*, QString> fields[] = {
      {"filterMinSize", min}, {"filterMaxSize", max}, {"filterSince", since}, {"filterUntil", until}};
  for (const auto& [name, text] : fields) Find<QLineEdit>(dlg, name)->setText(text);
  const QString reversed = QStringLiteral("起始值大于结束值");
  // The marks come with the filter, a moment after the last key.
  const auto marked = [&] {
    for (const auto& [name, text] : fields) {
      const QLineEdit* e = Find<QLineEdit>(dlg, name);
      const bool flagged = QByteArray(name).endsWith("Size") ? sizesFlagged : daysFlagged;
      if ((e->toolTip() == reversed) != flagged || e->styleSheet().contains(QStringLiteral("color")) != flagged)
        return false;
    }
    return true;
  };
  QVERIFY(QTest::qWaitFor([&] { return marked() && dlg.page()->model()->rowCount() == shown; }, 5000));
  // Put the right way round, the marks go.
  if (sizesFlagged || daysFlagged) {
    for (const auto& [name, text] : fields) Find<QLineEdit>(dlg, name)->clear();
    QVERIFY(QTest::qWaitFor([&] { return Find<QLineEdit>(dlg, "filterMinSize")->toolTip() != reversed &&
                                         Find<QLineEdit>(dlg, "filterSince")->toolTip() != reversed; }, 5000));
  }
}

// "清除筛选" is there while any field holds something, and empties them all.
void FinderTest::clearFilter() {
  Window w;
  CFernquillDlg& dlg = *w.dlg;
  dlg.page()->ShowFiles(Rows());
  auto* clear = Find<QPushButton>(dlg, "btnClearFilter");
  QVERIFY(clear != nullptr);
  QCOMPARE(clear->text(), QStringLiteral("清除筛选"));
  QVERIFY(!clear->isVisible());
  auto* name = Find<QLineEdit>(dlg, "filterName");
  auto* type = Find<QComboBox>(dlg, "filterType");
  auto* min = Find<QLineEdit>(dlg, "filterMinSize");
  auto* until = Find<QLineEdit>(dlg, "filterUntil");
  auto* deleted = Find<QCheckBox>(dlg, "filterDeletedOnly");
  // Each field alone brings the button, and it goes when the field is emptied again.
  const std::function<void(bool)> set_each[] = {
      [&](bool on) { name->setText(on ? QStringLiteral("x") : QString()); },
      [&](bool on) { type->setCurrentIndex(on ? 2 : 0); },
      [&](bool on) { min->setText(on ? QStringLiteral("12Q") : QString()); },  // unreadable counts too
      [&](bool on) { until->setText(on ? QStringLiteral("2024-01-01") : QString()); },
      [&](bool on) { deleted->setChecked(on); },
  };
  for (const auto& set : set_each) {
    set(true);
    QVERIFY(clear->isVisible());
    QVERIFY(clear->geometry().right() < Find<QLabel>(dlg, "filterCount")->geometry().left() ||
            Find<QLabel>(dlg, "filterCount")->width() == 0);
    set(false);
    QVERIFY(!clear->isVisible());
  }
  name->setText(QStringLiteral("*.txt"));
  type->setCurrentIndex(2);
  min->setText(QStringLiteral("5"));
  until->setText(QStringLiteral("2024/01/01"));
  deleted->setChecked(true);
  QVERIFY(QTest::qWaitFor([&] { return Shown(dlg) == QStringList{"notes.txt", "=cmd.txt"}; }, 5000));
  QTest::mouseClick(clear, Qt::LeftButton);
  QCOMPARE(dlg.page()->model()->rowCount(), 6);  // at once, no wait for typing to settle
  QVERIFY(name->text().isEmpty() && min->text().isEmpty() && until->text().isEmpty());
  QCOMPARE(type->currentIndex(), 0);
  QVERIFY(!deleted->isChecked());
  QVERIFY(!clear->isVisible());
  QVERIFY(dlg.filterBar()->Current().empty());
}

// Another volume starts with all of its files; choosing the same one again keeps the filter.
void FinderTest::newVolumeStartsUnfiltered() {
  const QString first = Fixture(QStringLiteral("fat12.img")), second = Fixture(QStringLiteral("fat16.img"));
  if (!QFile::exists(first) || !QFile::exists(second)) QSKIP("fat12.img or fat16.img not built");
  Window w;
  CFernquillDlg& dlg = *w.dlg;
  auto* name = Find<QLineEdit>(dlg, "filterName");
  auto* clear = Find<QPushButton>(dlg, "btnClearFilter");
  dlg.AddImage(first);
  name->setText(QStringLiteral("notes"));
  Find<QCheckBox>(dlg, "filterDeletedOnly")->setChecked(true);
  dlg.AddImage(first);
  QCOMPARE(name->text(), QStringLiteral("notes"));
  QVERIFY(clear->isVisible());
  QVERIFY(QTest::qWaitFor([&] { return !dlg.refreshing_drives(); }, kTimeoutMs));
  dlg.AddImage(second);
  QVERIFY(name->text().isEmpty());
  QVERIFY(!Find<QCheckBox>(dlg, "filterDeletedOnly")->isChecked());
  QVERIFY(!clear->isVisible());
  QVERIFY(dlg.page()->model()->filter().empty());
  QVERIFY(QTest::qWaitFor([&] { return !dlg.refreshing_drives(); }, kTimeoutMs));
}

void FinderTest::sortByColumn_data() {
  QTest::addColumn<int>("column");
  QTest::addColumn<QStringList>("ascending");
  QTest::newRow("name") << int(FileRowModel::kName)
                        << QStringList{"=cmd.txt", "a,b.zip", "movie.mkv", "notes.txt", "报告.docx", "照片 旅行.JPG"};
  // Sizes by bytes (10 B < 2 KB < 2.92 KB < 6.83 KB < 117 KB < 5 MB), not by their texts.
  QTest::newRow("size") << int(FileRowModel::kSize)
                        << QStringList{"notes.txt", "a,b.zip", "报告.docx", "=cmd.txt", "照片 旅行.JPG", "movie.mkv"};
  QTest::newRow("modified") << int(FileRowModel::kModified)
                            << QStringList{"=cmd.txt", "notes.txt", "a,b.zip", "报告.docx", "照片 旅行.JPG", "movie.mkv"};
  // Files in use first, the listing's order kept among equals.
  QTest::newRow("status") << int(FileRowModel::kStatus)
                          << QStringList{"报告.docx", "movie.mkv", "照片 旅行.JPG", "notes.txt", "a,b.zip", "=cmd.txt"};
  QTest::newRow("recoverability") << int(FileRowModel::kRecoverability)
                                  << QStringList{"报告.docx", "movie.mkv", "notes.txt", "a,b.zip", "照片 旅行.JPG", "=cmd.txt"};
}

void FinderTest::sortByColumn() {
  QFETCH(int, column);
  QFETCH(QStringList, ascending);
  Window w;
  CFernquillDlg& dlg = *w.dlg;
  dlg.page()->ShowFiles(Rows());
  QHeaderView* header = dlg.page()->list()->horizontalHeader();
  QCOMPARE(header->sortIndicatorSection(), -1);  // the listing's order until a header is clicked
  dlg.page()->model()->SetTicked(0, true);        // "报告.docx"
  const QPoint at(header->sectionViewportPosition(column) + 5, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  QCOMPARE(header->sortIndicatorSection(), column);
  QCOMPARE(Shown(dlg), ascending);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
  QStringList descending = Shown(dlg);
  if (column == FileRowModel::kName || column == FileRowModel::kSize || column == FileRowModel::kModified) {
    std::reverse(descending.begin(), descending.end());
    QCOMPARE(descending, ascending);
  }
  // The tick stays with its file.
  const int row = int(Shown(dlg).indexOf(QStringLiteral("报告.docx")));
  QVERIFY(dlg.page()->model()->IsTicked(row));
  QCOMPARE(dlg.page()->model()->TickedCount(), 1);
}

// "全部已删除文件" after the root's own folders, drawn apart from them: every deleted file of the
// volume with its folder, as a walk of the whole tree finds them; the go-up item leads back.
void FinderTest::everyDeletedFile() {
  const QString image = Fixture(QStringLiteral("ntfs.img"));
  if (!QFile::exists(image)) QSKIP("ntfs fixture not built");
  Window w;
  QVERIFY(w.Scan(image));
  const int root_rows = w.dlg->page()->model()->rowCount();
  CPCTreeCtrl* tree = w.dlg->tree();
  QTreeWidgetItem* flat = tree->topLevelItem(tree->topLevelItemCount() - 1);
  QCOMPARE(flat->text(0), QStringLiteral("全部已删除文件"));
  QCOMPARE(CPCTreeCtrl::ImageOf(flat), kImageFlatView);
  QVERIFY(!TreeTipText(flat->text(0), kImageFlatView).endsWith(QStringLiteral("-已经删除")));
  // The root's first item is the volume's own first folder.
  QCOMPARE(tree->topLevelItem(0)->text(0), QString::fromStdString(w.dlg->Session()->Current().dirs.at(0).name));
  // What the walk finds, counted here through the engine.
  QStringList expected;
  std::unique_ptr<Engine> engine = OpenEngine(VolumeSource(image.toStdString()), nullptr);
  QVERIFY(engine != nullptr);
  QCOMPARE(engine->Load({}), ScanError::kOk);
  (void)engine->Survey({});
  ListOptions opt;
  opt.deleted_files_only = true;
  engine->Enumerate(engine->Root(), [&](const DirVisit& v) {
    QString folder;
    for (std::size_t i = 1; i < v.path.size(); ++i)
      folder += (i > 1 ? QStringLiteral("/") : QString()) + QString::fromStdString(DisplayName(*v.path[i]));
    for (const Entry& e : v.entries)
      if (!e.directory && e.deleted) expected << folder + QStringLiteral("|") + QString::fromStdString(DisplayName(e));
    return true;
  }, {}, opt);
  QVERIFY(!expected.isEmpty());
  QVERIFY(w.Open(flat));
  QVERIFY(w.dlg->flat_view());
  QVERIFY(!w.dlg->page()->list()->isColumnHidden(FileRowModel::kFolder));
  const FileRowModel* m = w.dlg->page()->model();
  QStringList shown;
  for (int r = 0; r < m->rowCount(); ++r) {
    QCOMPARE(m->Text(r, FileRowModel::kStatus), QStringLiteral("已经删除"));
    shown << m->Text(r, FileRowModel::kFolder) + QStringLiteral("|") + m->Text(r, FileRowModel::kName);
  }
  QCOMPARE(shown, expected);
  QVERIFY(shown.contains(QStringLiteral("frag|gone.bin")));
  QCOMPARE(w.dlg->tree()->topLevelItemCount(), 1);
  QCOMPARE(CPCTreeCtrl::ImageOf(w.dlg->tree()->topLevelItem(0)), kImageGoUp);
  QVERIFY(w.Open(w.dlg->tree()->topLevelItem(0)));
  QVERIFY(!w.dlg->flat_view());
  QVERIFY(w.dlg->page()->list()->isColumnHidden(FileRowModel::kFolder));
  QCOMPARE(w.dlg->page()->model()->rowCount(), root_rows);
}

void FinderTest::keyboard() {
  const QString image = Fixture(QStringLiteral("fat32.img"));
  if (!QFile::exists(image)) QSKIP("fat32 fixture not built");
  Window w;
  CFernquillDlg& dlg = *w.dlg;
  QVERIFY(QTest::qWaitForWindowActive(&dlg));
  QVERIFY(w.Scan(image));
  // Enter opens the folder under the cursor, Backspace goes back up.
  QTreeWidgetItem* docs = w.Item(QStringLiteral("Docs"));
  QVERIFY(docs != nullptr);
  dlg.tree()->setFocus();
  dlg.tree()->setCurrentItem(docs);
  QTest::keyClick(dlg.tree(), Qt::Key_Return);
  QVERIFY(QTest::qWaitFor([&] { return !dlg.busy(); }, kTimeoutMs));
  QVERIFY(dlg.isVisible());
  QCOMPARE(QString::fromStdString(dlg.Session()->CurrentPath()), QStringLiteral("Docs"));
  // Entering a folder shows the top of the folder pane, the go-up item first.
  QCOMPARE(dlg.tree()->verticalScrollBar()->value(), 0);
  QCOMPARE(CPCTreeCtrl::ImageOf(dlg.tree()->topLevelItem(0)), kImageGoUp);
  // Space ticks the current row from any column.
  QTableView* list = dlg.page()->list();
  QVERIFY(dlg.page()->model()->rowCount() > 0);
  list->setFocus();
  list->setCurrentIndex(dlg.page()->model()->index(0, FileRowModel::kModified));
  QTest::keyClick(list, Qt::Key_Space);
  QVERIFY(dlg.page()->model()->IsTicked(0));
  QTest::keyClick(list, Qt::Key_Space);
  QVERIFY(!dlg.page()->model()->IsTicked(0));
  // Tab leaves the list for the next control instead of walking its cells.
  QTest::keyClick(list, Qt::Key_Tab);
  QVERIFY(!list->hasFocus());
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Backspace);
  QVERIFY(QTest::qWaitFor([&] { return !dlg.busy(); }, kTimeoutMs));
  QCOMPARE(QString::fromStdString(dlg.Session()->CurrentPath()), QString());
  QVERIFY(dlg.isVisible());
}

void FinderTest::exportCsv() {
  Window w;
  CFernquillDlg& dlg = *w.dlg;
  QTemporaryDir tmp;
  // Nothing to export: said so, nothing asked.
  QTest::mouseClick(Find<QPushButton>(dlg, "btnExportCsv"), Qt::LeftButton);
  QCOMPARE(w.prompts.messages.size(), size_t(1));
  QCOMPARE(w.prompts.messages[0].text, QStringLiteral("列表中没有可导出的文件。"));
  QVERIFY(w.prompts.save_titles.isEmpty());
  dlg.page()->ShowFiles(Rows());
  Find<QLineEdit>(dlg, "filterName")->setText(QStringLiteral("*.*"));
  Find<QCheckBox>(dlg, "filterDeletedOnly")->setChecked(true);
  QVERIFY(QTest::qWaitFor([&] { return dlg.page()->model()->rowCount() == 4; }, 5000));
  w.prompts.save_path = tmp.filePath(QStringLiteral("list.csv"));
  QTest::mouseClick(Find<QPushButton>(dlg, "btnExportCsv"), Qt::LeftButton);
  QCOMPARE(w.prompts.save_titles, QStringList{QStringLiteral("导出文件列表")});
  QFile f(w.prompts.save_path);
  QVERIFY(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
  const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), 5);  // the header and the rows shown
  QCOMPARE(lines[0], QStringLiteral("文件名称,是否删除,大小,创建时间,最后修改时间,最后访问时间,可恢复性,大小(字节)"));
  QVERIFY(lines[1].startsWith(QStringLiteral("照片 旅行.JPG,已经删除,117.18KB,")));
  QVERIFY(lines[1].endsWith(QStringLiteral(",部分覆盖,120000")));
  QVERIFY(lines.contains(QStringLiteral("\"a,b.zip\",已经删除,2.00KB,2024年01月15日 00:00:00,2024年01月15日 00:00:00,,完好,2048")));
  QVERIFY(lines[4].startsWith(QStringLiteral("'=cmd.txt,")));  // never read as a formula
}

// The drive list holds still while a scan runs, and the list shown stays the scanned volume's.
void FinderTest::driveListHeldDuringScan() {
  const QString image = Fixture(QStringLiteral("ntfs.img"));
  const QString other = Fixture(QStringLiteral("fat16.img"));
  if (!QFile::exists(image) || !QFile::exists(other)) QSKIP("fixtures not built");
  Window w;
  CFernquillDlg& dlg = *w.dlg;
  std::atomic<bool> reached{false}, release{false};
  CFernquillDlgTestPeer(dlg).SetScanProgressHook([&](std::uint64_t, std::uint64_t) {
    reached = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  w.prompts.image = image;
  QTest::mouseClick(Find<QPushButton>(dlg, "btnOpenImage"), Qt::LeftButton);
  QTest::mouseClick(Find<QPushButton>(dlg, "btnStart"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return reached.load(); }, kTimeoutMs));
  auto* combo = Find<QComboBox>(dlg, "cbDrive");
  const int items = combo->count();
  // No drop-down and no new image while the scan runs; an image handed in meanwhile is not taken.
  const bool held = !combo->isEnabled() && !Find<QPushButton>(dlg, "btnOpenImage")->isEnabled();
  dlg.AddImage(other);
  const int items_after = combo->count();
  const QString chosen = combo->currentData().toString();
  release = true;
  QVERIFY(held);
  QCOMPARE(items_after, items);
  QCOMPARE(chosen, image);
  QVERIFY(QTest::qWaitFor([&] { return !dlg.scanning(); }, kTimeoutMs));
  QCOMPARE(QString::fromStdString(dlg.Session()->drive()), image);
  QCOMPARE(combo->currentData().toString(), image);
  QVERIFY(dlg.page()->model()->rowCount() > 0);
  // Choosing the other volume afterwards takes the old list away.
  dlg.AddImage(other);
  QCOMPARE(dlg.page()->model()->rowCount(), 0);
  QCOMPARE(dlg.tree()->topLevelItemCount(), 0);
}

// After the root is shown the volume is surveyed: the orphan folder appears at the root and
// deleted files say how recoverable they are, as the fixture's manifest has it.
void FinderTest::surveyAfterScan() {
  const QString image = Fixture(QStringLiteral("fatcases32.img"));
  if (!QFile::exists(image)) QSKIP("fatcases32 fixture not built");
  Window w;
  QVERIFY(w.Scan(image));  // waits for the survey and the listing made after it
  // The orphan folder after the volume's own folders, drawn as none of them, then the list of
  // every deleted file.
  CPCTreeCtrl* tree = w.dlg->tree();
  const int n = tree->topLevelItemCount();
  QTreeWidgetItem* orphans = tree->topLevelItem(n - 2);
  QCOMPARE(orphans->text(0), QStringLiteral("孤立文件"));
  QCOMPARE(CPCTreeCtrl::ImageOf(orphans), kImageOrphans);
  QCOMPARE(CPCTreeCtrl::ImageOf(tree->topLevelItem(n - 1)), kImageFlatView);
  for (int i = 0; i < n - 2; ++i) {
    const int image = CPCTreeCtrl::ImageOf(tree->topLevelItem(i));
    QVERIFY(image == kImageDir || image == kImageDeletedDir);
  }
  QVERIFY(TreeTipText(orphans->text(0), kImageOrphans).startsWith(QStringLiteral("孤立文件：")));
  QVERIFY(w.Open(w.Item(QStringLiteral("RECOVER"))));
  const FileRowModel* m = w.dlg->page()->model();
  const std::pair<const char*, const char*> expected[] = {
      {"_VER.BIN", "已覆盖"}, {"_ARTIAL.BIN", "部分覆盖"}, {"KEEP1.TXT", ""}};
  for (const auto& [name, text] : expected) {
    int row = -1;
    for (int r = 0; r < m->rowCount(); ++r)
      if (m->Text(r, FileRowModel::kName) == QString::fromUtf8(name)) row = r;
    QVERIFY2(row >= 0, name);
    QCOMPARE(m->Text(row, FileRowModel::kRecoverability), QString::fromUtf8(text));
  }
  // Into the orphan folder and back: its folder was found in free space.
  QVERIFY(w.Open(w.dlg->tree()->topLevelItem(0)));  // go up
  QVERIFY(w.Open(w.Item(QStringLiteral("孤立文件"))));
  QVERIFY(w.Item(QStringLiteral("文件夹_4")) != nullptr);
}

// The row menu recovers one file or copies its name; the completion notice says where the
// files went and which were saved under another name, and offers to open the folder.
void FinderTest::rowMenuAndCompletion() {
  const QString image = Fixture(QStringLiteral("fat32.img"));
  if (!QFile::exists(image)) QSKIP("fat32 fixture not built");
  Window w;
  QTemporaryDir dest;
  w.prompts.folder = dest.path();
  QVERIFY(w.Scan(image));
  const FileRowModel* m = w.dlg->page()->model();
  int row = -1;
  for (int r = 0; r < m->rowCount() && row < 0; ++r)
    if (!m->Row(r).deleted && m->Row(r).size > 0) row = r;
  QVERIFY(row >= 0);
  const QString name = m->Text(row, FileRowModel::kName);
  QMenu* menu = w.dlg->page()->RowMenu(row);
  menu->findChild<QAction*>(QStringLiteral("actCopyName"))->trigger();
  QCOMPARE(QGuiApplication::clipboard()->text(), name);
  // Twice the same file: the second is saved as "name (1)" and said so.
  for (int round = 0; round < 2; ++round) {
    w.prompts.messages.clear();
    w.prompts.open_folder = round == 1;
    w.dlg->page()->RowMenu(row)->findChild<QAction*>(QStringLiteral("actRecoverOne"))->trigger();
    QVERIFY(QTest::qWaitFor([&] { return !w.dlg->page()->recovering(); }, kTimeoutMs));
    QCOMPARE(w.prompts.messages.size(), size_t(1));
    const ShownMessage& done = w.prompts.messages[0];
    QVERIFY(done.offered_folder);
    QCOMPARE(done.text, QStringLiteral("文件恢复完成!"));
    QVERIFY(done.details.startsWith(QStringLiteral("共 1 个文件，保存在：") + dest.path()));
    QCOMPARE(done.details.contains(QStringLiteral("改名保存的文件")), round == 1);
  }
  QVERIFY(QFile::exists(QDir(dest.path()).filePath(name)));
  QCOMPARE(w.prompts.urls.size(), size_t(1));  // "打开文件夹" the second time
  QCOMPARE(w.prompts.urls[0].toLocalFile(), dest.path());
  delete menu;
}

namespace {

int RowNamed(CFernquillDlg& dlg, const QString& name) {
  const FileRowModel* m = dlg.page()->model();
  for (int r = 0; r < m->rowCount(); ++r)
    if (m->Text(r, FileRowModel::kName) == name) return r;
  return -1;
}

// Opens the folders of path one after the other from the root.
bool OpenFolders(Window& w, const QString& path) {
  for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
    if (!w.Open(w.Item(part))) return false;
  return QString::fromStdString(w.dlg->Session()->CurrentPath()) == path;
}

bool GoToRoot(Window& w) {
  while (!w.dlg->Session()->AtRoot() || w.dlg->flat_view())
    if (!w.Open(w.dlg->tree()->topLevelItem(0))) return false;
  return true;
}

QString Sha256Of(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

}  // namespace

// A file ticked in one folder stays ticked in another view of it (its folder shown again, the
// list of every deleted file); the count says how many files of the volume are ticked, and
// "恢复选中文件" writes each into its own folder's path under the folder chosen. The tick
// buttons work on the rows shown. A new scan forgets the ticks.
void FinderTest::ticksSurviveNavigation() {
  const QString image = Fixture(QStringLiteral("preview.img"));
  if (!QFile::exists(image)) QSKIP("preview fixture not built");
  Window w;
  CFernquillDlg& dlg = *w.dlg;
  QTemporaryDir dest;
  w.prompts.folder = dest.path();
  QVERIFY(w.Scan(image));
  FileRowModel* m = dlg.page()->model();
  auto tick = [&](const QString& name, bool on) {
    const int r = RowNamed(dlg, name);
    if (r < 0) return false;
    return m->setData(m->index(r, FileRowModel::kName), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
  };
  auto ticked = [&](const QString& name) { return RowNamed(dlg, name) >= 0 && m->IsTicked(RowNamed(dlg, name)); };
  auto count = [&] { return dlg.filterBar()->CountText(); };
  QVERIFY(tick(QStringLiteral("说明.txt"), true));
  QVERIFY(OpenFolders(w, QStringLiteral("Pics")));
  QVERIFY(!ticked(QStringLiteral("Dot Picture.bmp")));
  QVERIFY(tick(QStringLiteral("Dot Picture.png"), true));
  QVERIFY(GoToRoot(w));
  QVERIFY(ticked(QStringLiteral("说明.txt")));
  QVERIFY(OpenFolders(w, QStringLiteral("Text/Old")));
  QVERIFY(tick(QStringLiteral("旧笔记.txt"), true));
  QVERIFY(count().contains(QStringLiteral("已选 3 个文件，共 0.00 MB")));
  // The list of every deleted file shows the ticks made in the folders, and ticks of its own
  // are seen in the folder.
  QVERIFY(GoToRoot(w));
  QVERIFY(w.Open(w.Item(QStringLiteral("全部已删除文件"))));
  QVERIFY(dlg.flat_view());
  QVERIFY(ticked(QStringLiteral("Dot Picture.png")));
  QVERIFY(ticked(QStringLiteral("旧笔记.txt")));
  QVERIFY(!ticked(QStringLiteral("Pattern Data.bin")));
  QVERIFY(tick(QStringLiteral("Pattern Data.bin"), true));
  QVERIFY(count().contains(QStringLiteral("已选 4 个文件，共 5.00 MB")));
  QVERIFY(GoToRoot(w));
  QVERIFY(OpenFolders(w, QStringLiteral("Data")));
  QVERIFY(ticked(QStringLiteral("Pattern Data.bin")));
  // 全不选 unticks the rows shown, and only those.
  QTest::mouseClick(Find<QPushButton>(dlg, "btnSelectNone"), Qt::LeftButton);
  QVERIFY(!ticked(QStringLiteral("Pattern Data.bin")));
  QVERIFY(count().contains(QStringLiteral("已选 3 个文件")));
  // Recovered from another folder than any of theirs: each into its folder's path.
  QTest::mouseClick(Find<QPushButton>(dlg, "btnRecover"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return !dlg.page()->recovering(); }, kTimeoutMs));
  QCOMPARE(w.prompts.messages.size(), size_t(1));
  QCOMPARE(w.prompts.messages[0].text, QStringLiteral("文件恢复完成!"));
  QVERIFY(w.prompts.messages[0].details.startsWith(QStringLiteral("所选文件来自多个文件夹")));
  QStringList expected;
  for (const ManifestEntry& e : ReadManifest(image)) {
    if (e.dir() || !QStringList{"说明.txt", "Pics/Dot Picture.png", "Text/Old/旧笔记.txt"}.contains(e.path)) continue;
    QCOMPARE(Sha256Of(QDir(dest.path()).filePath(e.path)), e.sha256);
    expected << e.path;
  }
  QCOMPARE(expected.size(), 3);
  QDir all(dest.path());
  QCOMPARE(all.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
           (QStringList{"Pics", "Text", "说明.txt"}));
  QCOMPARE(QDir(dest.filePath(QStringLiteral("Pics"))).entryList(QDir::Files), QStringList{"Dot Picture.png"});
  // A new scan starts with nothing ticked.
  QVERIFY(w.Scan(image));
  QVERIFY(!count().contains(QStringLiteral("已选")));
  QCOMPARE(dlg.page()->ticks().Count(), size_t(0));
  QVERIFY(!ticked(QStringLiteral("说明.txt")));
}

void FinderTest::preview_data() {
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("shown");
  QTest::addColumn<QString>("start");  // how the text begins ("" for a picture)
  QTest::addColumn<QString>("info");   // a part of the line above it
  const int image = static_cast<int>(PreviewDialog::Shown::kImage);
  QTest::newRow("deleted png") << "Pics" << "Dot Picture.png" << image << "" << "显示的是恢复时将写出的数据";
  QTest::newRow("bmp") << "Pics" << "Dot Picture.bmp" << image << "" << "图片 3×2";
  QTest::newRow("deleted gif") << "Pics" << "Four Colours.gif" << image << "" << "图片 3×2";
  QTest::newRow("utf-8 text") << "" << "说明.txt" << static_cast<int>(PreviewDialog::Shown::kText)
                              << "岚鹊预览测试\n第二行：中文与 ASCII 混排。\n" << "文本（UTF-8）";
  QTest::newRow("deleted gb18030 text") << "Text/Old" << "旧笔记.txt" << static_cast<int>(PreviewDialog::Shown::kText)
                                        << "旧的笔记：这是用GB18030保存的中文。\n" << "文本（GB18030）";
  QTest::newRow("binary, longer than shown") << "Data" << "Pattern Data.bin" << static_cast<int>(PreviewDialog::Shown::kHex)
      << "00000000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  |................|\n" << "只显示前 64.00KB";
  QTest::newRow("empty") << "Data" << "Empty File.dat" << static_cast<int>(PreviewDialog::Shown::kEmpty) << "文件为空。" << "0B";
}

// The preview reads through the engine what a recovery would write, on a worker, and shows it
// as a picture, text in its guessed encoding, or hex.
void FinderTest::preview() {
  QFETCH(QString, folder);
  QFETCH(QString, name);
  QFETCH(int, shown);
  QFETCH(QString, start);
  QFETCH(QString, info);
  const QString image = Fixture(QStringLiteral("preview.img"));
  if (!QFile::exists(image)) QSKIP("preview fixture not built");
  Window w;
  CFernquillDlg& dlg = *w.dlg;
  QVERIFY(w.Scan(image));
  QVERIFY(OpenFolders(w, folder));
  const int row = RowNamed(dlg, name);
  QVERIFY(row >= 0);
  if (shown == static_cast<int>(PreviewDialog::Shown::kImage)) {
    // A double click opens it as the menu does.
    QTableView* list = dlg.page()->list();
    const QPoint at = list->visualRect(dlg.page()->model()->index(row, FileRowModel::kSize)).center();
    // (the press before a double click is what marks the row the click is on)
    QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  } else {
    QMenu* menu = dlg.page()->RowMenu(row);
    QStringList items;
    for (QAction* a : menu->actions()) items << a->text();
    QCOMPARE(items, (QStringList{"恢复此文件", "预览", "复制文件名"}));
    if (shown == static_cast<int>(PreviewDialog::Shown::kText)) {
      // Enter on the row opens it as the menu does.
      delete menu;
      QTableView* list = dlg.page()->list();
      list->setFocus();
      list->setCurrentIndex(dlg.page()->model()->index(row, 0));
      QTest::keyClick(list, Qt::Key_Return);
    } else {
      menu->findChild<QAction*>(QStringLiteral("actPreview"))->trigger();
      delete menu;
    }
  }
  QPointer<PreviewDialog> p = dlg.page()->preview();
  QVERIFY(p != nullptr);
  QVERIFY(QTest::qWaitFor([&] { return p->shown() != PreviewDialog::Shown::kReading; }, kTimeoutMs));
  QCOMPARE(static_cast<int>(p->shown()), shown);
  QVERIFY2(p->info().contains(info), qPrintable(p->info()));
  QVERIFY(p->windowTitle().contains(name));
  if (shown == static_cast<int>(PreviewDialog::Shown::kImage)) {
    QCOMPARE(p->image().size(), QSize(3, 2));
    QCOMPARE(p->image().pixelColor(0, 0), QColor(255, 0, 0));
    QCOMPARE(p->image().pixelColor(1, 0), QColor(0, 255, 0));
    QCOMPARE(p->image().pixelColor(0, 1), QColor(255, 255, 255));
    QCOMPARE(p->image().pixelColor(2, 1), name.endsWith(QLatin1String(".gif")) ? QColor(255, 0, 0) : QColor(128, 64, 32));
  } else {
    QVERIFY2(p->text().startsWith(start), qPrintable(p->text().left(200)));
  }
  // Closing it stops its worker and frees it; the window goes on.
  p->close();
  QVERIFY(QTest::qWaitFor([&] { return p.isNull(); }, kTimeoutMs));
  QVERIFY(dlg.isVisible());
}

QTEST_MAIN(FinderTest)
#include "test_finder.moc"
