// "在文件管理器中打开": the button beside the deep scan, offered once a volume is shown; the
// mount it makes handed to the desktop and undone with the window; the folders a crash left
// cleared at start, and those of windows still running left alone.
#include <QSettings>
#include <QStandardPaths>
#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <unistd.h>

#include "app/fernquill_dlg.h"
#include "app/mount_launcher.h"
#include "gui/gui_support.h"
#include "navigator/window_texts.h"

using namespace fernquill;
using namespace fernquill::test;

namespace {

constexpr int kScanTimeoutMs = 60000;

QPushButton* Button(CFernquillDlg& dlg, const char* name) { return dlg.findChild<QPushButton*>(QString::fromLatin1(name)); }

bool Scan(CFernquillDlg& dlg, RecordingPrompts& prompts, const QString& image) {
  prompts.image = image;
  QTest::mouseClick(Button(dlg, "btnOpenImage"), Qt::LeftButton);
  QTest::mouseClick(Button(dlg, "btnStart"), Qt::LeftButton);
  return QTest::qWaitFor([&] { return !dlg.scanning() && !dlg.surveying() && !dlg.busy(); }, kScanTimeoutMs);
}

}  // namespace

class OpenInFilesTest : public QObject {
  Q_OBJECT
 private slots:
  // The window keeps its size and columns in the settings: a test location, emptied first,
  // never the user's own.
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QSettings().clear();
  }
  void offeredOnceAVolumeIsShown();
  void staleFoldersCleared();
  void mountsAndUnmountsWithTheWindow();
};

void OpenInFilesTest::offeredOnceAVolumeIsShown() {
  RecordingPrompts prompts;
  CFernquillDlg dlg;
  dlg.show();
  QPushButton* b = Button(dlg, "btnOpenInFiles");
  QVERIFY(b != nullptr);
  QCOMPARE(b->text(), QString::fromUtf8(kOpenInFilesButton));
  QVERIFY(!b->isEnabled());
  // Beside the top row's buttons, over none of them.
  for (const char* other : {"btnStart", "btnStop", "btnOpenImage", "btnDeep", "btnManual", "btnAbout"})
    QVERIFY2(!b->geometry().intersects(Button(dlg, other)->geometry()), other);
  const QString image = Fixture(QStringLiteral("fat12.img"));
  if (!QFile::exists(image)) QSKIP("fat12.img missing");
  QVERIFY(Scan(dlg, prompts, image));
  QVERIFY(b->isEnabled());
}

void OpenInFilesTest::staleFoldersCleared() {
  QTemporaryDir base;
  QVERIFY(base.isValid());
  QDir d(base.path());
  // A pid no process has (above the kernel's limit), this process, and one that is not ours.
  const QString gone = QStringLiteral("vol-2147483000-aaaaaa");
  const QString mine = QStringLiteral("vol-%1-bbbbbb").arg(QCoreApplication::applicationPid());
  for (const QString& name : {gone, mine, QStringLiteral("other"), QStringLiteral("vol-2147483001-full")})
    QVERIFY(d.mkdir(name));
  QFile f(d.filePath(QStringLiteral("vol-2147483001-full/kept.txt")));
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.close();
  int unmounts = 0;
  const int removed = MountLauncher::CleanStaleMounts(base.path(), [&](const QString&) {
    ++unmounts;
    return true;
  });
  QCOMPARE(removed, 1);
  QCOMPARE(unmounts, 0);  // none of them is mounted
  QVERIFY(!d.exists(gone));
  QVERIFY(d.exists(mine));
  QVERIFY(d.exists(QStringLiteral("other")));
  QVERIFY(d.exists(QStringLiteral("vol-2147483001-full/kept.txt")));  // a folder with files is no mount's
}

void OpenInFilesTest::mountsAndUnmountsWithTheWindow() {
  const QString missing = MountLauncher::MissingForMount(MountLauncher::FindCli());
  if (!missing.isEmpty()) QSKIP(qPrintable(missing));
  const QString image = Fixture(QStringLiteral("fat12.img"));
  if (!QFile::exists(image)) QSKIP("fat12.img missing");
  RecordingPrompts prompts;
  auto dlg = std::make_unique<CFernquillDlg>();
  dlg->show();
  QVERIFY(Scan(*dlg, prompts, image));
  QTest::mouseClick(Button(*dlg, "btnOpenInFiles"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return !prompts.urls.empty() || !prompts.messages.empty(); }, kScanTimeoutMs));
  if (prompts.urls.empty()) QSKIP(qPrintable(QStringLiteral("no FUSE mount here: ") + prompts.messages[0].text));
  const QString folder = prompts.urls[0].toLocalFile();
  QVERIFY(folder.startsWith(MountLauncher::MountBase()));
  QVERIFY(MountLauncher::IsMountPoint(folder));
  QVERIFY(QFileInfo(folder + QLatin1Char('/') + QString::fromUtf8(kFlatViewText)).isDir());
  dlg.reset();  // closing the window undoes the mount and removes its folder
  QVERIFY(!QFileInfo::exists(folder));
}

QTEST_MAIN(OpenInFilesTest)
#include "test_open_in_files.moc"
