// The archive file that belongs to a catalog (docs/format.md, "The archive beside a catalog"): the
// catalog path with its extension replaced by ".CLH", or, when no file has that exact name, the one
// file beside the catalog whose name equals it ignoring the case of ASCII letters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace daruze::format {

inline constexpr char kArchiveExtension[] = ".CLH";

// Which of the names in the catalog's directory is the archive when none is `wanted` exactly: the
// only one equal to it ignoring case; none when there are none or several.
std::optional<size_t> ArchiveNameAmong(const std::vector<std::string>& names, std::string_view wanted);

}  // namespace daruze::format
