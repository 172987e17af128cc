#include "app/fernquill_app.h"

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
  return app.installTranslator(&translator);
}

CFernquillApp::CFernquillApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("fernquill"));
  setApplicationDisplayName(QStringLiteral("岚鹊文件恢复"));
  setApplicationVersion(QStringLiteral("1.0.0"));
  InitResources();
  setWindowIcon(QIcon(QStringLiteral(":/images/fernquill.png")));
  InstallChineseTranslation(*this, qt_zh_);
}

int CFernquillApp::InitInstance() {
  int result = 0;
  {
    CFernquillDlg dlg;
    dlg.show();
    result = dlg.exec() == QDialog::Accepted ? 0 : 0;
    SkinH_Detach();
  }
  return result;
}

}  // namespace fernquill
