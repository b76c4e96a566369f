// Shell-style patterns in NAME arguments: "*" stands for any run of bytes, "?" for one byte, and
// "[...]" for one byte of a set ("[!...]" or "[^...]" for one byte outside it; "a-z" is a range; a
// "]" first in the set is itself); "\" takes the byte after it as it stands. A pattern compares as
// entry names do, ignoring the case of ASCII letters. An argument without "*", "?" or "[" is a
// plain name.
#ifndef DARUZE_TOOLS_PATTERNS_H
#define DARUZE_TOOLS_PATTERNS_H

#include <daruze/daruze.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace daruze::tools {

bool IsPattern(std::string_view argument);
bool MatchesPattern(std::string_view pattern, std::string_view name);

// The first plain argument that is not an entry name, or nullptr: it can pick no entry, and is
// refused as a wrong command line.
const std::string* FirstImproperName(const std::vector<std::string>& arguments);

// What one NAME argument picks.
struct Pick {
  std::string argument;
  bool matched = false;        // some entry answers to it
  std::vector<Entry> entries;  // the ones no argument before it picked, in catalog order
};

// The entries each argument picks from `entries` (in ordinal order, as Library::Entries gives them):
// a plain name the first live entry of that name, a pattern each entry whose name it matches,
// deleted ones only when `deleted`.
std::vector<Pick> SelectEntries(const std::vector<Entry>& entries, const std::vector<std::string>& arguments,
                                bool deleted);
// SelectEntries over the library's entries. When every argument is a plain entry name, each is
// looked up on its own, and the other entries are never read.
Status PickEntries(const Library& lib, const std::vector<std::string>& arguments, bool deleted,
                   std::vector<Pick>& picks);

}  // namespace daruze::tools

#endif  // DARUZE_TOOLS_PATTERNS_H
