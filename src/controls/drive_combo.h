// The drive list: a combo box that says when its list is about to drop down, so the owner can
// rebuild the list from the volumes present at that moment.
#pragma once

#include <QComboBox>

namespace fernquill {

class DriveComboBox : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  void showPopup() override;

 signals:
  void dropDown();
};

}  // namespace fernquill
