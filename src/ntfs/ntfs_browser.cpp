// Placeholder until the NTFS engine lands: every NTFS volume fails to parse.
#include "volume/browser.h"

namespace fernquill {

std::unique_ptr<Browser> MakeNtfsBrowser(const std::string&) { return nullptr; }

}  // namespace fernquill
