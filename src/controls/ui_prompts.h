// Everything modal the window asks of the user, and the browser it hands the manual to, behind
// one interface: the program uses the real dialogs, the tests put a recorder in their place so
// nothing blocks without a screen.
#pragma once

#include <QString>
#include <QUrl>

class QFont;
class QMessageBox;
class QWidget;

namespace fernquill {

class UiPrompts {
 public:
  virtual ~UiPrompts() = default;
  // A message box with an OK button; returns when it is closed.
  virtual void Message(QWidget* owner, const QString& caption, const QString& text) = 0;
  // A message box with details under the text, an OK button and "打开文件夹"; true when the
  // user asked for the folder. warning: the box shows the warning icon (a file failed).
  virtual bool MessageOfferingFolder(QWidget* owner, const QString& caption, const QString& text,
                                     const QString& details, bool warning) = 0;
  // A yes/no question; true for yes.
  virtual bool Ask(QWidget* owner, const QString& caption, const QString& text) = 0;
  // A folder; empty when the user cancelled.
  virtual QString ChooseFolder(QWidget* owner, const QString& title) = 0;
  // A file to write, suggested name first; empty when the user cancelled.
  virtual QString ChooseSaveFile(QWidget* owner, const QString& title, const QString& suggested) = 0;
  // A disk-image file, the dialog opened in start_folder ("" for the current one); empty when
  // the user cancelled.
  virtual QString ChooseImage(QWidget* owner, const QString& start_folder) = 0;
  // Hands a document to the system's browser; false when no program took it.
  virtual bool OpenUrl(const QUrl& url) = 0;
};

// The prompts in use: the real dialogs unless a test has put others in place. SetUiPrompts does
// not take ownership; null puts the real dialogs back.
UiPrompts& Prompts();
// The least width of a message box whose title bar shows caption whole.
int MessageBoxMinimumWidth(const QString& caption, const QFont& font);
void SetUiPrompts(UiPrompts* prompts);

}  // namespace fernquill
