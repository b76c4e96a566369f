// A scenario runs in a child process that is killed with SIGKILL just before one of its calls into
// the POSIX layer, for every call it makes, the commit's included. After each kill the caller's
// catalog and archive are each their old bytes or the complete new ones, and the catalog is
// replaced first, so a new archive never stands beside an old catalog. Nothing of the library's is
// left in the temporary directory (the working copies have no names), and beside the caller's files
// only the names the commit had given and not yet taken away when the process died: a file is
// given a name there just before the rename that takes it, and the old catalog keeps a second name
// from just before the catalog's rename to just after the archive's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "library/capi/module.h"
#include "library_scenario.h"
#include "runtime/testing/anonymous_files.h"
#include "runtime/testing/fault_platform.h"
#include "tracing_platform.h"

namespace daruze::hardening {
namespace {

// The names in `folder` that the calls before call number `nth` of `trace` gave and did not take
// away again.
std::set<std::string> NamesGivenBefore(const std::vector<TracingPlatform::Entry>& trace, uint64_t nth,
                                       const std::string& folder) {
  auto inFolder = [&](const std::string& path) { return path.compare(0, path.rfind('/'), folder) == 0; };
  std::set<std::string> names;
  for (uint64_t i = 0; i + 1 < nth && i < trace.size(); ++i) {
    const TracingPlatform::Entry& entry = trace[i];
    if (entry.call == runtime::Call::Link && inFolder(entry.target)) names.insert(entry.target);
    if (entry.call == runtime::Call::Rename || entry.call == runtime::Call::Unlink) names.erase(entry.subject);
  }
  return names;
}

class CrashTest : public testing::TestWithParam<ScenarioPlace> {};

TEST_P(CrashTest, KilledBeforeEachCallTheFilesAreOldOrNew) {
  runtime::Platform& machine = runtime::SystemPlatform();
  const Scenario& scenario = Scenarios()[GetParam().scenario];
  LibraryFolder folder(GetParam().temporaryElsewhere);
  if (!folder.Usable()) GTEST_SKIP() << "no second file system here";
  scenario.prepare(folder);
  const bool anonymous = runtime::AnonymousFilesHere(folder.temporary.c_str());
  const FilePair old = ReadPair(folder);
  TracingPlatform tracer(machine);
  ResetModule(&tracer, GetParam().appending);
  Outcome clean = RunScenario(scenario, folder, nullptr);
  ResetModule(nullptr);
  ASSERT_FALSE(clean.firstFailure) << "the scenario fails without a crash";
  const FilePair fresh = ReadPair(folder);
  const uint64_t total = tracer.Trace().size();

  // One past the last call: the child finishes, and the files must be the new ones.
  for (uint64_t nth = 1; nth <= total + 1; ++nth) {
    SCOPED_TRACE("killed before call " + std::to_string(nth) + " of " + std::to_string(total) + ", " +
                 tracer.Describe(nth));
    RestorePair(folder, old);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TracingPlatform killer(machine);
      killer.KillAt(nth);
      ResetModule(&killer, GetParam().appending);
      RunScenario(scenario, folder, nullptr);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (nth <= total) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    // An appending session's journal is the next session's to act on.
    if (GetParam().appending) RecoverLibrary(folder);
    FilePair now = ReadPair(folder);
    bool catalogNew = now.catalog == fresh.catalog;
    bool archiveNew = now.archive == fresh.archive;
    EXPECT_TRUE(catalogNew || now.catalog == old.catalog) << "the catalog is torn";
    EXPECT_TRUE(archiveNew || now.archive == old.archive) << "the archive is torn";
    if (old.catalog != fresh.catalog && old.archive != fresh.archive) {
      EXPECT_FALSE(archiveNew && !catalogNew) << "new archive, old catalog";
    }
    if (nth > total) {
      EXPECT_EQ(now, fresh);
    }
    // Where files can have no name, the working copies and the files prepared beside the caller's
    // have none until the commit names them; elsewhere a killed process leaves them under their
    // "TOV" names.
    if (!anonymous) continue;
    EXPECT_EQ(ListNames(folder.temporary), std::vector<std::string>{}) << "left in the temporary directory";
    size_t named = NamesGivenBefore(tracer.Trace(), nth, folder.caller).size();
    size_t left = 0;
    for (const std::string& name : ListNames(folder.caller)) {
      if (name == "LIB.CLB" || name == "LIB.CLH" || name.find(".BMP") != std::string::npos) continue;
      ++left;
      std::optional<Bytes> bytes = ReadFileBytes(folder.caller + "/" + name);
      EXPECT_TRUE(bytes == old.catalog || bytes == fresh.catalog || bytes == fresh.archive)
          << name << " beside the caller's files is no whole file of the library";
    }
    EXPECT_EQ(left, named) << "files beside the caller's";
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CrashTest, testing::ValuesIn(ScenarioPlaces()),
                         [](const auto& test) { return ScenarioPlaceName(test.param); });

}  // namespace
}  // namespace daruze::hardening
