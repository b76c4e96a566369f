// `daruze check LIB`: verifies a library from the outside. The catalog must walk to its end; every
// archive header must be sound (checksum, method, level 0, lengths inside the file, end byte); every
// member must expand to its original size and, when its header carries a CRC-16, to bytes of that
// CRC; every live record must have its member and every member its live record, with the same image
// size. Faults are printed one a line, entry by entry; the exit status is 1 when there is any.
#ifndef DARUZE_TOOLS_CHECK_H
#define DARUZE_TOOLS_CHECK_H

#include <string>

#include "exit_code.h"

namespace daruze::tools {

ExitCode RunCheck(const std::string& library);

}  // namespace daruze::tools

#endif  // DARUZE_TOOLS_CHECK_H
