#include "app/manual.h"

#include <QDir>

namespace fernquill {

QUrl ManualUrl(const QString& exe_dir) {
  return QUrl::fromLocalFile(QDir(exe_dir).absoluteFilePath(QString::fromUtf8(kManualFileName)));
}

}  // namespace fernquill
