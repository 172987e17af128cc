// The About box: icon, name and version, a line about the program (NTFS, FAT and exFAT; it
// wraps where the box is too narrow for it), the project's address, and OK.
#pragma once

#include <QDialog>

namespace fernquill {

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace fernquill
