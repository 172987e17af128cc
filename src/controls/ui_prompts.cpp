#include "controls/ui_prompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include "navigator/window_texts.h"

namespace fernquill {
namespace {

// Errors carry the warning sign, every other notice the information sign.
QMessageBox::Icon MessageIcon(const QString& caption) {
  return caption == QString::fromUtf8(kCaptionError) ? QMessageBox::Warning : QMessageBox::Information;
}

// A box fitted to a short text is narrower than its title bar needs, and the window manager
// cuts the title: the box is made at least as wide as the title with its frame buttons.
void KeepTitleWhole(QMessageBox& box) {
  const int want = MessageBoxMinimumWidth(box.windowTitle(), box.font());
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(want, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

class RealPrompts : public UiPrompts {
 public:
  void Message(QWidget* owner, const QString& caption, const QString& text) override {
    QMessageBox box(MessageIcon(caption), caption, text, QMessageBox::Ok, owner);
    KeepTitleWhole(box);
    box.exec();
  }
  bool MessageOfferingFolder(QWidget* owner, const QString& caption, const QString& text,
                             const QString& details, bool warning) override {
    QMessageBox box(warning ? QMessageBox::Warning : MessageIcon(caption), caption, text, QMessageBox::Ok, owner);
    box.setInformativeText(details);
    QPushButton* open = box.addButton(QString::fromUtf8(kOpenFolderButton), QMessageBox::ActionRole);
    KeepTitleWhole(box);
    box.exec();
    return box.clickedButton() == open;
  }
  bool Ask(QWidget* owner, const QString& caption, const QString& text) override {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, owner);
    box.setDefaultButton(QMessageBox::No);
    KeepTitleWhole(box);
    return box.exec() == QMessageBox::Yes;
  }
  QString ChooseFolder(QWidget* owner, const QString& title) override {
    return QFileDialog::getExistingDirectory(owner, title, QString(), QFileDialog::ShowDirsOnly);
  }
  QString ChooseSaveFile(QWidget* owner, const QString& title, const QString& suggested) override {
    return QFileDialog::getSaveFileName(owner, title, suggested, QString::fromUtf8(kCsvFileFilter));
  }
  QString ChooseImage(QWidget* owner, const QString& start_folder) override {
    return QFileDialog::getOpenFileName(owner, QString::fromUtf8(kOpenImageTitle), start_folder,
                                        QString::fromUtf8(kImageFileFilter));
  }
  bool OpenUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

RealPrompts g_real;
UiPrompts* g_current = nullptr;

}  // namespace

int MessageBoxMinimumWidth(const QString& caption, const QFont& font) {
  // Room for the window icon and the close, maximise and minimise buttons of a title bar.
  constexpr int kTitleBarExtras = 160;
  return QFontMetrics(font).horizontalAdvance(caption) + kTitleBarExtras;
}

UiPrompts& Prompts() { return g_current != nullptr ? *g_current : g_real; }

void SetUiPrompts(UiPrompts* prompts) { g_current = prompts; }

}  // namespace fernquill
