// daruze: the command-line program over the library's C++ interface.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>

#include "commands.h"
#include "gallery.h"
#include "salvage.h"
#include "system.h"

int main(int argc, char** argv) {
  using namespace daruze;
  using namespace daruze::tools;
  // A file that may not grow past the process's size limit fails its write with EFBIG, which is
  // reported with the file's name, instead of killing the program without a word.
#ifdef SIGXFSZ
  signal(SIGXFSZ, SIG_IGN);
#endif
  PrepareStandardStreams();
  CLI::App app{"daruze: keeps libraries of named image files (a catalog and an LHarc archive)"};
  app.footer(kExitCodeHelp);
  app.require_subcommand(1, 1);
  app.set_version_flag("--version", "daruze " DARUZE_VERSION);

  // One line a command: its file declares its options and runs it.
  const Command commands[] = {
      DeclareCreate(app),
      DeclareAdd(app),
      DeclareRemove(app),
      DeclareExtract(app),
      DeclareCat(app),
      DeclareList(app),
      DeclareShow(app),
      DeclareCheck(app),
      DeclareGallery(app),
      DeclareSalvage(app),
  };

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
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
