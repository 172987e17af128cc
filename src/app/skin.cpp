#include "app/skin.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace fernquill {

// Fusion draws the same on every desktop, which keeps the window's pixel layout predictable.
int SkinH_Attach() {
  if (QApplication::style() != nullptr && QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0)
    return 0;
  QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
  if (fusion != nullptr) QApplication::setStyle(fusion);
  return 0;
}

int SkinH_Detach() { return 0; }

}  // namespace fernquill
