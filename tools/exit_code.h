// The program's exit statuses, and the lines it writes on standard error: one per failure or
// warning, in the words of the library's status descriptions, with names shown as names.h shows
// them. The kinds are listed in --help.
#ifndef DARUZE_TOOLS_EXIT_CODE_H
#define DARUZE_TOOLS_EXIT_CODE_H

#include <daruze/daruze.hpp>

#include <string>
#include <string_view>

namespace daruze::tools {

enum ExitCode : int {
  kExitOk = 0,
  kExitFaults = 1,        // check found faults, or a named entry is not in the library
  kExitUsage = 2,         // the command line is wrong
  kExitNotFound = 3,      // a file or path was not found
  kExitAccess = 4,        // access denied, read-only, in use, or a file exists already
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
    "  4    access denied, read-only, in use by another process, or a file exists already\n"
    "  5    the disk is full\n"
    "  6    out of memory or of file handles\n"
    "  7    any other failure (unknown error, damaged file, refused data)\n"
    "  130  interrupted; a library changed in update mode is left as it was\n"
    "When several things fail, the status is that of the first.\n";

// The kind of failure a failed system call's error number stands for.
ExitCode ExitCodeOfError(int error);
// The kind of failure a status stands for: the condition its word records, or, where the word
// records none of its own (a fixed word of the archive), the error number behind it.
ExitCode ExitCodeOf(const Status& status);

// The status's description, with what the program can add to it.
std::string Described(const Status& status);

// Writes "daruze: WHAT: DESCRIPTION" and gives the status's exit code.
ExitCode Fail(std::string_view what, const Status& status);
// Writes "daruze: MESSAGE" and gives `code`.
ExitCode Fail(std::string_view message, ExitCode code);
// Writes "daruze: warning: MESSAGE".
void Warn(std::string_view message);

// Whether the library refused because another session or reader holds it: the word of a file in
// use, and errno EAGAIN (EWOULDBLOCK on Linux, where the two are one; the library gives EAGAIN on
// every system, as Windows has the two apart).
bool InUse(const Status& status);

}  // namespace daruze::tools

#endif  // DARUZE_TOOLS_EXIT_CODE_H
