// The real dialog against the fixture images: scans, navigation, recovery, stop and cancel,
// and closing the window while a worker runs.
#include <QSettings>
#include <QStandardPaths>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "app/fernquill_dlg.h"
#include "controls/pc_tree_ctrl.h"
#include "gui/gui_support.h"
#include "page/browse_file_dialog.h"
#include "navigator/messages.h"
#include "navigator/window_texts.h"
#include "recovery/recover.h"
#include "engine/engine.h"

using namespace fernquill;
using namespace fernquill::test;

namespace {

constexpr int kScanTimeoutMs = 120000;

// Skips the test unless the image is built and its engine has landed.
#define REQUIRE_IMAGE(path)                                                                          \
  do {                                                                                               \
    if (!QFile::exists(path))                                                                        \
      QSKIP(qPrintable(QStringLiteral("fixture %1 not built (its builder has not landed)").arg(path)));  \
  } while (0)

bool IsNtfs(const QString& path) { return QFileInfo(path).fileName().startsWith(QLatin1String("ntfs")); }

QString Trimmed(const QString& s) { return s.trimmed(); }

template <typename T>
T* Find(QWidget& w, const char* name) {
  return w.findChild<T*>(QString::fromLatin1(name));
}

struct Window {
  RecordingPrompts prompts;
  std::unique_ptr<CFernquillDlg> dlg = std::make_unique<CFernquillDlg>();
  Window() { dlg->show(); }

  QPushButton* button(const char* name) {
    auto* b = Find<QPushButton>(*dlg, name);
    return b != nullptr ? b : Find<QPushButton>(*dlg->page(), name);
  }
  void Open(const QString& image) {
    prompts.image = image;
    QTest::mouseClick(button("btnOpenImage"), Qt::LeftButton);
  }
  // Starts the scan; waits for the worker to end.
  bool Scan(const QString& image) {
    Open(image);
    QTest::mouseClick(button("btnStart"), Qt::LeftButton);
    // The survey that follows a scan lists the directory shown again when it ends.
    return QTest::qWaitFor([&] { return !dlg->scanning() && !dlg->surveying() && !dlg->busy(); }, kScanTimeoutMs);
  }
  QTreeWidgetItem* Item(const QString& text, int image) {
    for (int i = 0; i < dlg->tree()->topLevelItemCount(); ++i) {
      QTreeWidgetItem* it = dlg->tree()->topLevelItem(i);
      if (it->text(0) == text && CPCTreeCtrl::ImageOf(it) == image) return it;
    }
    return nullptr;
  }
  QTreeWidgetItem* GoUp() { return Item(QString::fromUtf8(kGoUpText), kImageGoUp); }
  bool DoubleClick(QTreeWidgetItem* item) {
    if (item == nullptr) return false;
    dlg->tree()->setCurrentItem(item);
    const QRect r = dlg->tree()->visualItemRect(item);
    QTest::mouseDClick(dlg->tree()->viewport(), Qt::LeftButton, {}, r.center());
    // A directory is read on the worker; the views change when it has been read.
    return QTest::qWaitFor([&] { return !dlg->busy(); }, kScanTimeoutMs);
  }
  int FileRow(const QString& name) {
    FileRowModel* m = dlg->page()->model();
    for (int r = 0; r < m->rowCount(); ++r)
      if (m->Text(r, 0) == name) return r;
    return -1;
  }
  // Opens a path of live directories from the root.
  bool OpenPath(const QString& path) {
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
      if (!DoubleClick(Item(Trimmed(part), kImageDir))) return false;
    return true;
  }
};

// The entries listed in a directory: a second hard-link name and a named stream have no row
// of their own.
std::vector<ManifestEntry> Children(const std::vector<ManifestEntry>& m, const QString& dir) {
  std::vector<ManifestEntry> out;
  for (const ManifestEntry& e : m)
    if (e.parent() == dir && !e.tags.contains(QLatin1String("hardlink-of=")) && !e.tags.contains(QLatin1String("stream=")))
      out.push_back(e);
  return out;
}

// Files whose bytes a copy must give back exactly: intact, live or deleted, and plain (FAT
// reads a deleted file contiguously, so a fragmented one may come back wrong).
bool ExpectExact(const ManifestEntry& e) {
  if (e.dir() || e.content != QLatin1String("intact")) return false;
  for (const char* tag : {"fragmented", "sparse", "compressed", "stream=", "hardlink-of=", "holes", "trailing-space"})
    if (e.tags.contains(QLatin1String(tag))) return false;
  return true;
}

QString Sha256(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Sha256);
  h.addData(&f);
  return QString::fromLatin1(h.result().toHex());
}

// The directory (root first) holding the most live, non-empty files of exact content.
QString BusiestDir(const std::vector<ManifestEntry>& m, int* count) {
  QMap<QString, int> n;
  for (const ManifestEntry& e : m)
    if (!e.deleted() && e.size > 0 && ExpectExact(e) && !e.path.contains(QLatin1Char(' '))) ++n[e.parent()];
  QString best;
  *count = 0;
  for (auto it = n.begin(); it != n.end(); ++it) {
    // Only directories reachable through live parents.
    bool live_path = true;
    for (const ManifestEntry& e : m)
      if (e.dir() && e.deleted() && (it.key() == e.path || it.key().startsWith(e.path + QLatin1Char('/')))) live_path = false;
    if (live_path && it.value() > *count) {
      best = it.key();
      *count = it.value();
    }
  }
  return best;
}

const char* const kImages[] = {"fat12.img", "fat16.img", "fat32.img", "ntfs.img"};

}  // namespace

class ScanTest : public QObject {
  Q_OBJECT
 private slots:
  // The window keeps its size and columns in the settings: a test location, emptied first,
  // never the user's own.
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QSettings().clear();
  }
  void scanListsRoot_data();
  void scanListsRoot();
  void navigate_data();
  void navigate();
  void recoverTicked_data();
  void recoverTicked();
  void stopNtfsScan();
  void cancelRecovery();
  void cancelOnBigFile();
  void closeDuringScan();
  void closeDuringRecovery();
  void deviceGoneDuringScan();
  void damageNotices_data();
  void damageNotices();
  void deviceGoneDuringRecovery();
  void folderThatTakesNoFiles();
  void otherVolumeClearsTheViews();
  void deepScan();
};

void ScanTest::scanListsRoot_data() {
  QTest::addColumn<QString>("image");
  for (const char* i : kImages) QTest::newRow(i) << Fixture(QString::fromLatin1(i));
}

void ScanTest::scanListsRoot() {
  QFETCH(QString, image);
  REQUIRE_IMAGE(image);
  const auto manifest = ReadManifest(image);
  QVERIFY(!manifest.empty());
  Window w;
  QVERIFY(w.Scan(image));
  QVERIFY2(w.prompts.messages.empty(), qPrintable(w.prompts.messages.empty() ? QString() : w.prompts.messages[0].text));
  QVERIFY(w.button("btnStart")->isEnabled());
  QVERIFY(!w.button("btnStop")->isVisible());
  QVERIFY(!Find<QProgressBar>(*w.dlg, "progress")->isVisible());
  QVERIFY(w.GoUp() == nullptr);  // the root has no go-up item
  int deleted_dirs = 0, deleted_files = 0;
  for (const ManifestEntry& e : Children(manifest, QString())) {
    const QString name = Trimmed(e.name());
    if (e.dir()) {
      if (!e.deleted())
        QVERIFY2(w.Item(name, kImageDir) != nullptr, qPrintable(e.path));
      else
        ++deleted_dirs;
      continue;
    }
    const int row = w.FileRow(name);
    if (!e.deleted()) {
      QVERIFY2(row >= 0, qPrintable(e.path));
      QCOMPARE(w.dlg->page()->model()->Text(row, 1), QStringLiteral("正在使用"));
      QCOMPARE(w.dlg->page()->model()->Text(row, FileRowModel::kSize), SizeText(e.size));
    } else {
      ++deleted_files;
      if (row >= 0) QCOMPARE(w.dlg->page()->model()->Text(row, 1), QStringLiteral("已经删除"));
    }
  }
  int shown_deleted_dirs = 0;
  for (int i = 0; i < w.dlg->tree()->topLevelItemCount(); ++i)
    if (CPCTreeCtrl::ImageOf(w.dlg->tree()->topLevelItem(i)) == kImageDeletedDir) ++shown_deleted_dirs;
  QVERIFY(shown_deleted_dirs >= deleted_dirs);
  int shown_deleted_files = 0;
  for (int r = 0; r < w.dlg->page()->model()->rowCount(); ++r)
    if (w.dlg->page()->model()->Row(r).deleted) ++shown_deleted_files;
  QVERIFY(shown_deleted_files >= deleted_files);
  const QString kind = IsNtfs(image) ? QStringLiteral("NTFS")
                       : image.endsWith(QLatin1String("fat32.img")) ? QStringLiteral("FAT32")
                                                                    : QStringLiteral("FAT");
  QCOMPARE(w.dlg->GetFsType(), kind);
}

void ScanTest::navigate_data() { scanListsRoot_data(); }

void ScanTest::navigate() {
  QFETCH(QString, image);
  REQUIRE_IMAGE(image);
  const auto manifest = ReadManifest(image);
  Window w;
  QVERIFY(w.Scan(image));
  const int root_dirs = w.dlg->tree()->topLevelItemCount();
  const int root_files = w.dlg->page()->model()->rowCount();

  // A live subdirectory with live files: its files listed, a go-up item, and back to the root.
  QString sub;
  for (const ManifestEntry& e : manifest)
    if (e.dir() && !e.deleted() && e.parent().isEmpty()) {
      bool has_files = false;
      for (const ManifestEntry& c : Children(manifest, e.path)) has_files |= !c.dir() && !c.deleted();
      if (has_files) {
        sub = e.path;
        break;
      }
    }
  if (!sub.isEmpty()) {
    QVERIFY(w.OpenPath(sub));
    QVERIFY(w.prompts.messages.empty());
    QCOMPARE(w.dlg->pathLabel()->text(), QStringLiteral("当前位置：%1/%2").arg(QFileInfo(image).fileName(), sub));
    QVERIFY(w.GoUp() != nullptr);
    for (const ManifestEntry& c : Children(manifest, sub)) {
      if (c.deleted()) continue;
      if (c.dir())
        QVERIFY2(w.Item(Trimmed(c.name()), kImageDir) != nullptr, qPrintable(c.path));
      else
        QVERIFY2(w.FileRow(Trimmed(c.name())) >= 0, qPrintable(c.path));
    }
    // One level deeper where there is one, then up twice.
    QString deeper;
    for (const ManifestEntry& c : Children(manifest, sub))
      if (c.dir() && !c.deleted()) deeper = c.name();
    int levels = 1;
    if (!deeper.isEmpty()) {
      QVERIFY(w.DoubleClick(w.Item(Trimmed(deeper), kImageDir)));
      QVERIFY(w.GoUp() != nullptr);
      ++levels;
    }
    // Backspace goes up with the folder come from chosen, so that Enter goes back into it.
    for (int i = 0; i < levels - 1; ++i) QVERIFY(w.DoubleClick(w.GoUp()));
    w.dlg->tree()->setFocus();
    QTest::keyClick(w.dlg->tree(), Qt::Key_Backspace);
    QVERIFY(QTest::qWaitFor([&] { return !w.dlg->busy(); }, kScanTimeoutMs));
    QVERIFY(w.GoUp() == nullptr);
    QVERIFY(w.dlg->tree()->currentItem() != nullptr);
    QCOMPARE(w.dlg->tree()->currentItem()->text(0), Trimmed(sub));
    QCOMPARE(w.dlg->pathLabel()->text(), QStringLiteral("当前位置：%1/").arg(QFileInfo(image).fileName()));
    QCOMPARE(w.dlg->tree()->topLevelItemCount(), root_dirs);
    QCOMPARE(w.dlg->page()->model()->rowCount(), root_files);
  }

  // A deleted directory opens (perhaps with nothing but the go-up item) and leads back.
  for (const ManifestEntry& e : Children(manifest, QString())) {
    if (!e.dir() || !e.deleted()) continue;
    QTreeWidgetItem* item = w.Item(Trimmed(e.name()), kImageDeletedDir);
    if (item == nullptr) continue;  // a FAT short name lost its first letter
    QVERIFY(w.DoubleClick(item));
    QVERIFY2(w.prompts.messages.empty(), qPrintable(w.prompts.messages.empty() ? QString() : w.prompts.messages[0].text));
    QVERIFY(w.GoUp() != nullptr);
    QVERIFY(w.DoubleClick(w.GoUp()));
    QVERIFY(w.GoUp() == nullptr);
    QCOMPARE(w.dlg->tree()->topLevelItemCount(), root_dirs);
    break;
  }

  // A double-click with nothing selected names the mistake.
  w.dlg->tree()->setCurrentItem(nullptr);
  w.dlg->OnDblclkDirTree();
  QCOMPARE(w.prompts.messages.size(), size_t(1));
  QCOMPARE(w.prompts.messages[0].caption, QStringLiteral("错误提示"));
  QCOMPARE(w.prompts.messages[0].text, QStringLiteral("请选择要打开的目录！"));

  // A new scan starts again at the root of the volume.
  if (!sub.isEmpty()) {
    QVERIFY(w.OpenPath(sub));
    QTest::mouseClick(w.button("btnStart"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !w.dlg->scanning(); }, kScanTimeoutMs));
    QVERIFY(w.GoUp() == nullptr);
    QCOMPARE(w.dlg->tree()->topLevelItemCount(), root_dirs);
  }
}

void ScanTest::recoverTicked_data() { scanListsRoot_data(); }

void ScanTest::recoverTicked() {
  QFETCH(QString, image);
  REQUIRE_IMAGE(image);
  const auto manifest = ReadManifest(image);
  int count = 0;
  const QString dir = BusiestDir(manifest, &count);
  if (count == 0) QSKIP("no directory with plain intact files in this image");
  Window w;
  QTemporaryDir dest;
  QVERIFY(dest.isValid());
  w.prompts.folder = dest.path();
  QVERIFY(w.Scan(image));
  QVERIFY(w.OpenPath(dir));
  // Files ticked in one folder go straight into the folder chosen.
  const QDir out(dest.path());
  // Tick the deleted rows, then add the live files of exact content.
  QTest::mouseClick(w.button("btnSelectDeleted"), Qt::LeftButton);
  std::vector<ManifestEntry> expect;
  for (const ManifestEntry& e : Children(manifest, dir)) {
    if (!ExpectExact(e)) continue;
    const int row = w.FileRow(Trimmed(e.name()));
    if (row < 0) continue;
    if (!e.deleted()) w.dlg->page()->model()->SetTicked(row, true);
    if (w.dlg->page()->model()->IsTicked(row)) expect.push_back(e);
  }
  QVERIFY(!expect.empty());
  QTest::mouseClick(w.button("btnRecover"), Qt::LeftButton);
  QCOMPARE(w.prompts.folder_titles, QStringList{QStringLiteral("请选择保存文件夹")});
  QVERIFY(w.prompts.questions.empty());  // an image file: the destination cannot overlap it
  QVERIFY(w.dlg->page()->recovering());
  QVERIFY(!w.button("btnStart")->isEnabled());
  QVERIFY(QTest::qWaitFor([&] { return !w.dlg->page()->recovering(); }, kScanTimeoutMs));

  const RecoverSummary& s = RecoveryJobTestPeer(*w.dlg->page()->job()).last_summary();
  QCOMPARE(w.prompts.messages.size(), size_t(1));
  QCOMPARE(w.prompts.messages[0].caption, QStringLiteral("提示"));
  QCOMPARE(w.prompts.messages[0].text, QString::fromStdString(CompletionMessage(s)));
  QVERIFY(w.prompts.messages[0].text.startsWith(QStringLiteral("文件恢复完成!")));
  for (const ManifestEntry& e : expect) {
    const QString file = out.filePath(Trimmed(e.name()));
    QVERIFY2(QFile::exists(file), qPrintable(e.path));
    QCOMPARE(QFileInfo(file).size(), qint64(e.size));
    QCOMPARE(Sha256(file), e.sha256);
  }
  // Back to idle.
  QVERIFY(w.button("btnStart")->isEnabled());
  QVERIFY(w.button("btnRecover")->isVisible() && w.button("btnRecover")->isEnabled());
  QVERIFY(!w.button("btnCancelRecover")->isVisible());
  QVERIFY(w.button("btnSelectAll")->isEnabled());
  QVERIFY(!Find<QProgressBar>(*w.dlg, "progress")->isVisible());
  QVERIFY(!Find<QLabel>(*w.dlg, "stcNotice")->isVisible());

  // Cancelling the folder browser changes nothing and shows nothing.
  w.prompts.folder.clear();
  QTest::mouseClick(w.button("btnRecover"), Qt::LeftButton);
  QVERIFY(!w.dlg->page()->recovering());
  QCOMPARE(w.prompts.messages.size(), size_t(1));
}

void ScanTest::stopNtfsScan() {
  const QString image = Fixture(QStringLiteral("ntfs.img"));
  REQUIRE_IMAGE(image);
  // A full scan, for comparison.
  int full_rows = 0;
  {
    Window w;
    QVERIFY(w.Scan(image));
    full_rows = w.dlg->page()->model()->rowCount();
  }
  Window w;
  std::atomic<bool> reached{false}, first_was_last{false};
  const std::atomic<bool>& stop = CFernquillDlgTestPeer(*w.dlg).stop_flag();
  CFernquillDlgTestPeer(*w.dlg).SetScanProgressHook([&](std::uint64_t done, std::uint64_t total) {
    if (reached.exchange(true)) return;
    first_was_last = done >= total;
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  w.Open(image);
  QTest::mouseClick(w.button("btnStart"), Qt::LeftButton);
  QVERIFY(w.dlg->scanning());
  QVERIFY(!w.button("btnStart")->isEnabled());
  // Stop is offered once the worker has found the volume to be NTFS.
  QVERIFY(QTest::qWaitFor([&] { return w.button("btnStop")->isVisible(); }, kScanTimeoutMs));
  // The notice and the progress bar come with it, however short the scan.
  auto* notice = Find<QLabel>(*w.dlg, "stcNotice");
  QVERIFY(Find<QProgressBar>(*w.dlg, "progress")->isVisible());
  QVERIFY(notice->isVisible());
  QCOMPARE(notice->text(), QStringLiteral("正在扫描%1盘：").arg(QFileInfo(image).fileName()));
  QVERIFY(!Find<QComboBox>(*w.dlg, "cbDrive")->isEnabled());  // no other volume meanwhile
  QVERIFY(QTest::qWaitFor([&] { return reached.load(); }, kScanTimeoutMs));
  QTest::mouseClick(w.button("btnStop"), Qt::LeftButton);
  QVERIFY(!w.button("btnStop")->isVisible());  // at once
  QVERIFY(!w.button("btnStart")->isEnabled());  // until the worker has ended
  QVERIFY(QTest::qWaitFor([&] { return !w.dlg->scanning(); }, kScanTimeoutMs));
  QVERIFY(w.button("btnStart")->isEnabled());
  QVERIFY(!w.button("btnStop")->isVisible());
  QVERIFY(!Find<QProgressBar>(*w.dlg, "progress")->isVisible());
  // A stop is no error, but the list is said to be what was read so far, in the status line
  // and without a box to close.
  QVERIFY(w.prompts.messages.empty());
  QVERIFY(notice->isVisible());
  QCOMPARE(notice->text(), QStringLiteral("扫描已停止，列表可能不完整"));
  w.prompts.messages.clear();
  if (first_was_last)
    QCOMPARE(w.dlg->page()->model()->rowCount(), full_rows);
  else
    QVERIFY(w.dlg->page()->model()->rowCount() < full_rows);

  // The next scan is not stopped by the old request.
  CFernquillDlgTestPeer(*w.dlg).SetScanProgressHook({});
  QTest::mouseClick(w.button("btnStart"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return !w.dlg->scanning(); }, kScanTimeoutMs));
  QCOMPARE(w.dlg->page()->model()->rowCount(), full_rows);
  QVERIFY(!notice->isVisible());
  QVERIFY(w.prompts.messages.empty());
}

// A file cut short by a cancel is kept as "name.part", never under its own name, and the
// notice after the cancel names it.
void ScanTest::cancelOnBigFile() {
  const QString image = Fixture(QStringLiteral("ntfs.img"));
  REQUIRE_IMAGE(image);
  const QString name = QStringLiteral("live.bin");  // 18 MiB in many runs: many progress steps
  Window w;
  QTemporaryDir dest;
  w.prompts.folder = dest.path();
  QVERIFY(w.Scan(image));
  QVERIFY(w.OpenPath(QStringLiteral("frag")));
  const QDir out(dest.path());
  const int row = w.FileRow(name);
  QVERIFY(row >= 0);
  w.dlg->page()->model()->SetTicked(row, true);
  CBrowseFileDialog* page = w.dlg->page();
  std::atomic<bool> held{false};
  RecoveryJobTestPeer(*page->job()).SetWorkerHooks({{}, [&](std::uint64_t done, std::uint64_t total) {
                                 if (done == 0 || done >= total || held.exchange(true)) return;
                                 while (!page->cancel_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                               }});
  QTest::mouseClick(w.button("btnRecover"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return held.load(); }, kScanTimeoutMs));
  QTest::mouseClick(w.button("btnCancelRecover"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return !page->recovering(); }, kScanTimeoutMs));
  QVERIFY(!QFile::exists(out.filePath(name)));
  const QString part = name + QStringLiteral(".part");
  QFileInfo kept(out.filePath(part));
  QVERIFY(kept.exists());
  QVERIFY(kept.size() > 0 && kept.size() < 18874368);
  // No box to close: the status line names the file cut short.
  QVERIFY(w.prompts.messages.empty());
  QVERIFY(QTest::qWaitFor([&] { return Find<QLabel>(*w.dlg, "stcNotice")->isVisible(); }, kScanTimeoutMs));
  const QLabel* status = Find<QLabel>(*w.dlg, "stcNotice");
  QCOMPARE(status->toolTip().isEmpty() ? status->text() : status->toolTip(),
           QStringLiteral("已取消恢复，已恢复 0 / 1 个文件。未完成的文件已保存为: ") + part);
  QVERIFY(w.button("btnRecover")->isEnabled());
}

void ScanTest::cancelRecovery() {
  QString image;
  int count = 0;
  QString dir;
  for (const char* i : {"ntfs.img", "fat32.img"}) {
    const QString p = Fixture(QString::fromLatin1(i));
    if (!QFile::exists(p)) continue;
    dir = BusiestDir(ReadManifest(p), &count);
    if (count >= 3) {
      image = p;
      break;
    }
  }
  if (image.isEmpty()) QSKIP("no fixture with three plain files and a merged engine (FAT32 or NTFS)");
  Window w;
  QTemporaryDir dest;
  w.prompts.folder = dest.path();
  QVERIFY(w.Scan(image));
  QVERIFY(w.OpenPath(dir));
  // Files ticked in one folder go straight into the folder chosen.
  const QDir out(dest.path());
  // Tick three live, non-empty files.
  std::vector<int> rows;
  FileRowModel* m = w.dlg->page()->model();
  for (int r = 0; r < m->rowCount() && rows.size() < 3; ++r)
    if (!m->Row(r).deleted && m->Row(r).size > 0) rows.push_back(r);
  QVERIFY(rows.size() == 3);
  for (int r : rows) m->SetTicked(r, true);
  // Hold the worker inside the copy of the second file until the cancel has been pressed.
  std::atomic<int> files{0};
  std::atomic<bool> held{false};
  CBrowseFileDialog* page = w.dlg->page();
  RecoveryJobTestPeer(*page->job()).SetWorkerHooks({[&](const std::string&) { ++files; },
                               [&](std::uint64_t done, std::uint64_t) {
                                 if (files.load() != 2 || done == 0 || held.exchange(true)) return;
                                 while (!page->cancel_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                               }});
  QTest::mouseClick(w.button("btnRecover"), Qt::LeftButton);
  QVERIFY(w.button("btnCancelRecover")->isVisible());
  QVERIFY(!w.button("btnRecover")->isVisible());
  QVERIFY(!w.button("btnSelectAll")->isEnabled());
  QVERIFY(QTest::qWaitFor([&] { return held.load(); }, kScanTimeoutMs));
  // Inside the second file: the first is finished, and its bytes are counted.
  const QLabel* notice = Find<QLabel>(*w.dlg, "stcNotice");
  const auto notice_text = [&] { return notice->toolTip().isEmpty() ? notice->text() : notice->toolTip(); };
  const QString second_name = m->Text(rows[1], 0);
  QVERIFY2(QTest::qWaitFor([&] { return notice_text().startsWith(QStringLiteral("正在恢复文件%1: 1 / 3 个文件，").arg(second_name)); },
                           5000),
           qPrintable(notice_text()));
  QVERIFY(w.dlg->findChild<QProgressBar*>(QStringLiteral("progress"))->value() > 0);
  // Navigation is held off while the job reads the directory shown.
  const int tree_items = w.dlg->tree()->topLevelItemCount();
  w.dlg->tree()->setCurrentItem(w.GoUp());
  w.dlg->OnDblclkDirTree();
  QCOMPARE(w.dlg->tree()->topLevelItemCount(), tree_items);
  QTest::mouseClick(w.button("btnCancelRecover"), Qt::LeftButton);
  QVERIFY(!w.button("btnCancelRecover")->isVisible());
  QVERIFY(w.button("btnRecover")->isVisible());
  QVERIFY(QTest::qWaitFor([&] { return !w.dlg->page()->recovering(); }, kScanTimeoutMs));
  const RecoverSummary& s = RecoveryJobTestPeer(*w.dlg->page()->job()).last_summary();
  QVERIFY(s.cancelled);
  QCOMPARE(s.files.size(), size_t(2));
  // The status line says how many came back whole before the stop.
  QVERIFY(QTest::qWaitFor([&] { return notice->isVisible(); }, kScanTimeoutMs));
  QVERIFY2(notice_text().startsWith(QStringLiteral("已取消恢复，已恢复 %1 / 3 个文件。").arg(s.ok)), qPrintable(notice_text()));
  QVERIFY(QFile::exists(out.filePath(m->Text(rows[0], 0))));
  // What was written stays: the second file whole when its last bytes were out before the
  // cancel, otherwise as "name.part" (cancelOnBigFile makes sure of that case).
  const QString second = out.filePath(m->Text(rows[1], 0));
  if (s.files[1].result == FileResult::kOk) {
    QVERIFY(QFile::exists(second));
    QVERIFY(w.prompts.messages.empty());  // no completion notice after a cancel
  } else {
    QVERIFY(QFile::exists(second + QStringLiteral(".part")));
  }
  QVERIFY(!QFile::exists(out.filePath(m->Text(rows[2], 0))));
  QVERIFY(w.button("btnStart")->isEnabled());
  QVERIFY(w.button("btnRecover")->isEnabled());
  QVERIFY(w.button("btnSelectAll")->isEnabled());
}

void ScanTest::closeDuringScan() {
  const QString image = Fixture(QStringLiteral("ntfs.img"));
  REQUIRE_IMAGE(image);
  Window w;
  std::atomic<bool> reached{false};
  const std::atomic<bool>& stop = CFernquillDlgTestPeer(*w.dlg).stop_flag();
  CFernquillDlgTestPeer(*w.dlg).SetScanProgressHook([&](std::uint64_t, std::uint64_t) {
    reached = true;
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  w.dlg->show();
  w.Open(image);
  QTest::mouseClick(w.button("btnStart"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return reached.load(); }, kScanTimeoutMs));
  // Asked first: a no keeps the scan and the window, Escape asks the same.
  w.prompts.answer = false;
  w.dlg->close();
  w.dlg->page()->list()->setFocus();
  QTest::keyClick(w.dlg.get(), Qt::Key_Escape);
  QVERIFY(w.dlg->isVisible());
  QVERIFY(w.dlg->scanning());
  QCOMPARE(w.prompts.questions.size(), std::size_t{2});
  QCOMPARE(w.prompts.questions[0].text, QString::fromUtf8(kCloseDuringScanQuestion));
  w.prompts.answer = true;
  w.dlg->close();  // stops and joins the worker
  QVERIFY(!w.dlg->scanning());
  QVERIFY(!w.dlg->isVisible());
  QCoreApplication::processEvents();  // the worker's late report finds a closed window
  QVERIFY(w.prompts.messages.empty());
  w.dlg.reset();
}

void ScanTest::closeDuringRecovery() {
  QString image;
  for (const char* i : {"fat32.img", "ntfs.img"}) {
    const QString p = Fixture(QString::fromLatin1(i));
    if (QFile::exists(p)) image = p;
  }
  if (image.isEmpty()) QSKIP("no fixture is built");
  Window w;
  QTemporaryDir dest;
  w.prompts.folder = dest.path();
  QVERIFY(w.Scan(image));
  int count = 0;
  QVERIFY(w.OpenPath(BusiestDir(ReadManifest(image), &count)));
  QTest::mouseClick(w.button("btnSelectAll"), Qt::LeftButton);
  std::atomic<bool> held{false};
  CBrowseFileDialog* page = w.dlg->page();
  RecoveryJobTestPeer(*page->job()).SetWorkerHooks({{}, [&](std::uint64_t, std::uint64_t) {
                                 held = true;
                                 while (!page->cancel_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                               }});
  w.dlg->show();
  QTest::mouseClick(w.button("btnRecover"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return held.load(); }, kScanTimeoutMs));
  w.dlg->close();
  QCOMPARE(w.prompts.questions.size(), std::size_t{1});
  QCOMPARE(w.prompts.questions[0].text, QString::fromUtf8(kCloseDuringRecoveryQuestion));
  QVERIFY(!w.dlg->page()->recovering());
  QCoreApplication::processEvents();
  QVERIFY(w.prompts.messages.empty());
  w.dlg.reset();
}

// The image is cut to nothing as the MFT's reading begins, which is what reads of a pulled
// device come to: the scan ends, and a notice over the listing says what could not be read.
void ScanTest::deviceGoneDuringScan() {
  const QString fixture = Fixture(QStringLiteral("ntfs.img"));
  REQUIRE_IMAGE(fixture);
  QTemporaryDir tmp;
  const QString image = QDir(tmp.path()).filePath(QStringLiteral("ntfs.img"));
  QVERIFY(QFile::copy(fixture, image));
  Window w;
  const QByteArray path = QFile::encodeName(image);
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> cut{false};
  CFernquillDlgTestPeer(*w.dlg).SetScanProgressHook([&](std::uint64_t, std::uint64_t t) {
    if (total.exchange(t) == 0) cut = ::truncate(path.constData(), 0) == 0;
  });
  QVERIFY(w.Scan(image));
  QVERIFY(cut.load());
  const std::uint64_t unreadable = w.dlg->Session()->UnreadableClusters();
  QVERIFY(unreadable > 0);
  QVERIFY(unreadable <= total.load());
  QCOMPARE(w.prompts.messages.size(), size_t(1));
  QCOMPARE(w.prompts.messages[0].caption, QStringLiteral("提示"));
  QCOMPARE(w.prompts.messages[0].text, QString::fromStdString(UnreadableMessage(unreadable)));
  QVERIFY(w.prompts.messages[0].text.contains(QStringLiteral("MFT簇无法读取")));
  QVERIFY(w.button("btnStart")->isEnabled());
  QVERIFY(!w.button("btnStop")->isVisible());
  QVERIFY(!Find<QProgressBar>(*w.dlg, "progress")->isVisible());
}

// Damage the scan got past is said over the listing, with the command line's words: an exFAT
// volume whose main boot region fails its checksum is read by its backup region.
void ScanTest::damageNotices_data() {
  QTest::addColumn<QString>("image");
  QTest::addColumn<QString>("notice");  // empty: no message at all
  QTest::newRow("main region") << Fixture(QStringLiteral("exfat.img")) << QString();
  QTest::newRow("backup region") << Fixture(QStringLiteral("exfat-backup.img"))
                                 << QString::fromUtf8(kBackupBootText);
}

void ScanTest::damageNotices() {
  QFETCH(QString, image);
  QFETCH(QString, notice);
  REQUIRE_IMAGE(image);
  Window w;
  QVERIFY(w.Scan(image));
  if (notice.isEmpty()) {
    QVERIFY2(w.prompts.messages.empty(), qPrintable(w.prompts.messages.empty() ? QString() : w.prompts.messages[0].text));
    return;
  }
  QCOMPARE(w.prompts.messages.size(), size_t(1));
  QCOMPARE(w.prompts.messages[0].caption, QStringLiteral("提示"));
  QCOMPARE(w.prompts.messages[0].text, notice);
  QVERIFY(w.button("btnStart")->isEnabled());
}

// The image is cut to nothing as the third ticked file begins: the first two stay on disk
// whole, the third is the last one read, and the completion notice names the rest.
void ScanTest::deviceGoneDuringRecovery() {
  QString fixture, dir;
  std::vector<ManifestEntry> manifest;
  for (const char* i : {"ntfs.img", "fat32.img"}) {
    const QString p = Fixture(QString::fromLatin1(i));
    if (!QFile::exists(p)) continue;
    int count = 0;
    manifest = ReadManifest(p);
    dir = BusiestDir(manifest, &count);
    if (count >= 4) {
      fixture = p;
      break;
    }
  }
  if (fixture.isEmpty()) QSKIP("no fixture with four plain files in one directory and a merged engine");
  QTemporaryDir tmp, dest;
  const QString image = QDir(tmp.path()).filePath(QFileInfo(fixture).fileName());
  QVERIFY(QFile::copy(fixture, image));
  Window w;
  w.prompts.folder = dest.path();
  QVERIFY(w.Scan(image));
  QVERIFY(w.OpenPath(dir));
  // Files ticked in one folder go straight into the folder chosen.
  const QDir out(dest.path());
  // Files of 1 KiB and more: an NTFS file smaller than that may sit in its MFT record, which
  // was read with the scan.
  QMap<QString, QString> sha;
  FileRowModel* m = w.dlg->page()->model();
  for (const ManifestEntry& e : Children(manifest, dir)) {
    if (!ExpectExact(e) || e.deleted() || e.size < 1024 || sha.size() == 6) continue;
    const int row = w.FileRow(Trimmed(e.name()));
    if (row < 0) continue;
    m->SetTicked(row, true);
    sha[Trimmed(e.name())] = e.sha256;
  }
  QVERIFY(sha.size() >= 4);
  const QByteArray path = QFile::encodeName(image);
  std::atomic<int> begun{0};
  std::atomic<bool> cut{false};
  RecoveryJobTestPeer(*w.dlg->page()->job()).SetWorkerHooks({[&](const std::string&) {
                                          if (++begun == 3) cut = ::truncate(path.constData(), 0) == 0;
                                        },
                                        {}});
  QTest::mouseClick(w.button("btnRecover"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return !w.dlg->page()->recovering(); }, kScanTimeoutMs));
  QVERIFY(cut.load());
  QCOMPARE(begun.load(), 3);
  const RecoverSummary& s = RecoveryJobTestPeer(*w.dlg->page()->job()).last_summary();
  QVERIFY(s.volume_gone);
  QCOMPARE(s.ok, size_t(2));
  QCOMPARE(s.failed, size_t(sha.size() - 2));
  QCOMPARE(w.prompts.messages.size(), size_t(1));
  const QString text = w.prompts.messages[0].text;
  QCOMPARE(text, QString::fromStdString(CompletionMessage(s)));
  QVERIFY(text.contains(QString::fromUtf8(kVolumeGoneText)));
  for (std::size_t i = 2; i < s.files.size(); ++i)
    QVERIFY2(text.contains(QString::fromStdString(s.files[i].name) + QStringLiteral("（失败：读取卷时出错）")), s.files[i].name.c_str());
  QVERIFY(w.prompts.messages[0].warning);
  const QStringList written = out.entryList(QDir::Files);
  QCOMPARE(written.size(), 2);
  for (const QString& f : written) QCOMPARE(Sha256(out.filePath(f)), sha.value(f));
  QVERIFY(w.button("btnStart")->isEnabled());
  QVERIFY(w.button("btnRecover")->isEnabled());
}

// A folder no file can be made in, even by root: the immutable flag. One notice naming the
// folder, no file anywhere, and the window ready for another try.
void ScanTest::folderThatTakesNoFiles() {
  QString image;
  for (const char* i : {"fat12.img", "ntfs.img"}) {
    const QString p = Fixture(QString::fromLatin1(i));
    if (QFile::exists(p)) image = p;
  }
  if (image.isEmpty()) QSKIP("no fixture built with a merged engine");
  QTemporaryDir tmp;
  const QString folder = QDir(tmp.path()).filePath(QStringLiteral("locked"));
  QVERIFY(QDir().mkpath(folder));
  const QByteArray fpath = QFile::encodeName(folder);
  auto immutable = [&](bool on) {
    const int fd = ::open(fpath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  };
  if (!immutable(true)) QSKIP("this file system or process cannot make a folder immutable");
  struct Unlock {
    std::function<bool(bool)> set;
    ~Unlock() { set(false); }
  } unlock{immutable};
  Window w;
  w.prompts.folder = folder;
  QVERIFY(w.Scan(image));
  QTest::mouseClick(w.button("btnSelectAll"), Qt::LeftButton);
  QTest::mouseClick(w.button("btnRecover"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return !w.dlg->page()->recovering(); }, kScanTimeoutMs));
  QCOMPARE(w.prompts.messages.size(), size_t(1));
  QCOMPARE(w.prompts.messages[0].text, QStringLiteral("文件恢复失败!\n没有权限在保存文件夹中创建文件: ") + folder);
  const RecoverSummary& s = RecoveryJobTestPeer(*w.dlg->page()->job()).last_summary();
  QVERIFY(s.files.empty());
  QVERIFY(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
  QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("locked")});
  QVERIFY(w.button("btnStart")->isEnabled());
  QVERIFY(w.button("btnRecover")->isEnabled());
}

// The list of one volume never stays under the name of another: its rows would be recovered
// from the wrong volume.
void ScanTest::otherVolumeClearsTheViews() {
  const QString first = Fixture(QStringLiteral("fat16.img"));
  const QString second = Fixture(QStringLiteral("fat12.img"));
  REQUIRE_IMAGE(first);
  REQUIRE_IMAGE(second);
  Window w;
  QVERIFY(w.Scan(first));
  QVERIFY(w.dlg->page()->model()->rowCount() > 0);
  QVERIFY(w.dlg->tree()->topLevelItemCount() > 0);
  // Choosing the volume shown again keeps what is shown.
  w.Open(first);
  QVERIFY(w.dlg->page()->model()->rowCount() > 0);
  QVERIFY(w.dlg->Session()->loaded());
  // Another one: nothing of the first is left to tick, open or recover.
  w.Open(second);
  QCOMPARE(w.dlg->page()->model()->rowCount(), 0);
  QCOMPARE(w.dlg->tree()->topLevelItemCount(), 0);
  QVERIFY(!w.dlg->Session()->loaded());
  w.dlg->page()->OnSelectAll();
  QTest::mouseClick(w.button("btnRecover"), Qt::LeftButton);
  QVERIFY(!w.dlg->page()->recovering());
  // Its own scan shows it.
  QTest::mouseClick(w.button("btnStart"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return !w.dlg->scanning(); }, kScanTimeoutMs));
  QVERIFY(w.dlg->page()->model()->rowCount() > 0);
  QCOMPARE(QString::fromStdString(w.dlg->Session()->drive()), second);
}

// The deep scan beside the scan: on a volume the engines know, its root as a scan shows it and
// the status line saying where the finds go; on bytes no engine knows, no "unknown format"
// error but the scan itself, and a notice when it found nothing. The buttons come back after.
void ScanTest::deepScan() {
  const QString image = Fixture(QStringLiteral("fat16.img"));
  REQUIRE_IMAGE(image);
  QTemporaryDir tmp;
  const QString zeros = tmp.filePath(QStringLiteral("zeros.img"));
  {
    QFile f(zeros);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.write(QByteArray(3 << 20, '\0')) == (3 << 20));
  }
  Window w;
  QPushButton* deep = w.button("btnDeep");
  QVERIFY(deep != nullptr);
  QCOMPARE(deep->text(), QStringLiteral("深度扫描"));

  w.Open(image);
  QTest::mouseClick(deep, Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return !w.dlg->scanning() && !w.dlg->busy(); }, kScanTimeoutMs));
  QVERIFY2(w.prompts.messages.empty(), qPrintable(w.prompts.messages.empty() ? QString() : w.prompts.messages[0].text));
  QVERIFY(w.Item(QStringLiteral("Docs"), kImageDir) != nullptr);
  QCOMPARE(Find<QLabel>(*w.dlg, "stcNotice")->text(), QString::fromUtf8(kDeepScanDoneStatus));
  QVERIFY(deep->isEnabled());
  QVERIFY(w.button("btnStart")->isEnabled());

  // A file system found under the volume's own comes after its folders, drawn as a volume.
  const QString formatted = Fixture(QStringLiteral("deepfat16-other.img"));
  if (QFile::exists(formatted)) {
    w.Open(formatted);
    QTest::mouseClick(deep, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !w.dlg->scanning() && !w.dlg->busy(); }, kScanTimeoutMs));
    CPCTreeCtrl* tree = w.dlg->tree();
    const int n = tree->topLevelItemCount();
    QVERIFY(n >= 3);
    QCOMPARE(CPCTreeCtrl::ImageOf(tree->topLevelItem(0)), kImageDir);
    QCOMPARE(CPCTreeCtrl::ImageOf(tree->topLevelItem(n - 2)), kImageFoundVolume);
    QVERIFY(tree->topLevelItem(n - 2)->text(0).startsWith(QStringLiteral("之前的FAT卷")));
    QCOMPARE(CPCTreeCtrl::ImageOf(tree->topLevelItem(n - 1)), kImageFlatView);
  }

  w.Open(zeros);
  QTest::mouseClick(deep, Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return !w.dlg->scanning() && !w.dlg->busy(); }, kScanTimeoutMs));
  QCOMPARE(w.prompts.messages.size(), std::size_t{1});
  QCOMPARE(w.prompts.messages[0].text, QString::fromUtf8(kDeepScanNothingText));
  QVERIFY(deep->isEnabled());
}

QTEST_MAIN(ScanTest)
#include "test_scan.moc"
