// Entry and member names: how they compare, which names may name an entry, and how a path gives a
// member its name (docs/format.md, "Names").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// A quick first test of many stored names against one wanted name, before EqualIgnoringCase:
// folding changes an ASCII letter only in its bit 0x20, so two names whose first `length` bytes
// differ in another bit are not equal ignoring case. Only names of up to 16 bytes are tested; a
// longer one always may match.
class CaseBlindFilter {
 public:
  explicit CaseBlindFilter(std::string_view wanted) : length_(wanted.size()) {
    if (length_ > sizeof(Words)) return;
    uint8_t ones[sizeof(Words)] = {};
    std::memset(ones, 0xFF, length_);
    std::memcpy(&mask_, ones, sizeof mask_);
    std::memcpy(&wanted_, wanted.data(), length_);
    mask_.first &= ~kCaseBits;
    mask_.second &= ~kCaseBits;
  }
  // `stored`: `count` bytes of a stored name, at least the wanted length (bytes past the wanted
  // length are not looked at).
  bool MayMatch(const char* stored, size_t count) const {
    if (length_ > sizeof(Words)) return true;
    Words bytes;
    std::memcpy(&bytes, stored, count < sizeof(Words) ? count : sizeof(Words));
    return (((bytes.first ^ wanted_.first) & mask_.first) | ((bytes.second ^ wanted_.second) & mask_.second)) == 0;
  }

 private:
  struct Words {
    uint64_t first = 0;
    uint64_t second = 0;
  };
  static constexpr uint64_t kCaseBits = 0x2020202020202020u;
  size_t length_;
  Words wanted_;
  Words mask_;
};

// Whether a stored name field holds the wanted name, ignoring case: the stored name runs to the
// field's first NUL (or its end). `wanted` must outlive the matcher.
class NameMatcher {
 public:
  explicit NameMatcher(std::string_view wanted) : wanted_(wanted), filter_(wanted) {}
  bool Matches(const char* field, size_t fieldLength) const {
    const size_t length = wanted_.size();
    // The wanted length when a NUL (or the field's end) follows that many bytes, none of them a NUL.
    const bool sized = length < fieldLength ? field[length] == '\0' : length == fieldLength;
    return sized && filter_.MayMatch(field, fieldLength) && std::memchr(field, '\0', length) == nullptr &&
           EqualIgnoringCase(std::string_view(field, length), wanted_);
  }

 private:
  std::string_view wanted_;
  CaseBlindFilter filter_;
};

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
