// set and rename: an entry's blocks or its name changed without coding its image again.
#include <CLI/CLI.hpp>
#include <daruze/host.hpp>
#include <memory>
#include <optional>

#include "commands.h"
#include "names.h"

namespace daruze::tools {
namespace {

// Filled by the command-line parser and read by RunSet once parsing is over. An empty file name
// stands for an option not given.
struct SetOptions {
  std::string library;
  std::string name;
  std::string block1File, block2File;
  bool clear1 = false, clear2 = false;
  bool direct = false;
};

// The bytes of a file given for a block; 0, or the error number.
int ReadBlockFile(const std::string& path, std::vector<uint8_t>& bytes) { return host::ReadFile(path, bytes).error(); }

ExitCode RunSet(const SetOptions& options) {
  if (!IsEntryName(options.name)) return Fail(options.name, Status::Of(Status::Kind::InvalidName));
  // Refused before any file is read or the library opened, so from here on at least one of the two
  // blocks is engaged.
  if (options.block1File.empty() && options.block2File.empty() && !options.clear1 && !options.clear2) {
    return Fail("set changes a block: give --block1 FILE, --block2 FILE, --clear1 or --clear2", kExitUsage);
  }
  std::vector<uint8_t> bytes1, bytes2;
  // Each block has three states: no value leaves it as it is, an empty view empties it, and a
  // filled view replaces it. The views point into bytes1 and bytes2, so those vectors must stay
  // unchanged and alive until SetBlocks returns.
  std::optional<ByteView> block1, block2;
  if (!options.block1File.empty()) {
    if (int error = ReadBlockFile(options.block1File, bytes1); error != 0) {
      return Fail(options.block1File + ": cannot be read", Status::Of(Status::Kind::HostError, 0, error));
    }
    // A file wins over the clear flag: with both --block1 and --clear1 the flag is not looked at.
    // A file of zero bytes gives an empty view, as --clear1 does.
    block1 = ByteView(bytes1);
  } else if (options.clear1) {
    block1 = ByteView();
  }
  if (!options.block2File.empty()) {
    if (int error = ReadBlockFile(options.block2File, bytes2); error != 0) {
      return Fail(options.block2File + ": cannot be read", Status::Of(Status::Kind::HostError, 0, error));
    }
    block2 = ByteView(bytes2);
  } else if (options.clear2) {
    block2 = ByteView();
  }
  WatchInterrupts();
  Library lib;
  if (Status status = OpenLibrary(options.library, options.direct ? Mode::Direct : Mode::Update, lib); !status.ok()) {
    return Fail(options.library, status);
  }
  // Both blocks go in one call. From the opening on, a failure leaves through Abandon, which takes
  // the open library and the exit code.
  if (Status status = lib.SetBlocks(options.name, block1, block2); !status.ok()) {
    return Abandon(lib, Fail("set " + options.name, status));
  }
  // Success is reported only after Finish has returned kExitOk.
  if (ExitCode code = Finish(options.library, lib); code != kExitOk) return code;
  // The last case needs no test of block2, since one of the two is set. For example, --block1
  // a.bin --clear2 engages both and reports "both blocks".
  Report("set " + std::string(block1 && block2 ? "both blocks" : block1 ? "block 1" : "block 2") + " of " +
         Shown(options.name));
  return kExitOk;
}

struct RenameOptions {
  std::string library;
  std::string from, to;
  bool direct = false;
};

ExitCode RunRename(const RenameOptions& options) {
  // Both names are checked before the library is opened, the old one first, so that when both are
  // bad the old one is reported.
  for (const std::string* name : {&options.from, &options.to}) {
    if (!IsEntryName(*name)) return Fail(*name, Status::Of(Status::Kind::InvalidName));
  }
  WatchInterrupts();
  Library lib;
  if (Status status = OpenLibrary(options.library, options.direct ? Mode::Direct : Mode::Update, lib); !status.ok()) {
    return Fail(options.library, status);
  }
  if (Status status = lib.Rename(options.from, options.to); !status.ok()) {
    return Abandon(lib, Fail("rename " + options.from, status));
  }
  if (ExitCode code = Finish(options.library, lib); code != kExitOk) return code;
  Report("renamed " + Shown(options.from) + " to " + Shown(options.to));
  return kExitOk;
}

}  // namespace

// The parser keeps references to the option fields and writes them after this function has
// returned. The returned callback holds the shared pointer, so it must live until parsing and the
// run are done.
Command DeclareSet(CLI::App& program) {
  auto options = std::make_shared<SetOptions>();
  CLI::App* command = DeclareCommand(
      program, "set", "change an entry's blocks, keeping its image and the other block as they are", options->library);
  command->add_option("NAME", options->name, "entry name")->required();
  command->add_option("--block1", options->block1File, "file whose bytes become block 1 (it must begin with kind 1 or 2)");
  command->add_option("--block2", options->block2File, "file whose bytes become block 2");
  command->add_flag("--clear1", options->clear1, "make block 1 empty");
  command->add_flag("--clear2", options->clear2, "make block 2 empty");
  DeclareDirect(*command, options->direct);
  return {command, [options] { return RunSet(*options); }};
}

Command DeclareRename(CLI::App& program) {
  auto options = std::make_shared<RenameOptions>();
  CLI::App* command = DeclareCommand(program, "rename", "give an entry another name, keeping its image and blocks",
                                     options->library);
  command->add_option("OLD", options->from, "the entry's name")->required();
  command->add_option("NEW", options->to, "its new name")->required();
  DeclareDirect(*command, options->direct);
  return {command, [options] { return RunRename(*options); }};
}

}  // namespace daruze::tools
