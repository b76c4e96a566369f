// `daruze salvage LIB NEWLIB`: writes every entry of a damaged library that can be recovered into a
// new library, and says of each entry whether it was recovered (verified by its CRC-16, or, its
// header having none, by its size only) or lost, and why. The damaged library is never changed. The
// exit status is 0 when nothing was lost, 1 when something was.
#ifndef DARUZE_TOOLS_SALVAGE_H
#define DARUZE_TOOLS_SALVAGE_H

#include <string>

#include "command.h"
#include "exit_code.h"

namespace daruze::tools {

// `force`: write over a library that stands at NEWLIB.
ExitCode RunSalvage(const std::string& library, const std::string& newLibrary, bool json, bool force);
// `salvage LIB NEWLIB [--json] [--force]`: every entry of a damaged library that can be recovered,
// into a new library.
Command DeclareSalvage(CLI::App& program);

}  // namespace daruze::tools

#endif  // DARUZE_TOOLS_SALVAGE_H
