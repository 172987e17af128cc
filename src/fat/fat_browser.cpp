// Placeholder until the FAT engine lands: every FAT volume fails to parse.
#include "volume/browser.h"

namespace fernquill {

std::unique_ptr<Browser> MakeFatBrowser(const std::string&, const std::string&) { return nullptr; }

}  // namespace fernquill
