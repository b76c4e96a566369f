// The program's exit statuses, and the one failure line it prints. The kinds are listed in --help.
#ifndef DARUZE_TOOLS_EXIT_CODE_H
#define DARUZE_TOOLS_EXIT_CODE_H

#include <daruze/daruze.hpp>

#include <cerrno>
#include <string>

namespace daruze::tools {

enum ExitCode : int {
  kExitOk = 0,
  kExitFaults = 1,        // check found faults, or a named entry is not in the library
  kExitUsage = 2,         // the command line is wrong
  kExitNotFound = 3,      // a file or path was not found
  kExitAccess = 4,        // access denied, read-only, or a file exists already
  kExitFull = 5,          // the disk is full
  kExitResources = 6,     // out of memory or of file handles
  kExitFailed = 7,        // any other failure: unknown errors, damaged files, refused data
  kExitInterrupted = 130, // stopped by a signal; an update-mode library is left as it was
};

inline constexpr const char* kExitCodeHelp =
    "Exit status:\n"
    "  0    success\n"
    "  1    check found faults, or a named entry is not in the library\n"
    "  2    the command line is wrong\n"
    "  3    a file or path was not found\n"
    "  4    access denied, read-only, or a file exists already\n"
    "  5    the disk is full\n"
    "  6    out of memory or of file handles\n"
    "  7    any other failure (unknown error, damaged file, refused data)\n"
    "  130  interrupted; a library changed in update mode is left as it was\n";

// The kind of failure a status stands for.
inline ExitCode ExitCodeOf(const Status& status) {
  switch (status.kind()) {
    case Status::Kind::Ok: return kExitOk;
    case Status::Kind::NoSuchEntry: return kExitFaults;
    case Status::Kind::InvalidName:
    case Status::Kind::InvalidBlock: return kExitUsage;
    case Status::Kind::Failed: break;
    default: return kExitFailed;
  }
  switch (status.condition()) {
    case Condition::NotFound: return kExitNotFound;
    case Condition::ReadOnly:
    case Condition::Exists:
    case Condition::CrossDeviceRename: return kExitAccess;
    case Condition::Full: return kExitFull;
    case Condition::NoMemory:
    case Condition::TooManyOpenFiles: return kExitResources;
    default: return kExitFailed;
  }
}

// Whether the library refused because another session or reader holds it: the word of a file in
// use, and errno EWOULDBLOCK.
inline bool InUse(const Status& status) {
  return status.kind() == Status::Kind::Failed && status.word() == 0x2128 && status.error() == EWOULDBLOCK;
}

// Prints "daruze: WHAT: DESCRIPTION" on standard error and gives the status's exit code.
ExitCode Fail(const std::string& what, const Status& status);
// Prints "daruze: MESSAGE" on standard error and gives `code`.
ExitCode Fail(const std::string& message, ExitCode code);

}  // namespace daruze::tools

#endif  // DARUZE_TOOLS_EXIT_CODE_H
