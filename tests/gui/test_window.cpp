// The main window without a loaded volume: layout, keys, drive list, the messages of a scan
// that cannot start, the file-list page and its rows, manual and About.
#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>
#include <functional>

#include "app/about_dlg.h"
#include "app/fernquill_app.h"
#include "app/fernquill_dlg.h"
#include "app/manual.h"
#include "controls/cut_text_tip.h"
#include "controls/dialog_units.h"
#include "controls/drive_combo.h"
#include "controls/pc_tree_ctrl.h"
#include "controls/split_manager.h"
#include "gui/gui_support.h"
#include "page/browse_file_dialog.h"
#include "page/file_row_model.h"
#include "page/filter_bar.h"
#include "navigator/window_texts.h"
#include "navigator/volume_texts.h"

using namespace fernquill;
using namespace fernquill::test;

namespace {

ListedEntry Row(const char* name, bool deleted, std::uint64_t size = 10) {
  ListedEntry e;
  e.name = name;
  e.deleted = deleted;
  e.size = size;
  e.created = "2024年01月02日 03:04:05";
  return e;
}

template <typename T>
T* Find(QWidget& w, const char* name) {
  T* p = w.findChild<T*>(QString::fromLatin1(name));
  if (p == nullptr) qWarning("no widget %s", name);
  return p;
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT
 private slots:
  // Settings go to a test location, emptied first, never to the user's own.
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QSettings().clear();
  }
  void layoutFollowsSize();
  void leastSize();
  void stateKeptAcrossRuns();
  void stateRestored_data();
  void stateRestored();
  void enterKeepsEscapeCloses();
  void noticeTextKeepsRightEdge();
  void noDriveSelected();
  void dropDownRebuildsAndClears();
  void imagePartitionsListed();
  void openImageStartsWhereLastOpened();
  void scanRefused_data();
  void scanRefused();
  void pageLayout();
  void columnsAtDefaultSize();
  void sizeText_data();
  void sizeText();
  void rowsAndModel();
  void cutNamesHaveTips();
  void tickButtons_data();
  void tickButtons();
  void recoverNeedsTicks();
  void manual();
  void about();
  void chineseButtons();
  void drivesCannotBeListed();
  void noVolumesSaysWhy();
  void shownCaptions_data();
  void shownCaptions();
};

void WindowTest::layoutFollowsSize() {
  RecordingPrompts prompts;
  CFernquillDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  QCOMPARE(dlg.windowTitle(), QStringLiteral("岚鹊文件恢复"));
  auto* tab = Find<QFrame>(dlg, "tabMain");
  auto* manual = Find<QPushButton>(dlg, "btnManual");
  auto* progress = Find<QProgressBar>(dlg, "progress");
  auto* notice = Find<QLabel>(dlg, "stcNotice");
  auto* start = Find<QPushButton>(dlg, "btnStart");
  auto* stop = Find<QPushButton>(dlg, "btnStop");
  auto* version = Find<QLabel>(dlg, "stcVersion");
  QVERIFY(tab && manual && progress && notice && start && stop && version);
  QVERIFY(start->isVisible() && start->isEnabled());
  QVERIFY(!stop->isVisible());
  QVERIFY(!progress->isVisible());
  QVERIFY(!notice->isVisible());
  QCOMPARE(start->text(), QStringLiteral("开始扫描"));
  QCOMPARE(stop->text(), QStringLiteral("停止扫描"));
  QCOMPARE(manual->text(), QStringLiteral("使用手册"));
  QVERIFY(Find<QLabel>(dlg, "stcDrive")->text() == QStringLiteral("选择驱动器"));
  QVERIFY(version->text().startsWith(QStringLiteral("版本信息：1.0.0\t")));

  for (QSize size : {dlg.size(), QSize(1400, 900), QSize(dlg.minimumSize())}) {
    dlg.resize(size);
    QCoreApplication::processEvents();
    const int cx = dlg.width(), cy = dlg.height();
    QCOMPARE(tab->geometry(), QRect(0, 100, cx, cy - 135));
    QCOMPARE(manual->geometry().right() + 1, cx - 15);
    QCOMPARE(progress->geometry().right() + 1, cx - 10);
    QCOMPARE(progress->y(), cy - 30);
    QCOMPARE(notice->geometry().right() + 1, cx - 25 - progress->width());
    QCOMPARE(notice->y(), cy - 25);
    QCOMPARE(version->y(), cy - 25);
    // The splitter keeps the tree's 40 % of the framed area.
    auto* client = Find<QWidget>(dlg, "tabClient");
    const int w = client->width();
    QCOMPARE(dlg.tree()->geometry(), QRect(0, 0, w * 40 / 100, client->height()));
    QCOMPARE(dlg.page()->geometry().x(), w * 40 / 100 + 1);
    QCOMPARE(dlg.page()->geometry().right() + 1, w);
  }
  QCOMPARE(dlg.splitter()->percent(), 40);

  // A long name in the drive list moves nothing: the box keeps its template width, the whole
  // name is in its tooltip and in the open list.
  const DialogUnits du(dlg.font());
  auto* combo = Find<DriveComboBox>(dlg, "cbDrive");
  auto* open_image = Find<QPushButton>(dlg, "btnOpenImage");
  const QString long_path = QStringLiteral("/tmp/") + QString(60, QLatin1Char('n')) + QStringLiteral("/一个很长很长的磁盘镜像文件名字.img");
  prompts.image = long_path;
  QTest::mouseClick(open_image, Qt::LeftButton);
  QCOMPARE(combo->currentData().toString(), long_path);
  QCOMPARE(combo->geometry(), QRect(du.X(49), du.Y(26), du.X(48), start->height()));
  QCOMPARE(start->pos(), QPoint(du.X(102), du.Y(26)));
  QCOMPARE(stop->pos(), QPoint(du.X(160), du.Y(26)));
  QCOMPARE(open_image->pos(), QPoint(du.X(218), du.Y(26)));
  QCOMPARE(combo->toolTip(), long_path);
  QVERIFY(combo->view()->minimumWidth() > combo->fontMetrics().horizontalAdvance(combo->currentText()));
}

void WindowTest::noticeTextKeepsRightEdge() {
  RecordingPrompts prompts;
  CFernquillDlg dlg;
  dlg.show();
  auto* notice = Find<QLabel>(dlg, "stcNotice");
  const int right = notice->geometry().right();
  dlg.SetNoticeText(QStringLiteral("正在恢复文件a.txt:"));
  QCOMPARE(notice->geometry().right(), right);
  QCOMPARE(notice->text(), QStringLiteral("正在恢复文件a.txt:"));
  QVERIFY(notice->width() >= notice->fontMetrics().horizontalAdvance(notice->text()));
  // A name longer than the window is shortened; the label never leaves the window.
  const QString long_text = QStringLiteral("正在恢复文件%1:").arg(QString(400, QLatin1Char('x')));
  dlg.SetNoticeText(long_text);
  QCOMPARE(notice->geometry().right(), right);
  QVERIFY(notice->x() >= 0);
  QVERIFY(notice->text() != long_text);
  QCOMPARE(notice->toolTip(), long_text);
}

void WindowTest::enterKeepsEscapeCloses() {
  RecordingPrompts prompts;
  CFernquillDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  QTest::keyClick(&dlg, Qt::Key_Return);
  QTest::keyClick(&dlg, Qt::Key_Enter);
  QVERIFY(dlg.isVisible());
  // Keys inside the page stay in the page.
  dlg.page()->list()->setFocus();
  QTest::keyClick(dlg.page()->list(), Qt::Key_Escape);
  QTest::keyClick(dlg.page()->list(), Qt::Key_Return);
  QVERIFY(dlg.isVisible());
  // Escape in a text field empties the field and leaves the window open, empty or not.
  QLineEdit* field = dlg.filterBar()->findChild<QLineEdit*>();
  QVERIFY(field != nullptr);
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("abc"));
  QTest::keyClick(field, Qt::Key_Escape);
  QCOMPARE(field->text(), QString());
  QTest::keyClick(field, Qt::Key_Escape);
  QVERIFY(dlg.isVisible());
  // With nothing running, Escape closes the window without a question.
  dlg.page()->list()->setFocus();
  QTest::keyClick(&dlg, Qt::Key_Escape);
  QVERIFY(!dlg.isVisible());
  QCOMPARE(dlg.result(), int(QDialog::Rejected));
  QVERIFY(prompts.messages.empty());
  QVERIFY(prompts.questions.empty());
}

void WindowTest::noDriveSelected() {
  RecordingPrompts prompts;
  CFernquillDlg dlg;
  dlg.page()->AddFileRow(Row("keep.txt", false));
  dlg.tree()->AddItem(QStringLiteral("keep"), kImageDir, 0);
  auto* combo = Find<DriveComboBox>(dlg, "cbDrive");
  combo->setCurrentIndex(-1);
  QTest::mouseClick(Find<QPushButton>(dlg, "btnStart"), Qt::LeftButton);
  QCOMPARE(prompts.messages.size(), size_t(1));
  QCOMPARE(prompts.messages[0].caption, QStringLiteral("提示"));
  QCOMPARE(prompts.messages[0].text, QStringLiteral("请选择要扫描的驱动器！"));
  QCOMPARE(dlg.page()->model()->rowCount(), 1);
  QCOMPARE(dlg.tree()->topLevelItemCount(), 1);
}

void WindowTest::dropDownRebuildsAndClears() {
  RecordingPrompts prompts;
  const QString img = Fixture(QStringLiteral("probe/fat32.img"));
  prompts.image = img;
  CFernquillDlg dlg;
  QTest::mouseClick(Find<QPushButton>(dlg, "btnOpenImage"), Qt::LeftButton);
  auto* combo = Find<DriveComboBox>(dlg, "cbDrive");
  QCOMPARE(combo->currentData().toString(), img);
  QCOMPARE(combo->currentText(), QStringLiteral("fat32.img"));
  // Every drop-down rebuilds the list; the opened image stays, the selection does not.
  emit combo->dropDown();
  QCOMPARE(combo->currentIndex(), -1);
  QVERIFY(combo->findData(img) >= 0);
  // The system's volumes are probed on a worker; the list it brings keeps the image and what
  // was chosen meanwhile.
  combo->setCurrentIndex(combo->findData(img));
  QVERIFY(QTest::qWaitFor([&] { return !dlg.refreshing_drives(); }, 60000));
  QCOMPARE(combo->currentData().toString(), img);
  // Cancelling the file dialog adds nothing.
  prompts.image.clear();
  const int n = combo->count();
  QTest::mouseClick(Find<QPushButton>(dlg, "btnOpenImage"), Qt::LeftButton);
  QCOMPARE(combo->count(), n);

  // An image whose file was removed leaves the list at the next refresh; the others keep
  // their places.
  QTemporaryDir dir;
  QStringList made;
  for (const char* name : {"a.img", "b.img", "c.img"}) {
    made << dir.filePath(QLatin1String(name));
    QFile f(made.back());
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.write(QByteArray(4096, '\0')) == 4096);
  }
  for (const QString& path : made) {
    prompts.image = path;
    QTest::mouseClick(Find<QPushButton>(dlg, "btnOpenImage"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !dlg.refreshing_drives(); }, 60000));
  }
  auto listed = [&] {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemData(i).toString();
    return out;
  };
  QStringList before = listed();
  QVERIFY(before.contains(made[1]));
  QVERIFY(QFile::remove(made[1]));
  emit combo->dropDown();
  QVERIFY(QTest::qWaitFor([&] { return !dlg.refreshing_drives(); }, 60000));
  before.removeAll(made[1]);
  QCOMPARE(listed(), before);
  emit combo->dropDown();  // and it does not come back
  QVERIFY(QTest::qWaitFor([&] { return !dlg.refreshing_drives(); }, 60000));
  QCOMPARE(listed(), before);
}

// A whole-disk image shows one entry per partition it can scan, described; one with a single
// such partition has it chosen once its table has been read, and scanning it lists its root.
void WindowTest::imagePartitionsListed() {
  const QString ext = Fixture(QStringLiteral("ext.img"));
  const QString single = Fixture(QStringLiteral("single.img"));
  if (!QFile::exists(ext) || !QFile::exists(single)) QSKIP("whole-disk fixture images not built");
  RecordingPrompts prompts;
  CFernquillDlg dlg;
  auto* combo = Find<DriveComboBox>(dlg, "cbDrive");
  prompts.image = ext;
  QTest::mouseClick(Find<QPushButton>(dlg, "btnOpenImage"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return !dlg.refreshing_drives() && combo->findData(ext + "@5") >= 0; }, 60000));
  QCOMPARE(combo->findData(ext), -1);
  QCOMPARE(combo->findData(ext + "@2"), -1);  // the extended partition holds the others
  QCOMPARE(combo->itemText(combo->findData(ext + "@5")), QStringLiteral("ext.img · 分区 5 · FAT32 · 48.0 MB · FQFAT32"));
  QCOMPARE(combo->itemData(combo->findData(ext + "@6"), Qt::ToolTipRole).toString(), ext + "@6");
  QCOMPARE(combo->currentIndex(), -1);  // several: the user chooses
  prompts.image = single;
  QTest::mouseClick(Find<QPushButton>(dlg, "btnOpenImage"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return !dlg.refreshing_drives() && combo->currentData().toString() == single + "@1"; }, 60000));
  QTest::mouseClick(Find<QPushButton>(dlg, "btnStart"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return !dlg.scanning(); }, 60000));
  QVERIFY(prompts.messages.empty());
  QVERIFY(dlg.tree()->topLevelItemCount() > 0);
}

// Made for a case in a temporary folder: a file shorter than a sector, and a FAT32 volume
// cut off where its data begins (its boot sector whole, its root directory gone).
enum class Made { kFixture, kShortFile, kRootCutOff };

void WindowTest::scanRefused_data() {
  QTest::addColumn<QString>("image");
  QTest::addColumn<int>("made");
  QTest::addColumn<QString>("pattern");
  QTest::newRow("ext4") << "probe/ext4.img" << int(Made::kFixture) << "不能识别%1盘的格式!";
  QTest::newRow("blank") << "probe/blank.img" << int(Made::kFixture) << "不能识别%1盘的格式!";
  // A volume that cannot be opened cannot tell what it holds.
  QTest::newRow("missing file") << "probe/no-such.img" << int(Made::kFixture) << "不能识别%1盘的格式!";
  QTest::newRow("shorter than a sector") << "short.img" << int(Made::kShortFile) << "不能识别%1盘的格式!";
  QTest::newRow("root directory unreadable") << "fat32.img" << int(Made::kRootCutOff) << "加载%1盘根目录错误!";
  // The damaged volumes of the failures set, as the command line names them too.
  QTest::newRow("FAT16 root region cut off") << "fail-root.img" << int(Made::kFixture) << "加载%1盘根目录错误!";
  QTest::newRow("no sectors per cluster") << "fail-geom.img" << int(Made::kFixture) << "不能识别%1盘的格式!";
  QTest::newRow("MFT record 0 damaged") << "fail-mft.img" << int(Made::kFixture) << "解析MFT文件错误！";
}

void WindowTest::scanRefused() {
  QFETCH(QString, image);
  QFETCH(int, made);
  QFETCH(QString, pattern);
  QTemporaryDir tmp;
  QString path = Fixture(image);
  if (made == int(Made::kShortFile)) {
    path = tmp.filePath(image);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100, '\xEB'));
  } else if (made == int(Made::kRootCutOff)) {
    if (!QFile::exists(path)) QSKIP("fat32 fixture not built");
    const QString copy = tmp.filePath(image);
    QVERIFY(QFile::copy(path, copy));
    path = copy;
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    const QByteArray boot = f.read(512);
    auto u16 = [&](int at) { return quint32(quint8(boot[at])) | quint32(quint8(boot[at + 1])) << 8; };
    auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    const quint64 data_start = (quint64(u16(14)) + quint64(quint8(boot[16])) * u32(36)) * u16(11);
    QVERIFY(f.resize(qint64(data_start)));
  } else if (!image.contains(QLatin1String("no-such")) && !QFile::exists(path)) {
    QSKIP("fixture images not built");
  }
  RecordingPrompts prompts;
  prompts.image = path;
  CFernquillDlg dlg;
  dlg.show();
  QTest::mouseClick(Find<QPushButton>(dlg, "btnOpenImage"), Qt::LeftButton);
  dlg.page()->AddFileRow(Row("old.txt", false));
  dlg.tree()->AddItem(QStringLiteral("old"), kImageDir, 0);
  QTest::mouseClick(Find<QPushButton>(dlg, "btnStart"), Qt::LeftButton);
  // The volume is opened on the worker; the old views go at once.
  QCOMPARE(dlg.page()->model()->rowCount(), 0);
  QVERIFY(QTest::qWaitFor([&] { return !dlg.scanning(); }, 60000));
  QCOMPARE(prompts.messages.size(), size_t(1));
  QCOMPARE(prompts.messages[0].caption, QStringLiteral("错误提示"));
  QCOMPARE(prompts.messages[0].text, pattern.contains(QLatin1String("%1")) ? pattern.arg(path) : pattern);
  QCOMPARE(dlg.page()->model()->rowCount(), 0);
  QCOMPARE(dlg.tree()->topLevelItemCount(), 0);
  QVERIFY(Find<QPushButton>(dlg, "btnStart")->isEnabled());
  QVERIFY(!Find<QPushButton>(dlg, "btnStop")->isVisible());
  QVERIFY(!dlg.scanning());
}

void WindowTest::openImageStartsWhereLastOpened() {
  QSettings().clear();
  RecordingPrompts prompts;
  QTemporaryDir dir;
  const QString image = dir.filePath(QStringLiteral("盘.img"));
  QFile(image).open(QIODevice::WriteOnly);
  {
    CFernquillDlg dlg;
    auto* open_image = Find<QPushButton>(dlg, "btnOpenImage");
    prompts.image = image;
    QTest::mouseClick(open_image, Qt::LeftButton);
    prompts.image.clear();  // cancelled: where it started is kept
    QTest::mouseClick(open_image, Qt::LeftButton);
  }
  CFernquillDlg again;
  QTest::mouseClick(Find<QPushButton>(again, "btnOpenImage"), Qt::LeftButton);
  QCOMPARE(prompts.image_folders, (QStringList{QString(), dir.path(), dir.path()}));
  // Every format read is offered at once, then every file.
  const QString filter = QString::fromUtf8(kImageFileFilter);
  for (const char* ext : {"*.E01", "*.vhd", "*.vhdx", "*.vmdk", "*.qcow2", "*.part", "*.dd", "*.img", "*.bin"})
    QVERIFY2(filter.section(QStringLiteral(";;"), 0, 0).contains(QLatin1String(ext) + QLatin1Char(' ')), ext);
  QVERIFY(filter.endsWith(QStringLiteral(";;所有文件 (*)")));

  // `fernquill IMAGE` opens it as the button does, relative to the working folder.
  CFernquillDlg cli;
  const QString cwd = QDir::currentPath();
  QDir::setCurrent(dir.path());
  OpenCommandLineImage(cli, {QStringLiteral("fernquill"), QStringLiteral("盘.img")});
  QDir::setCurrent(cwd);
  QCOMPARE(Find<DriveComboBox>(cli, "cbDrive")->currentData().toString(), image);
  OpenCommandLineImage(cli, {QStringLiteral("fernquill")});  // nothing given: nothing changes
  QCOMPARE(Find<DriveComboBox>(cli, "cbDrive")->currentData().toString(), image);
}

// The window can be made smaller than it starts, down to a size where the top row is whole and
// the list still shows a few rows.
void WindowTest::leastSize() {
  RecordingPrompts prompts;
  QSettings().clear();
  CFernquillDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  const QSize start = dlg.size();
  const QSize least = dlg.minimumSize();
  QVERIFY2(least.width() <= start.width() && least.height() < start.height(),
           qPrintable(QStringLiteral("least %1x%2, start %3x%4").arg(least.width()).arg(least.height()).arg(start.width()).arg(start.height())));
  dlg.resize(least);
  QCoreApplication::processEvents();
  QCOMPARE(dlg.size(), least);
  auto* about = Find<QPushButton>(dlg, "btnAbout");
  auto* manual = Find<QPushButton>(dlg, "btnManual");
  auto* in_files = Find<QPushButton>(dlg, "btnOpenInFiles");
  QVERIFY(about->x() > in_files->geometry().right());
  QVERIFY(manual->x() > about->geometry().right());
  QTableView* list = dlg.page()->list();
  QVERIFY(list->viewport()->height() >= 3 * list->verticalHeader()->defaultSectionSize());
  QVERIFY(dlg.page()->findChild<QPushButton*>(QStringLiteral("btnRecover"))->geometry().bottom() < dlg.page()->height());
}

// Size, splitter and column widths set in one run are where the next run starts.
void WindowTest::stateKeptAcrossRuns() {
  RecordingPrompts prompts;
  QSettings().clear();
  QSize size;
  int name_width = 0;
  {
    CFernquillDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    size = dlg.size() + QSize(60, 40);
    dlg.resize(size);
    dlg.splitter()->SetPercent(30);
    name_width = dlg.page()->list()->horizontalHeader()->sectionSize(0) + 55;
    dlg.page()->list()->horizontalHeader()->resizeSection(0, name_width);
    dlg.close();
  }
  CFernquillDlg again;
  again.show();
  QVERIFY(QTest::qWaitForWindowExposed(&again));
  QCOMPARE(again.size(), size);
  QCOMPARE(again.splitter()->percent(), 30);
  const int w = Find<QWidget>(again, "tabClient")->width();
  QCOMPARE(again.tree()->width(), w * 30 / 100);
  QCOMPARE(again.page()->list()->horizontalHeader()->sectionSize(0), name_width);
  QSettings().clear();
}

// What the settings hold is checked before it is used: too small a size gives way to the
// least one, the share stays within bounds, a width list of another shape is not taken.
void WindowTest::stateRestored_data() {
  QTest::addColumn<QVariant>("size");
  QTest::addColumn<QVariant>("percent");
  QTest::addColumn<QStringList>("widths");
  QTest::addColumn<bool>("least");       // the window starts at its least size
  QTest::addColumn<int>("want_percent");
  QTest::addColumn<int>("want_name");    // 0: the default width
  QTest::newRow("nothing kept") << QVariant() << QVariant() << QStringList() << false << 40 << 0;
  QTest::newRow("too small") << QVariant(QSize(100, 80)) << QVariant(40) << QStringList() << true << 40 << 0;
  QTest::newRow("share too large") << QVariant() << QVariant(99) << QStringList() << false << 95 << 0;
  QTest::newRow("share too small") << QVariant() << QVariant(0) << QStringList() << false << 5 << 0;
  QTest::newRow("share not a number") << QVariant() << QVariant(QStringLiteral("x")) << QStringList() << false << 40 << 0;
  QTest::newRow("widths") << QVariant() << QVariant() << QStringList{"200", "60", "60", "150", "150", "150", "80"}
                          << false << 40 << 200;
  QTest::newRow("too few widths") << QVariant() << QVariant() << QStringList{"200", "60"} << false << 40 << 0;
  QTest::newRow("width of nothing") << QVariant() << QVariant() << QStringList{"200", "0", "60", "150", "150", "150", "80"}
                                    << false << 40 << 0;
}

void WindowTest::stateRestored() {
  QFETCH(QVariant, size);
  QFETCH(QVariant, percent);
  QFETCH(QStringList, widths);
  QFETCH(bool, least);
  QFETCH(int, want_percent);
  QFETCH(int, want_name);
  RecordingPrompts prompts;
  int default_name = 0;
  {
    QSettings().clear();
    CFernquillDlg plain;
    default_name = plain.page()->list()->horizontalHeader()->sectionSize(0);
  }
  {
    QSettings settings;
    if (size.isValid()) settings.setValue(QString::fromUtf8(kWindowSizeKey), size);
    if (percent.isValid()) settings.setValue(QString::fromUtf8(kSplitPercentKey), percent);
    if (!widths.isEmpty()) settings.setValue(QString::fromUtf8(kColumnWidthsKey), widths);
  }
  CFernquillDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  if (least) QCOMPARE(dlg.size(), dlg.minimumSize());
  QCOMPARE(dlg.splitter()->percent(), want_percent);
  QCOMPARE(dlg.page()->list()->horizontalHeader()->sectionSize(0), want_name == 0 ? default_name : want_name);
  QSettings().clear();
}

void WindowTest::pageLayout() {
  RecordingPrompts prompts;
  CBrowseFileDialog page(nullptr);
  page.resize(700, 400);
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  QCOMPARE(page.list()->geometry(), QRect(0, 0, 700, 330));
  auto* all = Find<QPushButton>(page, "btnSelectAll");
  auto* none = Find<QPushButton>(page, "btnSelectNone");
  auto* inv = Find<QPushButton>(page, "btnInvert");
  auto* del = Find<QPushButton>(page, "btnSelectDeleted");
  auto* rec = Find<QPushButton>(page, "btnRecover");
  auto* cancel = Find<QPushButton>(page, "btnCancelRecover");
  QCOMPARE(all->pos(), QPoint(0, 365));
  QCOMPARE(none->x(), all->width() + 15);
  QCOMPARE(inv->x(), all->width() + none->width() + 30);
  QCOMPARE(del->x(), all->width() + none->width() + inv->width() + 45);
  QCOMPARE(del->y(), 365);
  QCOMPARE(rec->pos(), QPoint(700 - rec->width(), 360));
  QCOMPARE(cancel->pos(), rec->pos());
  QVERIFY(rec->isVisible());
  QVERIFY(!cancel->isVisible());
  QCOMPARE(rec->text(), QStringLiteral("恢复选中文件"));
  QCOMPARE(cancel->text(), QStringLiteral("取消恢复"));
  QCOMPARE(del->text(), QStringLiteral("选择删除项"));
  // Narrower than the buttons: the recover button goes where the arithmetic puts it.
  page.resize(100, 300);
  QCOMPARE(rec->x(), 100 - rec->width());
}

// The six columns every list has had come first, in their order, and all of them are in view
// in a window of the size it starts with; what was added comes after them.
void WindowTest::columnsAtDefaultSize() {
  RecordingPrompts prompts;
  CFernquillDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  QTableView* list = dlg.page()->list();
  const QStringList first = {"文件名称", "是否删除", "大小", "创建时间", "最后修改时间", "最后访问时间"};
  for (int c = 0; c < first.size(); ++c) {
    QCOMPARE(dlg.page()->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), first[c]);
    const QHeaderView* h = list->horizontalHeader();
    QVERIFY(!list->isColumnHidden(c));
    QVERIFY2(h->sectionViewportPosition(c) + h->sectionSize(c) <= list->viewport()->width(),
             qPrintable(QStringLiteral("%1 ends at %2 of %3").arg(first[c]).arg(h->sectionViewportPosition(c) + h->sectionSize(c)).arg(list->viewport()->width())));
  }
  QCOMPARE(dlg.page()->model()->headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("可恢复性"));
}

void WindowTest::sizeText_data() {
  QTest::addColumn<quint64>("bytes");
  QTest::addColumn<QString>("text");
  QTest::newRow("0") << quint64(0) << "0B";
  QTest::newRow("1023") << quint64(1023) << "1023B";
  QTest::newRow("1024") << quint64(1024) << "1.00KB";
  QTest::newRow("1535 cut, not rounded") << quint64(1535) << "1.49KB";
  QTest::newRow("1048575") << quint64(1048575) << "1023.99KB";
  QTest::newRow("1048576") << quint64(1048576) << "1.00MB";
  QTest::newRow("5 GiB") << quint64(5) * 1024 * 1024 * 1024 << "5120.00MB";
  QTest::newRow("largest") << ~quint64(0) << "17592186044415.99MB";
}

void WindowTest::sizeText() {
  QFETCH(quint64, bytes);
  QTEST(SizeText(bytes), "text");
}

void WindowTest::rowsAndModel() {
  CBrowseFileDialog page(nullptr);
  FileRowModel* model = page.model();
  QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  QCOMPARE(model->columnCount(), 8);
  const QStringList headers = {"文件名称", "是否删除", "大小", "创建时间", "最后修改时间", "最后访问时间", "可恢复性", "所在文件夹"};
  QVERIFY(page.list()->isColumnHidden(FileRowModel::kFolder));  // shown by the flat view only
  for (int c = 0; c < 8; ++c) QCOMPARE(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), headers[c]);
  ListedEntry a = Row("a.txt", false, 1535);
  a.modified = "2024年02月03日 04:05:06";
  a.accessed = "2024年03月04日";
  a.entry.ref.slot = 7;
  page.AddFileRow(a);
  ListedEntry gone = Row("", true, 0);
  gone.recoverability = "部分覆盖";
  page.AddFileRow(gone);  // a deleted entry without a name still gets its row
  QCOMPARE(model->rowCount(), 2);
  QCOMPARE(model->Text(0, 0), QStringLiteral("a.txt"));
  QCOMPARE(model->Text(0, 1), QStringLiteral("正在使用"));
  QCOMPARE(model->Text(0, 2), QStringLiteral("1.49KB"));
  QCOMPARE(model->Text(0, 3), QStringLiteral("2024年01月02日 03:04:05"));
  QCOMPARE(model->Text(0, 4), QStringLiteral("2024年02月03日 04:05:06"));
  QCOMPARE(model->Text(0, 5), QStringLiteral("2024年03月04日"));
  QCOMPARE(model->Text(0, 6), QString());  // nothing to say of a file in use
  QCOMPARE(model->Text(1, 0), QString());
  QCOMPARE(model->Text(1, 1), QStringLiteral("已经删除"));
  QCOMPARE(model->Text(1, 6), QStringLiteral("部分覆盖"));
  QCOMPARE(model->data(model->index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
  QVERIFY(model->flags(model->index(0, 0)) & Qt::ItemIsUserCheckable);
  QVERIFY(model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole));
  QVERIFY(model->IsTicked(0));
  // A ticked row hands back the entry it came from, record included.
  QCOMPARE(model->TickedRows().size(), size_t(1));
  QCOMPARE(model->TickedRows()[0].entry.ref.slot, std::uint64_t(7));
  // Two rows with the same texts stay two rows; the same entry listed twice is one file,
  // ticked in both.
  page.AddFileRow(a);
  QCOMPARE(model->rowCount(), 3);
  QVERIFY(model->IsTicked(2));
  QCOMPARE(model->TickedCount(), 1);
  page.ShowFiles({Row("x", false), Row("y", true)});
  QCOMPARE(model->rowCount(), 2);
  QVERIFY(!model->IsTicked(0));
  page.ClearFiles();
  QCOMPARE(model->rowCount(), 0);
}

// A name the column cuts short shows whole in its tooltip; one shown whole has none.
void WindowTest::cutNamesHaveTips() {
  CBrowseFileDialog page(nullptr);
  page.resize(700, 400);
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  const QString long_name = QStringLiteral("一个名字很长很长的文件_") + QString(40, QLatin1Char('x')) + QStringLiteral(".jpg");
  page.ShowFiles({Row("a.txt", false), Row(long_name.toUtf8().constData(), true)});
  QTableView* list = page.list();
  list->horizontalHeader()->resizeSection(0, 120);
  const QModelIndex short_cell = page.model()->index(0, 0), long_cell = page.model()->index(1, 0);
  QCOMPARE(CutTextTip(list, short_cell), QString());
  QCOMPARE(CutTextTip(list, long_cell), long_name);
  QCOMPARE(CutTextTip(list, page.model()->index(1, 1)), QString());  // "已经删除" fits
  // What the pointer brings up over the cell.
  QHelpEvent over_long(QEvent::ToolTip, list->visualRect(long_cell).center(),
                       list->viewport()->mapToGlobal(list->visualRect(long_cell).center()));
  QCoreApplication::sendEvent(list->viewport(), &over_long);
  QTRY_VERIFY(QToolTip::isVisible());
  QCOMPARE(QToolTip::text(), long_name);
  QHelpEvent over_short(QEvent::ToolTip, list->visualRect(short_cell).center(),
                        list->viewport()->mapToGlobal(list->visualRect(short_cell).center()));
  QCoreApplication::sendEvent(list->viewport(), &over_short);
  QTRY_VERIFY(!QToolTip::isVisible());
  // Wide enough, the long name is whole and has no tooltip either.
  list->horizontalHeader()->resizeSection(0, list->fontMetrics().horizontalAdvance(long_name) + 80);
  QCOMPARE(CutTextTip(list, long_cell), QString());
}

void WindowTest::tickButtons_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("before");  // per row: '1' ticked
  QTest::addColumn<QString>("after");
  // Rows: in use, deleted, in use, deleted.
  QTest::newRow("全选") << "btnSelectAll" << "0100" << "1111";
  QTest::newRow("全不选") << "btnSelectNone" << "1101" << "0000";
  QTest::newRow("反选") << "btnInvert" << "1100" << "0011";
  QTest::newRow("选择删除项 replaces the ticks") << "btnSelectDeleted" << "1010" << "0101";
}

void WindowTest::tickButtons() {
  QFETCH(QString, button);
  QFETCH(QString, before);
  QFETCH(QString, after);
  CBrowseFileDialog page(nullptr);
  auto* b = page.findChild<QPushButton*>(button);
  QVERIFY(b);
  QTest::mouseClick(b, Qt::LeftButton);  // an empty list: nothing happens
  QCOMPARE(page.model()->rowCount(), 0);
  page.ShowFiles({Row("a", false), Row("b", true), Row("c", false), Row("d", true)});
  for (int i = 0; i < 4; ++i) page.model()->SetTicked(i, before[i] == QLatin1Char('1'));
  QTest::mouseClick(b, Qt::LeftButton);
  QString got;
  for (int i = 0; i < 4; ++i) got += page.model()->IsTicked(i) ? QLatin1Char('1') : QLatin1Char('0');
  QCOMPARE(got, after);
  if (button == QLatin1String("btnInvert")) {
    QTest::mouseClick(b, Qt::LeftButton);
    got.clear();
    for (int i = 0; i < 4; ++i) got += page.model()->IsTicked(i) ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(got, before);
  }
}

void WindowTest::recoverNeedsTicks() {
  RecordingPrompts prompts;
  prompts.folder = QStringLiteral("/tmp");
  CFernquillDlg dlg;
  dlg.page()->ShowFiles({Row("a", false), Row("b", true)});
  QTest::mouseClick(Find<QPushButton>(*dlg.page(), "btnRecover"), Qt::LeftButton);
  QCOMPARE(prompts.messages.size(), size_t(1));
  QCOMPARE(prompts.messages[0].caption, QStringLiteral("提示"));
  QCOMPARE(prompts.messages[0].text, QStringLiteral("请选择要恢复的文件!"));
  QVERIFY(prompts.folder_titles.isEmpty());  // no folder browser
  QVERIFY(!dlg.page()->recovering());
}

void WindowTest::manual() {
  RecordingPrompts prompts;
  CFernquillDlg dlg;
  QTest::mouseClick(Find<QPushButton>(dlg, "btnManual"), Qt::LeftButton);
  QCOMPARE(prompts.urls.size(), size_t(1));
  QVERIFY(prompts.urls[0].isLocalFile());
  QCOMPARE(prompts.urls[0].toLocalFile(), QCoreApplication::applicationDirPath() + QStringLiteral("/岚鹊使用手册.html"));
  // Spaces and Chinese characters in the folder survive as one well-formed address.
  const QUrl spaced = ManualUrl(QStringLiteral("/opt/My Tools/岚鹊"));
  QCOMPARE(spaced.toLocalFile(), QStringLiteral("/opt/My Tools/岚鹊/岚鹊使用手册.html"));
  QVERIFY(spaced.toString(QUrl::FullyEncoded).startsWith(QStringLiteral("file:///opt/My%20Tools/")));
  // With no browser to take it, the user is told where the manual is.
  QVERIFY(prompts.messages.empty());
  prompts.browser = false;
  QTest::mouseClick(Find<QPushButton>(dlg, "btnManual"), Qt::LeftButton);
  QCOMPARE(prompts.messages.size(), size_t(1));
  QCOMPARE(prompts.messages[0].caption, QStringLiteral("提示"));
  QCOMPARE(prompts.messages[0].text, QStringLiteral("无法打开使用手册：没有找到可以打开它的浏览器。\n手册文件位于：") +
                                         QCoreApplication::applicationDirPath() + QStringLiteral("/岚鹊使用手册.html"));
  // The manual ships with the program.
  const QString src = QString::fromLocal8Bit(qgetenv("FERNQUILL_SOURCE_DIR"));
  if (!src.isEmpty()) QVERIFY(QFile::exists(src + QStringLiteral("/res/manual/岚鹊使用手册.html")));
}

void WindowTest::about() {
  RecordingPrompts prompts;
  CFernquillDlg dlg;
  dlg.show();
  QVERIFY(dlg.aboutAction() != nullptr);
  QCOMPARE(dlg.aboutAction()->text(), QStringLiteral("关于 Fernquill(&A)..."));
  bool seen = false;
  QTimer::singleShot(0, this, [&] {
    auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
    QVERIFY(box != nullptr);
    seen = true;
    QCOMPARE(box->windowTitle(), QStringLiteral("关于 Fernquill"));
    QCOMPARE(box->findChild<QLabel*>(QStringLiteral("aboutName"))->text(), QStringLiteral("Fernquill，1.0 版"));
    QCOMPARE(box->findChild<QLabel*>(QStringLiteral("aboutLine"))->text(), QStringLiteral("NTFS、FAT 与 exFAT 已删除文件恢复工具"));
    // Every label shows its whole text, inside the box and clear of the others.
    QList<QWidget*> parts;
    for (const char* name : {"aboutName", "aboutLine", "aboutAddress", "aboutOk"})
      parts << box->findChild<QWidget*>(QString::fromLatin1(name));
    for (int i = 0; i < parts.size(); ++i) {
      QVERIFY(box->rect().contains(parts[i]->geometry()));
      for (int k = i + 1; k < parts.size(); ++k) QVERIFY(!parts[i]->geometry().intersects(parts[k]->geometry()));
      // A label that does not wrap needs its text's width; one that wraps, its lines' height.
      if (auto* label = qobject_cast<QLabel*>(parts[i])) {
        const bool whole = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                             : label->fontMetrics().horizontalAdvance(label->text()) <= label->width();
        QVERIFY2(whole, qPrintable(QStringLiteral("%1 %2x%3 needs %4").arg(label->objectName()).arg(label->width()).arg(label->height()).arg(label->heightForWidth(label->width()))));
      }
    }
    QCOMPARE(box->findChild<QLabel*>(QStringLiteral("aboutAddress"))->text(), QStringLiteral("https://fernquill.example.org"));
    QVERIFY(!box->findChild<QLabel*>(QStringLiteral("aboutIcon"))->pixmap().isNull());
    auto* ok = box->findChild<QPushButton*>(QStringLiteral("aboutOk"));
    QCOMPARE(ok->text(), QStringLiteral("确定"));
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  dlg.aboutAction()->trigger();
  QVERIFY(seen);
  // Escape closes it too.
  seen = false;
  QTimer::singleShot(0, this, [&] {
    QWidget* box = QApplication::activeModalWidget();
    QVERIFY(qobject_cast<CAboutDlg*>(box) != nullptr);
    seen = true;
    QTest::keyClick(box, Qt::Key_Escape);
  });
  QTest::mouseClick(Find<QPushButton>(dlg, "btnAbout"), Qt::LeftButton);
  QVERIFY(seen);
  QVERIFY(dlg.isVisible());
}

void WindowTest::chineseButtons() {
  QTranslator tr;
  if (!InstallChineseTranslation(*qApp, tr)) QSKIP("Qt's Chinese translation is not installed");
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("提示"), QStringLiteral("x"), QMessageBox::Ok | QMessageBox::Cancel);
  QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
  QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
  QCoreApplication::removeTranslator(&tr);
}

// The system will not list its volumes: the error box says so, the images opened stay listed.
void WindowTest::drivesCannotBeListed() {
  RecordingPrompts prompts;
  CFernquillDlg dlg;
  QVERIFY(QTest::qWaitFor([&] { return !dlg.refreshing_drives(); }, 60000));
  prompts.messages.clear();
  CFernquillDlgTestPeer(dlg).SetSystemBlockDir("/nonexistent/sys/class/block");
  dlg.OnDropdownDriveList();
  QVERIFY(QTest::qWaitFor([&] { return !dlg.refreshing_drives(); }, 60000));
  QCOMPARE(prompts.messages.size(), size_t(1));
  QCOMPARE(prompts.messages[0].caption, QStringLiteral("错误提示"));
  QCOMPARE(prompts.messages[0].text, QStringLiteral("初始化盘符错误!"));
  QCOMPARE(Find<DriveComboBox>(dlg, "cbDrive")->count(), 0);
  // The window stays usable: Start asks for a volume.
  QTest::mouseClick(Find<QPushButton>(dlg, "btnStart"), Qt::LeftButton);
  QCOMPARE(prompts.messages.back().text, QStringLiteral("请选择要扫描的驱动器！"));
}

// A system with no volume to list and no image opened: the narrow drive box cannot hold the
// hint, so its tooltip and the line above the list say it whole.
void WindowTest::noVolumesSaysWhy() {
  RecordingPrompts prompts;
  CFernquillDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitFor([&] { return !dlg.refreshing_drives(); }, 60000));
  QTemporaryDir none;
  CFernquillDlgTestPeer(dlg).SetSystemBlockDir(none.path().toStdString());
  dlg.OnDropdownDriveList();
  QVERIFY(QTest::qWaitFor([&] { return !dlg.refreshing_drives(); }, 60000));
  auto* drive = Find<DriveComboBox>(dlg, "cbDrive");
  QCOMPARE(drive->count(), 0);
  const QString hint = QString::fromUtf8(fernquill::kNoVolumesText);
  QCOMPARE(drive->toolTip(), hint);
  auto* path = Find<QLabel>(dlg, "stcPath");
  QCOMPARE(path->text(), hint);
  QVERIFY(path->fontMetrics().horizontalAdvance(path->text()) <= path->width());
}

// What each box the window opens shows in its title bar, with the real dialogs in place: the
// caption alone (no application name after it), whole, with the standard sign.
void WindowTest::shownCaptions_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<int>("icon");
  QTest::newRow("no volume chosen") << "start" << "提示" << int(QMessageBox::Information);
  QTest::newRow("volume refused") << "refused" << "错误提示" << int(QMessageBox::Warning);
  QTest::newRow("nothing ticked") << "recover" << "提示" << int(QMessageBox::Information);
  QTest::newRow("folder chooser") << "choose" << "请选择保存文件夹" << -1;
  QTest::newRow("about") << "about" << "关于 Fernquill" << -1;
}

void WindowTest::shownCaptions() {
  QFETCH(QString, action);
  QFETCH(QString, caption);
  QFETCH(int, icon);
  QTranslator tr;
  ConfigureApplication(*qApp, tr);
  // The platform appends a display name to every caption once one is set.
  QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
  SetUiPrompts(nullptr);
  CFernquillDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  QTemporaryDir tmp;
  if (action == QLatin1String("refused")) {
    // The drive list takes a chosen image; the file dialog is not wanted here.
    const QString junk = tmp.filePath(QStringLiteral("junk.img"));
    QFile f(junk);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, '\0'));
    f.close();
    RecordingPrompts choose;
    choose.image = junk;
    QTest::mouseClick(Find<QPushButton>(dlg, "btnOpenImage"), Qt::LeftButton);
  }
  if (action == QLatin1String("choose")) {
    // The folder is asked for once a scanned volume's row is ticked.
    const QString image = Fixture(QStringLiteral("fat32.img"));
    if (!QFile::exists(image)) QSKIP("fat32 fixture not built");
    RecordingPrompts quiet;
    quiet.image = image;
    QTest::mouseClick(Find<QPushButton>(dlg, "btnOpenImage"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>(dlg, "btnStart"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !dlg.scanning(); }, 60000));
    QVERIFY(quiet.messages.empty());
    if (dlg.page()->model()->rowCount() == 0) QSKIP("no file at the fixture's root");
    dlg.page()->model()->SetTicked(0, true);
  }
  QString title;
  int shown_icon = -1, width = 0, least = 0;
  std::function<void()> look = [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr || box == &dlg) {
      QTimer::singleShot(10, this, look);
      return;
    }
    title = box->windowTitle();
    width = box->width();
    least = MessageBoxMinimumWidth(title, box->font());
    if (auto* m = qobject_cast<QMessageBox*>(box)) shown_icon = int(m->icon());
    qobject_cast<QDialog*>(box)->reject();
  };
  QTimer::singleShot(0, this, look);
  if (action == QLatin1String("start") || action == QLatin1String("refused"))
    QTest::mouseClick(Find<QPushButton>(dlg, "btnStart"), Qt::LeftButton);
  else if (action == QLatin1String("recover") || action == QLatin1String("choose"))
    QTest::mouseClick(Find<QPushButton>(*dlg.page(), "btnRecover"), Qt::LeftButton);
  else
    QTest::mouseClick(Find<QPushButton>(dlg, "btnAbout"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return !title.isEmpty(); }, 60000));
  QCOMPARE(title, caption);
  QCOMPARE(shown_icon, icon);
  if (icon >= 0) QVERIFY2(width >= least, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(least)));
  QCoreApplication::removeTranslator(&tr);
}

QTEST_MAIN(WindowTest)
#include "test_window.moc"
