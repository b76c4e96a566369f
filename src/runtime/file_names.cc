/*
 * Decides whether a string can name a file in a folder, by the rules of Windows or of the system
 * the code is built for. The names are only looked at as text; no file system is asked.
 */
#include "runtime/file_names.h"

#include <array>

namespace daruze::runtime {
namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 sequences stay as they
// are.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// "com1 .txt" is cut to "com1 " and then to "com1", which is a device; "COM10" leaves the number
// "10" and is none.
bool IsDeviceName(std::string_view stem) {
  // The part before the first dot, with the spaces before it, is what Windows compares.
  size_t end = stem.find('.');
  if (end != std::string_view::npos) stem = stem.substr(0, end);
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : kDevices) {
    if (SameLetters(stem, device)) return true;
  }
  if (stem.size() < 4 || !(SameLetters(stem.substr(0, 3), "COM") || SameLetters(stem.substr(0, 3), "LPT"))) {
    return false;
  }
  std::string_view number = stem.substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  // ¹ ² ³ in UTF-8.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

bool IsWindowsFileName(std::string_view name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  for (char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters without the cast.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
  }
  return !IsDeviceName(name);
}

bool IsFileNameHere(std::string_view name) {
#ifdef _WIN32
  return IsWindowsFileName(name);
#else
  // A string_view can hold a NUL, at which a C string made from the name would end early.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
#endif
}

}  // namespace daruze::runtime
