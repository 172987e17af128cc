// The application: Chinese standard buttons, the icon, and the main dialog run modally.
#pragma once

#include <QApplication>
#include <QTranslator>

namespace fernquill {

class CFernquillApp : public QApplication {
  Q_OBJECT
 public:
  CFernquillApp(int& argc, char** argv);
  // Runs the main dialog until it closes; the process's exit code.
  int InitInstance();

 private:
  QTranslator qt_zh_;
};

// The application's name, version, icon and Chinese standard buttons. No display name is set:
// the platform would append it to every window's caption ("提示 — ..."), and each caption is
// the dialog's own.
void ConfigureApplication(QApplication& app, QTranslator& translator);

class CFernquillDlg;

// `fernquill IMAGE`: the image given (relative to the working folder) is added to the drive
// list and chosen, as 打开镜像文件 does. Qt's own options are gone from args by then.
void OpenCommandLineImage(CFernquillDlg& dlg, const QStringList& args);

// Loads Qt's own Chinese texts (确定, 取消, ...) into the application. False when missing.
bool InstallChineseTranslation(QApplication& app, QTranslator& translator);

}  // namespace fernquill
