#include "controls/ui_prompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

namespace fernquill {
namespace {

class RealPrompts : public UiPrompts {
 public:
  void Message(QWidget* owner, const QString& caption, const QString& text) override {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
    box.exec();
  }
  bool Ask(QWidget* owner, const QString& caption, const QString& text) override {
    return QMessageBox::question(owner, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
  }
  QString ChooseFolder(QWidget* owner, const QString& title) override {
    return QFileDialog::getExistingDirectory(owner, title, QString(), QFileDialog::ShowDirsOnly);
  }
  QString ChooseImage(QWidget* owner) override {
    return QFileDialog::getOpenFileName(owner, QStringLiteral("打开镜像文件"), QString(),
                                        QStringLiteral("磁盘镜像 (*.img *.dd *.raw *.bin *.iso *.vhd);;所有文件 (*)"));
  }
  void OpenUrl(const QUrl& url) override { QDesktopServices::openUrl(url); }
};

RealPrompts g_real;
UiPrompts* g_current = nullptr;

}  // namespace

UiPrompts& Prompts() { return g_current != nullptr ? *g_current : g_real; }

void SetUiPrompts(UiPrompts* prompts) { g_current = prompts; }

}  // namespace fernquill
