// Entry and member names: how they compare, which names may name an entry, and how a path gives a
// member its name (docs/format.md, "Names").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace daruze::format {

// The longest entry name, without its NUL.
inline constexpr size_t kMaxEntryName = 12;

// 'a' to 'z' as 'A' to 'Z'; every other byte, those of 0x80 and above included, as it is.
constexpr char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

// Names compare ignoring the case of the ASCII letters only.
constexpr bool EqualIgnoringCase(std::string_view first, std::string_view second) {
  if (first.size() != second.size()) return false;
  for (size_t i = 0; i < first.size(); ++i) {
    if (FoldAscii(first[i]) != FoldAscii(second[i])) return false;
  }
  return true;
}

// The name with its ASCII letters folded: names that compare equal have equal keys.
inline std::string FoldedName(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = FoldAscii(c);
  return key;
}

// Whether `name` may name an entry, and so a file in a caller's directory: 1 to 12 bytes, none of
// them "/", "\", ":" or NUL, and not beginning with "." (the deletion mark, and "." and "..").
bool IsValidEntryName(std::string_view name);
// The same for a NUL-terminated name; a null name is not one.
bool IsValidEntryName(const char* name);

// The text after the last "/", "\" or ":" of a path; the whole path when it holds none of them. A
// member is named after the last component of its source path.
constexpr std::string_view LastComponent(std::string_view path) {
  size_t cut = path.find_last_of("/\\:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace daruze::format
