// How the program shows entry names, and the paths around them, to people and to scripts. A name is
// bytes: catalogs written by old hosts hold Latin-1 names, and a damaged or foreign catalog may hold
// any byte at all, escape sequences included.
#ifndef DARUZE_TOOLS_NAMES_H
#define DARUZE_TOOLS_NAMES_H

#include <cstddef>
#include <string>
#include <string_view>

namespace daruze::tools {

// The text for a terminal or a log: printable text as it stands (valid UTF-8 included), and each
// control character (C0, DEL, C1) and each byte that is not part of valid UTF-8 as \xHH. Shown text
// shows the same again, so a message may be passed through once more.
std::string Shown(std::string_view text);

// The columns shown text takes on a terminal: one for each character (each byte that does not go on
// a character of UTF-8).
size_t ShownWidth(std::string_view shown);
// Shown text followed by spaces up to `width` columns.
std::string PaddedTo(std::string_view shown, size_t width);

// For JSON, which holds text only: each byte as the Latin-1 character of its value, so that no name
// is refused and each byte can be told from the text; and the bytes themselves in lower-case hex.
std::string Latin1Text(std::string_view bytes);
std::string HexBytes(std::string_view bytes);

// The last component of a path: what follows its last "/".
std::string BaseName(std::string_view path);

}  // namespace daruze::tools

#endif  // DARUZE_TOOLS_NAMES_H
