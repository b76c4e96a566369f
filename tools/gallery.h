// `daruze gallery LIB DIR`: a static page of a library's pictures, DIR/index.html, with every live
// entry's image extracted as it is into DIR/images/, for any browser, without a server, a network or
// scripts.
//
// What holds:
// - The page is one file of HTML and CSS. It carries no script, links nothing from elsewhere, and its
//   content policy lets it load nothing but its own images. A tile's full view is an anchor shown
//   by CSS (:target), so it opens by a click with scripts disabled.
// - Everything the library holds reaches the page escaped: names, blocks and fault texts are read a
//   byte at a time as Latin-1 characters, and control bytes are written \xHH (no entry name holds a
//   backslash). Block text is shown as text when every byte is printable, else as a hex dump.
// - An image file takes its entry's name when that is a plain file name (letters, digits, ".", "-",
//   "_"; no other entry took it in any letter case) with the extension of the picture it holds;
//   otherwise "~ORDINAL" with that extension, ".bin" for what is no picture. So no file a browser
//   could run as a page is ever written, and no name needs escaping in a link.
// - Every file is written whole beside its place and renamed over it: a link standing there is
//   replaced, not followed. The page is written last, so an interrupted run leaves none.
// - DIR is made when missing; one that is not empty is written into only with `force`. DIR and
//   DIR/images are opened once, and every file is made in them by its name, so a rename of either,
//   or a link put in its place meanwhile, carries nothing elsewhere.
// - Exit status 0 when the page is written and the library sound; 1 when it is written and notes
//   faults (those `check` finds, or an image that cannot be extracted).
#ifndef DARUZE_TOOLS_GALLERY_H
#define DARUZE_TOOLS_GALLERY_H

#include <string>

#include "command.h"
#include "exit_code.h"

namespace daruze::tools {

ExitCode RunGallery(const std::string& library, const std::string& directory, bool force);
// `gallery LIB DIR [--force]`: a static HTML page of the library's pictures.
Command DeclareGallery(CLI::App& program);

}  // namespace daruze::tools

#endif  // DARUZE_TOOLS_GALLERY_H
