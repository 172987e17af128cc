#include <cstring>

#include "volume/platform/platform.h"

namespace fernquill::platform {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$ and CONOUT$: Windows opens the device whatever
// extension follows ("nul.txt" is NUL too), and blanks before the dot do not help.
bool IsDeviceName(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = Upper(c);
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* d : kDevices)
    if (stem == d) return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string WindowsSafeName(std::string name) {
  for (char& c : name)
    if (std::strchr("<>:\"|?*", c) != nullptr && c != '\0') c = '_';
  // Windows drops trailing dots and blanks from a name: "a." would become "a".
  for (std::size_t i = name.size(); i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); --i) name[i - 1] = '_';
  if (IsDeviceName(name)) name.insert(0, 1, '_');
  return name;
}

}  // namespace fernquill::platform
