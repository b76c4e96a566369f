/*
 * Picks one index out of a directory listing in a single pass that ignores case.
 */
#include "format/archive_path.h"

#include "format/names.h"

namespace daruze::format {

std::optional<size_t> ArchiveNameAmong(const std::vector<std::string>& names, std::string_view wanted) {
  std::optional<size_t> found;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!EqualIgnoringCase(names[i], wanted)) continue;
    // A second match makes the choice ambiguous, so neither wins.
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

}  // namespace daruze::format
