// daruze: the command-line program over the library's C++ interface.
#include <CLI/CLI.hpp>
#include <daruze/host.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "gallery.h"
#include "salvage.h"

namespace {

using namespace daruze::tools;

// The number of single-byte edits (insert, delete, replace, swap of neighbours) from a to b.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The verbs close enough to `typed` to be what was meant: those beginning with it, else the nearest
// within two edits (one for a word of three letters or fewer).
std::vector<std::string> Suggestions(std::string_view typed, const std::vector<std::string>& verbs) {
  std::vector<std::string> close;
  for (const std::string& verb : verbs) {
    if (typed.size() >= 2 && verb.starts_with(typed)) close.push_back(verb);
  }
  if (!close.empty()) return close;
  size_t nearest = typed.size() <= 3 ? 1 : 2;
  for (const std::string& verb : verbs) nearest = std::min(nearest, EditDistance(typed, verb));
  for (const std::string& verb : verbs) {
    if (EditDistance(typed, verb) == nearest && nearest <= (typed.size() <= 3 ? 1u : 2u)) close.push_back(verb);
  }
  return close;
}

// The first argument that is not an option of the program itself: where the verb stands.
const char* VerbArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-' || std::strcmp(argv[i], "-") == 0) return argv[i];
  }
  return nullptr;
}

// The parser takes an argument "[a,b]" given to a list as the values a and b, and "[]" as none; a
// name or a file is taken as it stands. Such arguments (and those that begin with the mark itself,
// so that every argument comes back as it was) reach the parser behind a mark, which every option
// takes off again.
constexpr char kLiteralMark = '\x1F';

std::vector<std::string> Marked(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if ((arg.size() >= 2 && arg.front() == '[' && arg.back() == ']') || arg.starts_with(kLiteralMark)) {
      args[i] = kLiteralMark + arg;
    }
  }
  return args;
}

std::string Unmarked(std::string value) {
  if (value.starts_with(kLiteralMark)) value.erase(0, 1);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace daruze;
  using namespace daruze::tools;
  // Among others: a file that may not grow past the process's size limit fails its write with
  // EFBIG, which is reported with the file's name, instead of killing the program without a word.
  host::PrepareProcess();
  // The version alone is said without building the command line's parser.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("daruze " DARUZE_VERSION);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitFailed;
  }
  CLI::App app{"daruze: keeps libraries of named image files (a catalog and an LHarc archive)", "daruze"};
  app.footer(kExitCodeHelp);
  // Options are written with "-" on every system: "/data/lib.clb" is a path on Windows too.
  app.allow_windows_style_options(false);
  app.require_subcommand(1, 1);
  app.fallthrough();
  app.set_version_flag("--version", "daruze " DARUZE_VERSION);
  bool quiet = false;
  bool verbose = false;
  app.add_flag("-q,--quiet", quiet, "say nothing but failures and warnings: no list of what was done, no progress bar");
  app.add_flag("-v,--verbose", verbose, "say also which library is opened, how, and what is committed");

  // One line a command: its file declares its options and runs it.
  struct Verb {
    const char* name;
    Command (*declare)(CLI::App&);
  };
  static constexpr Verb kVerbs[] = {
      {"create", DeclareCreate}, {"add", DeclareAdd},         {"remove", DeclareRemove},   {"set", DeclareSet},
      {"rename", DeclareRename}, {"extract", DeclareExtract},
      {"cat", DeclareCat},       {"list", DeclareList},       {"show", DeclareShow},       {"check", DeclareCheck},
      {"gallery", DeclareGallery}, {"salvage", DeclareSalvage}, {"help", DeclareHelp},
  };
  std::vector<std::string> verbs;
  for (const Verb& verb : kVerbs) verbs.push_back(verb.name);
  // A command line that names a command declares that command alone, so that a command starts
  // without building every other's options; help, and a line that names none, declare them all.
  const char* named = VerbArgument(argc, argv);
  const bool one = named != nullptr && std::strcmp(named, "help") != 0 &&
                   std::find(verbs.begin(), verbs.end(), named) != verbs.end();
  std::vector<Command> commands;
  for (const Verb& verb : kVerbs) {
    if (!one || std::strcmp(verb.name, named) == 0) commands.push_back(verb.declare(app));
  }

  if (const char* verb = VerbArgument(argc, argv);
      verb != nullptr && std::find(verbs.begin(), verbs.end(), verb) == verbs.end()) {
    std::string message = std::string("\"") + verb + "\" is not a command";
    const std::vector<std::string> close = Suggestions(verb, verbs);
    for (size_t i = 0; i < close.size(); ++i) {
      message += (i == 0 ? "; did you mean " : i + 1 == close.size() ? " or " : ", ") + ("\"" + close[i] + "\"");
    }
    message += close.empty() ? "; daruze help lists the commands" : "?";
    return Fail(message, kExitUsage);
  }

  for (const Command& command : commands) {
    for (CLI::Option* option : command.app->get_options()) option->transform(Unmarked);
  }
  std::vector<std::string> marked = Marked(argc, argv);
  std::vector<char*> markedArgv;
  for (std::string& arg : marked) markedArgv.push_back(arg.data());
  try {
    app.parse(static_cast<int>(markedArgv.size()), markedArgv.data());
  } catch (const CLI::ParseError& e) {
    DescribeJobs();
    int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  if (quiet && verbose) return Fail("-q and -v ask for opposite things: give one", kExitUsage);
  SetVerbosity(quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal);
  for (const Command& command : commands) {
    if (!command.app->parsed()) continue;
    ExitCode code = command.run();
    // What a command printed is part of its result: a listing lost on a full disk is a failure.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      ExitCode lost = Fail("standard output: cannot be written", Status::Of(Status::Kind::HostError, 0, errno));
      if (code == kExitOk) code = lost;
    }
    return code;
  }
  return kExitUsage;
}
