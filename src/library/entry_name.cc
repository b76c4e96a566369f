/*
 * Folds and compares entry names byte by byte, and screens a name before it is used for a file.
 */
#include "library/entry_name.h"

#include <cstring>

namespace daruze::library {
namespace {

constexpr char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool EqualIgnoringCase(std::string_view first, std::string_view second) {
  if (first.size() != second.size()) return false;
  for (size_t i = 0; i < first.size(); ++i) {
    if (FoldAscii(first[i]) != FoldAscii(second[i])) return false;
  }
  return true;
}

bool IsValidEntryName(const char* name) {
  if (name == nullptr) return false;
  // Looks at 13 bytes at most, so an overlong name gives 13 and is refused without finding its
  // end.
  size_t length = strnlen(name, kMaxEntryName + 1);
  if (length == 0 || length > kMaxEntryName || name[0] == '.') return false;
  return std::strpbrk(name, "/\\:") == nullptr;
}

}  // namespace daruze::library
