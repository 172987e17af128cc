// The user manual: a document next to the executable, handed to the system's browser.
#pragma once

#include <QString>
#include <QUrl>

namespace fernquill {

// HTML rather than MHTML: the browsers of Linux desktops open HTML files, most not MHTML.
inline constexpr const char* kManualFileName = "岚鹊使用手册.html";

// The manual's address for the executable's folder: a file URL, so spaces and Chinese
// characters in the path survive the hand-over.
QUrl ManualUrl(const QString& exe_dir);

}  // namespace fernquill
