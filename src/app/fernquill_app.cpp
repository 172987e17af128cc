/*
 * Prepares the application's identity and translation on construction, then runs one modal dialog,
 * first handing it any image named on the command line.
 */
#include "app/fernquill_app.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>

#include "app/fernquill_dlg.h"
#include "app/resources.h"
#include "app/skin.h"

namespace fernquill {

bool InstallChineseTranslation(QApplication& app, QTranslator& translator) {
  if (!translator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  // Qt keeps only the pointer, so the translator must outlive its use.
  return app.installTranslator(&translator);
}

void ConfigureApplication(QApplication& app, QTranslator& translator) {
  // These names must precede the dialog, whose default-constructed QSettings finds its store by
  // them.
  QApplication::setOrganizationName(QStringLiteral("fernquill"));
  QApplication::setApplicationName(QStringLiteral("fernquill"));
  QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
  InitResources();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/fernquill.png")));
  // The result is dropped: without the translation Qt's built-in texts remain.
  InstallChineseTranslation(app, translator);
}

void OpenCommandLineImage(CFernquillDlg& dlg, const QStringList& args) {
  // args[0] is the program itself; arguments after args[1] are ignored.
  if (args.size() < 2 || args[1].isEmpty()) return;
  dlg.AddImage(QFileInfo(args[1]).absoluteFilePath());
}

CFernquillApp::CFernquillApp(int& argc, char** argv) : QApplication(argc, argv) { ConfigureApplication(*this, qt_zh_); }

int CFernquillApp::InitInstance() {
  {
    CFernquillDlg dlg;
    OpenCommandLineImage(dlg, arguments());
    dlg.exec();  // Escape and the close box end it; its result means nothing here
    SkinH_Detach();
  }
  return 0;
}

}  // namespace fernquill
