#include "controls/dialog_units.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>

namespace fernquill {

DialogUnits::DialogUnits(const QFont& font) {
  QFontMetrics fm(font);
  const int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  base_x_ = std::max(1, (letters / 26 + 1) / 2);
  base_y_ = std::max(1, fm.height());
}

QFont DialogFont(int point_size) {
  static const QString kFamily = QStringLiteral("WenQuanYi Micro Hei");
  QFont f = QApplication::font();
  if (QFontDatabase::hasFamily(kFamily)) f.setFamily(kFamily);
  f.setPointSize(point_size);
  return f;
}

}  // namespace fernquill
