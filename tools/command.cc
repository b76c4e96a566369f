#include "command.h"

#include <CLI/CLI.hpp>
#include <daruze/host.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace daruze::tools {
namespace {

constexpr const char* kLibraryHelp = "catalog file of the library (its archive is beside it, with the extension .CLH)";

Verbosity verbosity = Verbosity::Normal;

}  // namespace

void SetVerbosity(Verbosity level) { verbosity = level; }
bool Quiet() { return verbosity == Verbosity::Quiet; }
bool Verbose() { return verbosity == Verbosity::Verbose; }

void Report(const std::string& line) {
  if (!Quiet()) std::printf("%s\n", line.c_str());
}

void Tell(const std::string& line) {
  if (Verbose()) std::fprintf(stderr, "daruze: %s\n", line.c_str());
}

CLI::App* DeclareCommand(CLI::App& program, const char* verb, const char* help, std::string& library) {
  CLI::App* command = program.add_subcommand(verb, help);
  command->footer(kExitCodeHelp);
  command->add_option("LIB", library, kLibraryHelp)->required();
  return command;
}

namespace {

// The count of cores, asked of the system once: each asking reads a file.
unsigned Cores() {
  static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return cores;
}

// The -j options declared, whose help says how many cores there are once it is shown: a command
// that shows none does not ask.
std::vector<CLI::Option*>& JobsOptions() {
  static std::vector<CLI::Option*> options;
  return options;
}

std::string JobsHelp(const std::string& cores) {
  return "threads to work on (default: one for each core" + cores + "); the files are the same for any number";
}

}  // namespace

void DescribeJobs() {
  for (CLI::Option* option : JobsOptions()) option->description(JobsHelp(", " + std::to_string(Cores()) + " here"));
}

void DeclareJobs(CLI::App& command, unsigned& threads) {
  CLI::Option* jobs = command.add_option("-j,--jobs", threads, JobsHelp(""));
  JobsOptions().push_back(jobs);
  jobs->check(CLI::Validator(
          [](const std::string& value) {
            return value.find_first_not_of("0123456789") == std::string::npos && value.find_first_not_of('0') != std::string::npos
                       ? std::string()
                       : "give 1 or more threads, not " + value;
          },
          "POSITIVE"));
}

void DeclareDirect(CLI::App& command, bool& direct) {
  command.add_flag("--direct", direct,
                   "change the files in place as the command goes (default: work on copies and commit at "
                   "the end, so a failure leaves the library as it was)");
}

Status WhileInUse(const std::function<Status()>& attempt) {
  // A library is held by another process for one command of its own, often a short one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    Status status = attempt();
    // The clock is read after the attempt, so there is always at least one, and a status other
    // than EAGAIN is returned without waiting.
    if (status.error() != EAGAIN || std::chrono::steady_clock::now() >= deadline) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Status OpenLibrary(const std::string& library, Mode mode, Library& lib) {
  Status status = WhileInUse([&] { return lib.Open(library, mode); });
  // Who keeps it: a reader meets only a change in place or a commit; a writer, any other session.
  if (InUse(status)) {
    status.WithDetail(mode == Mode::Read
                          ? "it is changing the library in place (--direct) or committing; try again once it is done"
                          : "it holds the library's writer lock on " + library +
                                "; try again once it is done (commands that only read run meanwhile)");
  }
  if (status.ok()) {
    Tell(std::string("opened ") + library + (mode == Mode::Read     ? " to read"
                                             : mode == Mode::Direct ? " to change in place"
                                                                    : " to change through copies committed at the end"));
  }
  return status;
}

void WatchInterrupts() { host::WatchInterrupts(); }

bool Interrupted() { return host::Interrupted(); }

ExitCode RefuseUnwritableFolder(const std::string& library) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The folder of the file the path leads to, its links followed; the folders on the way are
  // followed by the test itself.
  constexpr int kMostLinks = 40;
  fs::path file = library;
  for (int links = 0; links < kMostLinks && fs::symlink_status(file, error).type() == fs::file_type::symlink;
       ++links) {
    const fs::path target = fs::read_symlink(file, error);
    if (error) return kExitOk;
    file = target.is_absolute() ? target : file.parent_path() / target;
  }
  std::string folder = file.parent_path().string();
  if (folder.empty()) folder = ".";
  const Status writable = host::CheckFolderWritable(folder);
  if (writable.ok()) return kExitOk;
  const int reason = writable.error();
  if (reason != EACCES && reason != EROFS && reason != EPERM) return kExitOk;
  const fs::path shown = fs::weakly_canonical(folder, error);
  return Fail(library + ": its folder " + (error ? folder : shown.string()) + " cannot be written (" +
                  std::strerror(reason) + "), so no change could be put in place; nothing was done",
              ExitCodeOfError(reason));
}

ExitCode Finish(const std::string& library, Library& lib) {
  Status status = lib.Close();
  if (!status.ok()) return Fail(library + ": commit", status);
  Tell("committed " + library);
  return kExitOk;
}

ExitCode Abandon(Library& lib, ExitCode code) {
  (void)lib.Abort();
  return code;
}

ExitCode Stopped(Library& lib) {
  // The mode is read before the abort and picks the message, since only update mode leaves the
  // files untouched.
  Fail(lib.mode() == Mode::Update ? "interrupted; the library is left as it was"
                                  : "interrupted; the changes made so far stay in the library",
       kExitInterrupted);
  return Abandon(lib, kExitInterrupted);
}

std::string PathIn(const std::string& directory, const std::string& name) {
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

size_t BatchSize(unsigned threads, size_t items) {
  // Every batch holds 16 items or more: so few need not ask for the cores.
  constexpr size_t kLeast = 16;
  if (threads == 0 && items <= kLeast) return kLeast;
  return size_t{threads != 0 ? threads : Cores()} * kLeast;
}

}  // namespace daruze::tools
