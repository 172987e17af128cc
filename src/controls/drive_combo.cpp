#include "controls/drive_combo.h"

namespace fernquill {

void DriveComboBox::showPopup() {
  emit dropDown();
  QComboBox::showPopup();
}

}  // namespace fernquill
