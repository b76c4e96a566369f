// Which names a file system can hold, for the files the library makes under names it is given (an
// entry's image when it is extracted).
#pragma once

#include <string_view>

namespace daruze::runtime {

// Whether Windows can hold a file of this name (one component, no folder) in a folder, as a file
// and not as something else: not empty, no character below 0x20 nor any of < > : " / \ | ? *, not
// ending in a dot or a space, and not the name of a device (CON, PRN, AUX, NUL, COM0 to COM9, LPT0
// to LPT9, and the superscript COM¹ to COM³ and LPT¹ to LPT³), in any case of letters, alone or
// before an extension ("AUX.BMP") or spaces: Windows opens the device for every one of those.
bool IsWindowsFileName(std::string_view name);

// Whether the system the library runs on can hold a file of this name in a folder: on Windows the
// rule above, elsewhere any name without "/" other than "", "." and "..".
bool IsFileNameHere(std::string_view name);

}  // namespace daruze::runtime
