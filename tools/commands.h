// The program's commands, each declared by one function (see command.h).
#ifndef DARUZE_TOOLS_COMMANDS_H
#define DARUZE_TOOLS_COMMANDS_H

#include "command.h"

namespace daruze::tools {

Command DeclareCreate(CLI::App& program);
Command DeclareAdd(CLI::App& program);
Command DeclareRemove(CLI::App& program);
// `set LIB NAME --block1 F --block2 F`, `rename LIB OLD NEW`: an entry's record changed (and its
// member's header, for a name), its image not coded again.
Command DeclareSet(CLI::App& program);
Command DeclareRename(CLI::App& program);
Command DeclareExtract(CLI::App& program);
Command DeclareCat(CLI::App& program);
Command DeclareList(CLI::App& program);
Command DeclareShow(CLI::App& program);
// `help [COMMAND]`, and the lists and manual page made from the commands' declarations.
Command DeclareHelp(CLI::App& program);
// `check LIB`: verifies a library from the outside. The catalog must walk to its end; every archive
// header must be sound (checksum, method, level 0, lengths inside the file, end byte); every member
// must expand, in memory, to its original size and, when its header carries a CRC-16, to bytes of
// that CRC; every live record must have its member and every member its live record, with the same
// image size. Faults are printed one a line, entry by entry; the exit status is 1 when there is any.
Command DeclareCheck(CLI::App& program);

}  // namespace daruze::tools

#endif  // DARUZE_TOOLS_COMMANDS_H
