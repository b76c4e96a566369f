// create and remove.

#include <CLI/CLI.hpp>
#include <daruze/host.hpp>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "names.h"
#include "patterns.h"

namespace daruze::tools {
namespace {

struct CreateOptions {
  std::string library;
  bool force = false;
};

// Refusals come first, so nothing is changed before lib.Create: what stands at the path is looked
// at, then whether its folder can be written. The success line waits for Finish, because a library
// that could not be finished must not be called created.
ExitCode RunCreate(const CreateOptions& options) {
  const std::string& library = options.library;
  const Folder::Holds standing = host::WhatIs(library);
  const bool exists = standing != Folder::Holds::Nothing;
  if (!options.force && exists) return Fail(library + ": exists already (--force replaces it)", kExitAccess);
  // Only a run with --force gets here with something at the path. The flag covers a library file,
  // so a directory is still refused with kExitAccess.
  if (standing == Folder::Holds::Folder) {
    return Fail(library + ": is a directory, which no catalog replaces (--force replaces a library)", kExitAccess);
  }
  if (ExitCode code = RefuseUnwritableFolder(library); code != kExitOk) return code;
  Library lib;
  if (Status status = lib.Create(library, {.replace = options.force}); !status.ok()) return Fail(library, status);
  if (ExitCode code = Finish(library, lib); code != kExitOk) return code;
  Report("created " + Shown(library));
  return kExitOk;
}

struct RemoveOptions {
  std::string library;
  std::vector<std::string> names;
  bool direct = false;
};

// Works through the picks in one open session. Names are checked before the library is opened, so
// a malformed one is refused without touching it. Once it is open, a failure in picking or
// removing leaves through Abandon, and an interrupt through Stopped.
ExitCode RunRemove(const RemoveOptions& options) {
  const std::string& library = options.library;
  if (const std::string* name = FirstImproperName(options.names)) {
    return Fail(*name, Status::Of(Status::Kind::InvalidName));
  }
  if (!options.direct) {
    if (ExitCode code = RefuseUnwritableFolder(library); code != kExitOk) return code;
  }
  WatchInterrupts();
  Library lib;
  if (Status status = OpenLibrary(library, options.direct ? Mode::Direct : Mode::Update, lib); !status.ok()) {
    return Fail(library, status);
  }
  std::vector<Pick> picks;
  if (Status status = PickEntries(lib, options.names, false, picks); !status.ok()) {
    return Abandon(lib, Fail(library, status));
  }
  // Name by name, as --direct makes the changes.
  std::vector<std::string> removed;
  for (const Pick& pick : picks) {
    // Given `a b` with no entry b, a has already been removed in this session when b stops the
    // run; Abandon is then handed kExitFaults.
    if (!pick.matched) return Abandon(lib, Fail("remove " + pick.argument, Status::Of(Status::Kind::NoSuchEntry)));
    for (const Entry& entry : pick.entries) {
      if (Interrupted()) return Stopped(lib);
      if (!IsEntryName(entry.name)) {
        return Abandon(lib, Fail("remove " + entry.name + ": a name the library cannot remove, written by "
                                 "another host: not an entry name", kExitFailed));
      }
      if (Status status = lib.Remove(entry.name); !status.ok()) {
        return Abandon(lib, Fail("remove " + entry.name, status));
      }
      removed.push_back(entry.name);
    }
  }
  if (ExitCode code = Finish(library, lib); code != kExitOk) return code;
  // Removals are named only once Finish has succeeded, so a run that ended early claims none of
  // them.
  for (const std::string& name : removed) Report("removed " + Shown(name));
  return kExitOk;
}

}  // namespace

Command DeclareCreate(CLI::App& program) {
  // The parser fills this object after the function has returned, and the lambda reads it later
  // still. The lambda therefore holds a share of it; a local object would be gone by then.
  auto options = std::make_shared<CreateOptions>();
  CLI::App* command = DeclareCommand(program, "create", "start a new, empty library", options->library);
  command->add_flag("--force", options->force, "replace a library that exists already");
  return {command, [options] { return RunCreate(*options); }};
}

Command DeclareRemove(CLI::App& program) {
  auto options = std::make_shared<RemoveOptions>();
  CLI::App* command = DeclareCommand(program, "remove", "remove entries", options->library);
  command->add_option("NAME", options->names, "entry names or patterns (* ? [...])")->required();
  DeclareDirect(*command, options->direct);
  return {command, [options] { return RunRemove(*options); }};
}

}  // namespace daruze::tools
