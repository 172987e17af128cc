// The About box: icon, name and version, one line about the program, and OK.
#pragma once

#include <QDialog>

namespace fernquill {

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace fernquill
