/*
 * Entry-name checks, where the pointer form measures its text and defers to the view form.
 */
#include "format/names.h"

#include <cstring>

namespace daruze::format {

bool IsValidEntryName(std::string_view name) {
  if (name.empty() || name.size() > kMaxEntryName || name.front() == '.') return false;
  // The explicit length 4 keeps the NUL in the set.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

bool IsValidEntryName(const char* name) {
  // Reading stops at 13 bytes, already too long.
  return name != nullptr && IsValidEntryName(std::string_view(name, strnlen(name, kMaxEntryName + 1)));
}

}  // namespace daruze::format
