#include <QApplication>
#include <QDialog>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QDialog dlg;
  dlg.setWindowTitle(QStringLiteral("岚鹊文件恢复"));
  dlg.resize(800, 480);
  dlg.show();
  return app.exec();
}
