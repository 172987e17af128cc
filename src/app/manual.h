// The user manual: a document next to the executable, handed to the system's browser.
#pragma once

#include <QString>
#include <QUrl>

#include "navigator/window_texts.h"  // kManualFileName

namespace fernquill {

// The manual's address for the executable's folder: a file URL, so spaces and Chinese
// characters in the path survive the hand-over.
QUrl ManualUrl(const QString& exe_dir);

}  // namespace fernquill
