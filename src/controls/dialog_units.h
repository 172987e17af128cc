// Dialog templates give positions in dialog units: a quarter of the font's average character
// width across, an eighth of its height down. The base units are taken from the font the way
// Windows takes them, so a layout keeps its proportions with any font.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

namespace fernquill {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  int X(int du) const { return du * base_x_ / 4; }
  int Y(int du) const { return du * base_y_ / 8; }
  QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }
  int base_x() const { return base_x_; }
  int base_y() const { return base_y_; }

 private:
  int base_x_ = 4;
  int base_y_ = 8;
};

// The font of the dialogs at a point size: WenQuanYi Micro Hei where installed (it covers the
// Chinese texts), otherwise the application's own.
QFont DialogFont(int point_size);

}  // namespace fernquill
