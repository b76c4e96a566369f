// The subcommands of the daruze program, each on the C++ interface of the library only. Each returns
// the program's exit status (exit_code.h) and prints its own messages.
//
// Commands that change a library work in update mode and commit once at the end: a failure or an
// interrupt on the way aborts, and the caller's files stay as they were. With `direct` they change
// the files in place as they go.
#ifndef DARUZE_TOOLS_COMMANDS_H
#define DARUZE_TOOLS_COMMANDS_H

#include <daruze/daruze.hpp>

#include <functional>
#include <string>
#include <vector>

#include "exit_code.h"

namespace daruze::tools {

// What `add` puts into the blocks of each record it writes.
struct BlockOptions {
  std::string block1File;  // block 1 as it stands, or the data of a block built by `kind`
  std::string block2File;
  int kind = 0;            // 0: block 1 as the file holds it; 1 or 2: built around the file's bytes
};

ExitCode RunCreate(const std::string& library, bool force);
ExitCode RunAdd(const std::string& library, const std::vector<std::string>& files, const BlockOptions& blocks,
                bool direct);
ExitCode RunRemove(const std::string& library, const std::vector<std::string>& names, bool direct);
ExitCode RunExtract(const std::string& library, const std::vector<std::string>& names, const std::string& directory);
ExitCode RunList(const std::string& library, bool all, bool json);
ExitCode RunShow(const std::string& library, const std::string& name);

// Opens a library to read it: in place when the catalog can be opened for writing (nothing is
// written), else through working copies that are dropped at close.
Status OpenForReading(const std::string& library, Library& lib);

// The status of `attempt`, made again while the library is in use (InUse) for up to a second: a
// session or a commit of another process is waited for that long.
Status WhileInUse(const std::function<Status()>& attempt);

// SIGINT, SIGTERM and SIGHUP set a flag that long commands test between steps.
void WatchInterrupts();
bool Interrupted();

// The last component of a path.
std::string BaseName(const std::string& path);

}  // namespace daruze::tools

#endif  // DARUZE_TOOLS_COMMANDS_H
