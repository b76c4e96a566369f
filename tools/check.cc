// check: the whole library verified, its members expanded in memory.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "names.h"
#include "progress.h"

namespace daruze::tools {
namespace {

struct CheckOptions {
  std::string library;
  unsigned threads = 0;
};

ExitCode RunCheck(const CheckOptions& options) {
  const std::string& library = options.library;
  // The sizes for the progress bar, where the catalog can be read.
  uint64_t total = 0;
  size_t live = 0;
  {
    Library lib;
    std::vector<Entry> entries;
    if (OpenLibrary(library, Mode::Read, lib).ok() && lib.Entries(entries).ok()) {
      for (const Entry& entry : entries) {
        if (!entry.deleted) total += entry.imageSize, ++live;
      }
    }
  }
  VerifyReport report;
  Status status;
  {
    Progress progress("checking", live, total);
    status = WhileInUse([&] {
      return Library::Verify(library, report, options.threads,
                             [&](std::string_view name, uint64_t bytes) { progress.Done(std::string(name), bytes); });
    });
  }
  if (!status.ok()) return Fail(library, status);
  for (const VerifyReport::Fault& fault : report.faults) {
    std::printf("%s: %s\n", Shown(fault.where).c_str(), Shown(fault.what).c_str());
  }
  if (report.sound()) {
    std::printf("%s: sound: %zu %s, %zu %s\n", Shown(library).c_str(), report.entries,
                report.entries == 1 ? "entry" : "entries", report.members, report.members == 1 ? "member" : "members");
    return kExitOk;
  }
  std::printf("%s: %zu %s\n", Shown(library).c_str(), report.faults.size(),
              report.faults.size() == 1 ? "fault" : "faults");
  return kExitFaults;
}

}  // namespace

Command DeclareCheck(CLI::App& program) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* command = DeclareCommand(
      program, "check", "verify the catalog, the archive headers and every member; exit 1 on faults", options->library);
  DeclareJobs(*command, options->threads);
  return {command, [options] { return RunCheck(*options); }};
}

}  // namespace daruze::tools
