// Entry names: file names of up to 12 characters, compared ignoring the case of the ASCII letters
// A-Z only (every other byte compares as it is).
#pragma once

#include <cstddef>
#include <string_view>

namespace daruze::library {

constexpr size_t kMaxEntryName = 12;

bool EqualIgnoringCase(std::string_view first, std::string_view second);

// Whether `name` may name an entry, and so a file in a caller's directory: 1 to 12 characters,
// none of them "/", "\" or ":", and not beginning with "." (the deletion mark, and "." and "..").
// A null name is not one.
bool IsValidEntryName(const char* name);

}  // namespace daruze::library
