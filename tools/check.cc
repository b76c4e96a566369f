#include "check.h"

#include <cstdio>
#include <daruze/daruze.hpp>

#include "commands.h"
#include "progress.h"

namespace daruze::tools {
ExitCode RunCheck(const std::string& library) {
  // The sizes for the progress bar, where the catalog can be read.
  uint64_t total = 0;
  size_t live = 0;
  {
    Library lib;
    std::vector<Entry> entries;
    if (OpenForReading(library, lib).ok() && lib.Entries(entries).ok()) {
      for (const Entry& entry : entries) {
        if (!entry.deleted) total += entry.imageSize, ++live;
      }
    }
  }
  VerifyReport report;
  Status status;
  {
    Progress progress("checking", live, total);
    status = Library::Verify(library, report, 0, [&](std::string_view name, uint64_t bytes) {
      progress.Begin(std::string(name), bytes);
      progress.End();
    });
  }
  if (!status.ok()) return Fail(library, status);
  for (const VerifyReport::Fault& fault : report.faults) {
    std::printf("%s: %s\n", fault.where.c_str(), fault.what.c_str());
  }
  if (report.sound()) {
    std::printf("%s: sound: %zu %s, %zu %s\n", library.c_str(), report.entries,
                report.entries == 1 ? "entry" : "entries", report.members, report.members == 1 ? "member" : "members");
    return kExitOk;
  }
  std::printf("%s: %zu %s\n", library.c_str(), report.faults.size(), report.faults.size() == 1 ? "fault" : "faults");
  return kExitFaults;
}

}  // namespace daruze::tools
