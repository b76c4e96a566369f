// Every call that a scenario makes into the POSIX layer fails in turn, once per run, with each of
// ENOSPC, EIO and EACCES. After each run: the call hit returned 0 with a condition (or carried on
// to a result that is still right), no later call crashed, the caller's catalog and archive are
// each their old bytes or the complete new ones, new contents that did not reach the caller are
// kept under the fallback names, nothing else is left behind, and no descriptor or memory leaked.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "library/module.h"
#include "library_scenario.h"
#include "runtime/fault_platform.h"
#include "tracing_platform.h"

namespace daruze::hardening {
namespace {

using runtime::Call;
using runtime::FaultPlatform;

constexpr int kErrors[] = {ENOSPC, EIO, EACCES};

bool EndsWith(const std::string& text, const char* tail) {
  size_t n = strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

const char* StateOf(const std::optional<Bytes>& file, const std::optional<Bytes>& old,
                    const std::optional<Bytes>& fresh) {
  if (file == fresh) return "new";
  if (file == old) return "old";
  return "torn";
}

// The files left in the caller's and the temporary directory after a run, judged.
void CheckLeftovers(const LibraryFolder& folder, const FilePair& fresh, const Outcome& outcome,
                    const TracingPlatform::Entry& hit) {
  bool closeFailed = outcome.firstFailure && *outcome.firstFailure + 1 == outcome.steps.size();
  // A file whose deletion was the call that failed may stay where it is (its name, made afresh in
  // each run, is known only by its directory).
  int deletionsFailed = hit.call == Call::Unlink ? 1 : 0;
  auto deletionFailed = [&](const std::string& path) {
    return path.compare(0, path.rfind('/'), hit.subject, 0, hit.subject.rfind('/')) == 0 &&
           deletionsFailed-- > 0;
  };
  for (const std::string& name : ListNames(folder.temporary)) {
    std::string path = folder.temporary + "/" + name;
    if (EndsWith(name, "~LB") || EndsWith(name, "~LH")) {
      EXPECT_TRUE(closeFailed) << "fallback " << name << " after a close that did not fail";
      EXPECT_EQ(ReadFileBytes(path), EndsWith(name, "~LB") ? fresh.catalog : fresh.archive)
          << "fallback " << name << " does not hold the complete new contents";
    } else {
      EXPECT_TRUE(deletionFailed(path)) << "left behind in the temporary directory: " << name;
    }
  }
  for (const std::string& name : ListNames(folder.caller)) {
    if (name == "LIB.CLB" || name == "LIB.CLH" || EndsWith(name, ".BMP")) continue;
    EXPECT_TRUE(deletionFailed(folder.caller + "/" + name)) << "left behind beside the caller's files: " << name;
  }
}

class FaultSweep : public testing::TestWithParam<ScenarioPlace> {};

TEST_P(FaultSweep, EveryCallFailsInTurn) {
  runtime::PosixPlatform machine;
  const Scenario& scenario = Scenarios()[GetParam().scenario];
  LibraryFolder folder(GetParam().temporaryElsewhere);
  if (!folder.Usable()) GTEST_SKIP() << "no second file system here";
  scenario.prepare(folder);
  const FilePair old = ReadPair(folder);

  // The run without faults: the calls the scenario makes, and the new files.
  TracingPlatform tracer(machine);
  FaultPlatform quiet(tracer);
  ResetModule(&quiet);
  Outcome clean = RunScenario(scenario, folder, nullptr);
  ResetModule(nullptr);
  ASSERT_FALSE(clean.firstFailure) << "the scenario fails without faults at step "
                                   << scenario.steps[*clean.firstFailure].name;
  const FilePair fresh = ReadPair(folder);
  const uint64_t total = quiet.TotalCount();
  ASSERT_EQ(total, tracer.Trace().size());

  for (uint64_t nth = 1; nth <= total; ++nth) {
    for (int error : kErrors) {
      RestorePair(folder, old);
      const int descriptors = OpenDescriptorCount();
      FaultPlatform faulty(machine);
      faulty.FailNthOfAny(nth, error);
      ResetModule(&faulty);
      Outcome outcome = RunScenario(scenario, folder, &faulty);
      ResetModule(nullptr);

      SCOPED_TRACE("call " + std::to_string(nth) + " of " + std::to_string(total) + ", " +
                   tracer.Describe(nth) + ", fails with " + strerror(error));
      ASSERT_TRUE(faulty.Fired());
      for (size_t i = 0; i < outcome.steps.size(); ++i) {
        const StepOutcome& step = outcome.steps[i];
        if (step.faultFired && step.result == 0) {
          EXPECT_NE(ConditionOf(step.word), 0u) << scenario.steps[i].name << " failed without a condition";
        }
      }
      FilePair now = ReadPair(folder);
      if (outcome.firstFailure && *outcome.firstFailure + 1 < outcome.steps.size()) {
        EXPECT_EQ(now, old) << "a step failed, the library was given up, yet the caller's files changed";
      } else if (outcome.closeSucceeded) {
        EXPECT_EQ(now, fresh) << "every step succeeded, yet the caller's files are not the new ones";
      } else {
        const char* catalog = StateOf(now.catalog, old.catalog, fresh.catalog);
        const char* archive = StateOf(now.archive, old.archive, fresh.archive);
        EXPECT_STRNE(catalog, "torn");
        EXPECT_STRNE(archive, "torn");
        // When only one file was replaced, the other's new contents are kept, not lost.
        if (strcmp(catalog, "new") == 0 && strcmp(archive, "old") == 0 && old.archive != fresh.archive) {
          EXPECT_TRUE(ReadFileBytes(folder.temporary + "/LIB~LH")) << "the new archive is lost";
        }
        if (strcmp(catalog, "old") == 0 && strcmp(archive, "new") == 0 && old.catalog != fresh.catalog) {
          EXPECT_TRUE(ReadFileBytes(folder.temporary + "/LIB~LB")) << "the new catalog is lost";
        }
      }
      CheckLeftovers(folder, fresh, outcome, tracer.Trace()[nth - 1]);
      EXPECT_EQ(OpenDescriptorCount(), descriptors) << "descriptors leaked";
      EXPECT_EQ(faulty.OutstandingBlocks(), 0) << "memory blocks leaked";
      if (HasFailure()) return;  // one run's report is enough to go on
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, testing::ValuesIn(ScenarioPlaces()),
                         [](const auto& test) { return ScenarioPlaceName(test.param); });

}  // namespace
}  // namespace daruze::hardening
