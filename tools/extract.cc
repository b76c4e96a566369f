// extract and cat: entries' images out of the archive, into files or to standard output.

#include <CLI/CLI.hpp>
#include <daruze/host.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "commands.h"
#include "names.h"
#include "patterns.h"
#include "progress.h"

namespace daruze::tools {
namespace {

// The initial values hold for whatever the command line leaves out: files go to the current
// directory, and existing files are not kept.
struct ExtractOptions {
  std::string library;
  std::vector<std::string> names;
  std::string directory = ".";
  bool keep = false;
  unsigned threads = 0;
};

// What becomes of an entry before anything is written for it.
enum class Plan { Extract, Keep, NamesNoFile, NoFileHere, DirectoryInTheWay, SizesDiffer };

// Judges the name first and the folder second, so a name that can be no file here is not looked up
// in it. With `keep`, whatever holds the name is kept, even a directory. Without it a file there
// does not prevent extraction, and only a directory is in the way.
Plan PlanFor(const Entry& entry, const Folder& folder, bool keep) {
  // A catalog written by another host may hold a name such as "/etc/x": it names no file in the
  // directory, and nothing is written for it.
  if (!IsEntryName(entry.name)) return Plan::NamesNoFile;
  if (!IsFileNameHere(entry.name)) return Plan::NoFileHere;
  const Folder::Holds holds = folder.What(entry.name);
  if (holds == Folder::Holds::Nothing) return Plan::Extract;
  if (keep) return Plan::Keep;
  return holds == Folder::Holds::Folder ? Plan::DirectoryInTheWay : Plan::Extract;
}

ExitCode RunExtract(const ExtractOptions& options) {
  const std::string& library = options.library;
  const std::string& directory = options.directory;
  if (const std::string* name = FirstImproperName(options.names)) {
    return Fail(*name, Status::Of(Status::Kind::InvalidName));
  }
  WatchInterrupts();
  // Each failure is reported and the rest extracted; the exit status is the first failure's.
  ExitCode result = kExitOk;
  // Later failures do not replace the first: codes 1, 4 and 7 in that order leave `result` at 1.
  const auto note = [&](ExitCode code) {
    if (result == kExitOk) result = code;
  };

  Library lib;
  if (Status status = OpenLibrary(library, Mode::Read, lib); !status.ok()) return Fail(library, status);
  std::vector<Entry> entries, wanted;
  std::vector<Pick> picks;
  // Without names, `wanted` takes the entries not marked deleted and `picks` stays empty, so the
  // loop over it adds nothing. With names, `wanted` is filled from the picks, in their order.
  if (options.names.empty()) {
    if (Status status = lib.Entries(entries); !status.ok()) return Fail(library, status);
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(wanted), [](const Entry& e) { return !e.deleted; });
  } else if (Status status = PickEntries(lib, options.names, false, picks); !status.ok()) {
    return Fail(library, status);
  }
  for (const Pick& pick : picks) {
    if (!pick.matched) note(Fail(pick.argument, Status::Of(Status::Kind::NoSuchEntry)));
    wanted.insert(wanted.end(), pick.entries.begin(), pick.entries.end());
  }
  // Nothing to extract: the directory is not made, and `result` is kExitOk or the code of the
  // first unmatched name. The front() below also relies on there being an entry.
  if (wanted.empty()) return result;
  // One lookup speaks for all entries: ENOENT is taken to mean that the archive itself is gone.
  // That is said once, and before any directory is made, instead of once for each entry.
  if (Member member; lib.FindMember(wanted.front().name, member).error() == ENOENT) {
    return Fail(library + ": the library's archive is missing; nothing can be extracted", kExitNotFound);
  }
  if (int error = host::MakeFolders(directory).error(); error != 0) {
    if (error == EEXIST) return Fail(directory + ": not a directory (a file of that name exists)", kExitAccess);
    return Fail(directory + ": cannot make the directory", Status::Of(Status::Kind::HostError, 0, error));
  }
  // Opened once: every file goes into this folder, whatever becomes of its path meanwhile.
  Folder folder;
  if (Status status = folder.Open(directory); !status.ok()) return Fail(directory + ": cannot open the directory", status);

  uint64_t total = 0;
  // The progress callback finds an entry's size by the name it is given, and so needs the
  // catalog's figures by name; its own second argument is ignored.
  std::unordered_map<std::string, uint64_t> sizes;
  for (const Entry& entry : wanted) {
    total += entry.imageSize;
    sizes[entry.name] = entry.imageSize;
  }
  Progress progress("extracting", wanted.size(), total);
  const auto advance = [&](std::string_view name, uint64_t) {
    const std::string done(name);
    progress.Done(done, sizes[done]);
  };
  // A batch at a time, said entry by entry in the order of the names.
  const size_t step = BatchSize(options.threads, wanted.size());
  for (size_t start = 0; start < wanted.size(); start += step) {
    // Looked at between batches. Files written by earlier batches stay, and the interruption's
    // code takes the place of any failure noted so far.
    if (Interrupted()) return Fail("interrupted", kExitInterrupted);
    // The last batch may be short: 10 entries with a step of 4 go as 4, 4 and 2.
    const auto chunk = std::span<const Entry>(wanted).subspan(start, std::min(step, wanted.size() - start));
    std::vector<Plan> plans;
    std::vector<uint32_t> memberSizes;  // of the members whose sizes differ from their entries'
    std::vector<std::string> names;
    for (const Entry& entry : chunk) {
      plans.push_back(PlanFor(entry, folder, options.keep));
      // A member whose original size differs from the size the catalog gives for the entry is
      // damage its header's sound checksum did not show.
      Member member;
      // Only an entry still due for extraction is looked up. When the lookup fails, the plan stays
      // Extract, so the entry goes to ExtractTo and the status from there is the one reported.
      if (plans.back() == Plan::Extract && lib.FindMember(entry.name, member).ok() &&
          member.originalSize != entry.imageSize) {
        plans.back() = Plan::SizesDiffer;
      }
      // Pushed for each entry whatever its plan, so that plans[i], memberSizes[i] and chunk[i]
      // belong to the same entry.
      memberSizes.push_back(member.originalSize);
      if (plans.back() == Plan::Extract) names.push_back(entry.name);
    }
    std::vector<Status> each;
    if (!names.empty()) each = lib.ExtractTo(names, folder, BatchOptions(options.threads, advance)).each;
    // `each` runs parallel to `names`, not to the chunk, and so needs an index of its own. With
    // the plans Extract, Keep, Extract, the third entry reads each[1]. The index may move only in
    // the Extract case; moving it elsewhere would pair files with the wrong statuses.
    size_t next = 0;
    for (size_t i = 0; i < chunk.size(); ++i) {
      const std::string& name = chunk[i].name;
      const std::string destination = PathIn(directory, name);
      switch (plans[i]) {
        case Plan::Extract:
          if (const Status& status = each[next++]; status.ok()) {
            Report("extracted " + Shown(destination));
          } else {
            note(Fail("extract " + name, status));
          }
          break;
        case Plan::Keep:
          // Keeping a file is what was asked for, so it is reported without being noted as a
          // failure.
          Report("kept " + Shown(destination) + " (a file of that name exists)");
          break;
        case Plan::NamesNoFile:
          note(Fail("extract " + name + ": not an entry name, so it names no file in " + directory + "; skipped",
                    kExitFailed));
          break;
        case Plan::NoFileHere:
          note(Fail("extract " + name +
                        ": Windows cannot hold a file of that name (it names a device, ends in a dot or a space, or "
                        "holds a character Windows refuses); skipped, nothing written",
                    kExitFailed));
          break;
        case Plan::DirectoryInTheWay:
          note(Fail("extract " + name + ": " + destination + " is a directory", kExitAccess));
          break;
        case Plan::SizesDiffer:
          note(Fail("extract " + name + ": the archive's member holds " +
                        std::to_string(memberSizes[i]) + " bytes where the catalog gives " +
                        std::to_string(chunk[i].imageSize) + ": damaged, not extracted (check says more)",
                    kExitFailed));
          break;
      }
    }
  }
  return result;
}

struct CatOptions {
  std::string library;
  std::string name;
};

// Takes one name, not patterns. The whole image is in memory before any of it is written, so an
// entry that cannot be read puts nothing on standard output. Failures are told on standard error
// and do not mix with the image.
ExitCode RunCat(const CatOptions& options) {
  if (!IsEntryName(options.name)) return Fail(options.name, Status::Of(Status::Kind::InvalidName));
  Library lib;
  if (Status status = OpenLibrary(options.library, Mode::Read, lib); !status.ok()) return Fail(options.library, status);
  Entry entry;
  if (Status status = lib.Find(options.name, entry); !status.ok()) return Fail(options.name, status);
  Result<std::vector<std::byte>> read = lib.Read(entry.name);
  if (!read) return Fail("cat " + entry.name, read.status());
  if (Status status = host::WriteStandardOutput(*read); !status.ok()) {
    return Fail("standard output: cannot be written", status);
  }
  return kExitOk;
}

}  // namespace

Command DeclareExtract(CLI::App& program) {
  // Shared with the lambda, because parsing and running both happen after this function has
  // returned.
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* command =
      DeclareCommand(program, "extract", "recreate entries' image files from the archive", options->library);
  command->add_option("NAME", options->names, "entry names or patterns (* ? [...]; default: every entry)");
  command->add_option("-C,--directory", options->directory, "directory to write the files into (made when missing)");
  command->add_flag("-k,--keep-old-files", options->keep, "leave files that exist already as they are");
  DeclareJobs(*command, options->threads);
  return {command, [options] { return RunExtract(*options); }};
}

Command DeclareCat(CLI::App& program) {
  auto options = std::make_shared<CatOptions>();
  CLI::App* command = DeclareCommand(program, "cat", "write an entry's image to standard output", options->library);
  command->add_option("NAME", options->name, "entry name")->required();
  return {command, [options] { return RunCat(*options); }};
}

}  // namespace daruze::tools
