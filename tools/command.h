// What the program's commands share: how each is declared on the command line and run, how it
// opens a library, and how a command that changes one ends.
//
// A command is one function, `Command DeclareVERB(CLI::App& program)`, that declares its subcommand
// and options and returns what runs it; main.cc lists them. Each run returns the exit status
// (exit_code.h) and writes its own lines.
//
// Commands that change a library work in update mode and commit once at the end: a failure or an
// interrupt on the way aborts, and the caller's files stay as they were. With --direct they change
// the files in place as they go.
#ifndef DARUZE_TOOLS_COMMAND_H
#define DARUZE_TOOLS_COMMAND_H

#include <daruze/daruze.hpp>

#include <functional>
#include <string>

#include "exit_code.h"

namespace CLI {
class App;
}

namespace daruze::tools {

// How much the program says beyond failures and warnings: -q, nothing; -v, also what it opens and
// commits.
enum class Verbosity { Quiet, Normal, Verbose };
void SetVerbosity(Verbosity verbosity);
bool Quiet();
bool Verbose();
// A line of what was done ("added photo.bmp (1.2 kB)") on standard output, unless quiet.
void Report(const std::string& line);
// "daruze: LINE" on standard error, when verbose.
void Tell(const std::string& line);

struct Command {
  CLI::App* app;                   // the subcommand, parsed() once the command line names it
  std::function<ExitCode()> run;
};

// Declares subcommand VERB with its LIB argument, bound to `library`.
CLI::App* DeclareCommand(CLI::App& program, const char* verb, const char* help, std::string& library);
// -j N: the threads a batch runs on; `threads` stays 0, one thread per core, unless given.
void DeclareJobs(CLI::App& command, unsigned& threads);
// Puts the count of cores into the help of the -j options declared: before any help is shown.
void DescribeJobs();
// --direct: change the files in place.
void DeclareDirect(CLI::App& command, bool& direct);

// Runs `attempt` (an open of a library) again while another process holds the library, for up to
// a second, and gives the last status.
Status WhileInUse(const std::function<Status()>& attempt);
// Opens `library` in `mode`, waiting for another process as WhileInUse does.
Status OpenLibrary(const std::string& library, Mode mode, Library& lib);

// From WatchInterrupts on, SIGINT, SIGTERM and SIGHUP set a flag that long commands test between
// steps. Commands that only read leave the signals as they are: stopping them leaves nothing behind.
void WatchInterrupts();
bool Interrupted();

// Refuses, before any work, a change that no commit could put in place: the folder that holds the
// library's catalog (where a link to it leads) cannot be written. kExitOk when it can, and when
// that cannot be told here: the commit then says what failed.
ExitCode RefuseUnwritableFolder(const std::string& library);

// Commits a changed library; a failure says why, and where the changes are when they were kept.
ExitCode Finish(const std::string& library, Library& lib);
// Aborts a changed library and gives `code`.
ExitCode Abandon(Library& lib, ExitCode code);
// Says how an interrupted change leaves the library, aborts it and gives the interrupt's status.
ExitCode Stopped(Library& lib);

// DIRECTORY/NAME, as the library names the file of an entry in a directory.
std::string PathIn(const std::string& directory, const std::string& name);

// How many of `items` a batch call is given at a time: enough to keep `threads` busy, few enough
// that an interrupt is heeded soon.
size_t BatchSize(unsigned threads, size_t items);

}  // namespace daruze::tools

#endif  // DARUZE_TOOLS_COMMAND_H
