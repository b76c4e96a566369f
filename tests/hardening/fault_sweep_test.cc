// Every call that a scenario makes into the POSIX layer fails in turn, once per run, with each of
// ENOSPC, EIO and EACCES. After each run: the call hit returned 0 with a condition (or carried on
// to a result that is still right), no later call crashed, the caller's catalog and archive are
// each their old bytes or the complete new ones, new contents that did not reach the caller are
// kept under the fallback names, nothing else is left behind, and no descriptor or memory leaked.
//
// The word of the step that failed tells the cause: the condition is the error number's (ENOSPC
// full, EACCES read-only, EIO unknown), and the subject names the file the fault hit, or the
// caller's file that one of the library's own stands for. An archive failure is the exception: its
// word is the archive table's, stored whole, whatever the error number was; so is the close's move
// of a working copy into place, whose word names no file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "archive/archive_status.h"
#include "library/status.h"
#include "library/capi/module.h"
#include "library/capi/word.h"
#include "library_scenario.h"
#include "runtime/testing/fault_platform.h"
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

std::string Hex(StatusWord word) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(word));
  return text;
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

// What a call touched, found out just before it was made.
enum class Hit {
  CallerCatalog, CallerArchive, WorkingCatalog, WorkingArchive, Image,
  CallerFolder,     // the caller's folder, or a name in it (a file made or renamed there)
  TemporaryFolder,  // the temporary directory (a working copy is made there)
  MadeBeside,       // an anonymous file of the commit's that replaces one of the caller's files
  Memory,
};

const char* HitName(Hit hit) {
  static constexpr const char* kNames[] = {"the caller's catalog", "the caller's archive", "the working catalog",
                                           "the working archive", "an image file", "the caller's folder",
                                           "the temporary directory", "a file made beside", "memory"};
  return kNames[static_cast<int>(hit)];
}

// Finds out what call number `nth` touches, counting as FaultPlatform counts.
class Witness final : public runtime::HookedPlatform {
 public:
  Witness(runtime::Platform& real, const LibraryFolder& folder, uint64_t nth)
      : HookedPlatform(real), folder_(folder), nth_(nth) {}
  Hit hit = Hit::Memory;

 private:
  int Before(const runtime::CallSite& site) override {
    if (++count_ == nth_) hit = Classify(site);
    return 0;
  }

  Hit Classify(const runtime::CallSite& site) const {
    if (site.call == Call::Allocate) return Hit::Memory;
    struct stat info;
    bool known = site.path != nullptr ? stat(site.path, &info) == 0 : fstat(static_cast<int>(site.fd), &info) == 0;
    auto is = [&](const std::string& path) {
      struct stat other;
      return known && !path.empty() && stat(path.c_str(), &other) == 0 && other.st_dev == info.st_dev &&
             other.st_ino == info.st_ino;
    };
    const library::SessionState& state = TheModule().session.State();
    if (is(folder_.catalog)) return Hit::CallerCatalog;
    if (is(folder_.archive)) return Hit::CallerArchive;
    if (is(state.workingCatalogPath)) return Hit::WorkingCatalog;
    if (is(state.workingArchivePath)) return Hit::WorkingArchive;
    for (const char* image : {"A.BMP", "B.BMP", "C.BMP", "D.BMP", "E.BMP"}) {
      if (is(folder_.caller + "/" + image)) return Hit::Image;
    }
    std::string folder = site.path != nullptr ? std::string(site.path).substr(0, std::string(site.path).rfind('/')) : "";
    if (is(folder_.caller) || folder == folder_.caller) return Hit::CallerFolder;
    if (is(folder_.temporary) || folder == folder_.temporary) return Hit::TemporaryFolder;
    return Hit::MadeBeside;
  }

  const LibraryFolder& folder_;
  const uint64_t nth_;
  uint64_t count_ = 0;
};

unsigned ConditionOfError(int error) {
  return static_cast<unsigned>(library::ConditionFromError(error));
}

// The words of the archive's failures.
bool IsArchiveWord(StatusWord word) {
  for (const library::EngineStatus& failure :
       {archive::ArchiveOpenFailure(0), archive::ArchiveReadFailure(0), archive::ArchiveWriteFailure(0),
        archive::ImageOpenFailure(0), archive::ImageReadFailure(0), archive::ImageWriteFailure(0),
        archive::OutOfMemory(0)}) {
    if (capi::WordOf(failure) == word) return true;
  }
  return false;
}

// Whether the word's subject names what the fault hit during `step`: the file itself, or the
// caller's file that a file of the library's stands for (the working copies, while they are copied
// from the caller's files and put in their places, and the files made beside them).
bool NamesTheHit(StatusWord word, Hit hit, const Step& step, Call call) {
  using library::StatusSubject;
  const auto subject = static_cast<StatusSubject>(word & 0x0F);
  const std::string name = step.name;
  auto either = [&](StatusSubject a, StatusSubject b) { return subject == a || subject == b; };
  // The catalog's look-ups record into the caller's word as it stands, naming nothing of their own.
  if (name == "DARUZE_ENTRYEXISTS" || name == "DARUZE_ENTRYGETBYID") return subject == StatusSubject::None;
  // The close's move of a working copy into the caller's place reports in words of its own, which
  // name no file; the close's other steps name the file as the rest do.
  if (name == "DARUZE_CLOSE" && subject == StatusSubject::None) return hit != Hit::Memory;
  switch (hit) {
    case Hit::CallerCatalog: return subject == StatusSubject::YourClb;
    case Hit::CallerArchive: return subject == StatusSubject::YourClh;
    case Hit::WorkingCatalog:
      // The open's free-space query of the temporary drive names the caller's archive.
      if (name == "DARUZE_OPEN" && (call == Call::FileSystemStat || call == Call::Stat)) {
        return subject == StatusSubject::YourClh;
      }
      return either(StatusSubject::OurTemporaryClb, StatusSubject::YourClb);
    case Hit::WorkingArchive: return either(StatusSubject::OurTemporaryClh, StatusSubject::YourClh);
    // An entry update looks its image file up with the working catalog named.
    case Hit::Image: return either(StatusSubject::YourImage, StatusSubject::OurTemporaryClb);
    case Hit::CallerFolder:
    case Hit::MadeBeside: return either(StatusSubject::YourClb, StatusSubject::YourClh);
    case Hit::TemporaryFolder: return subject == StatusSubject::OurTemporaryClb;
    case Hit::Memory: return false;
  }
  return false;
}

class FaultSweep : public testing::TestWithParam<ScenarioPlace> {};

TEST_P(FaultSweep, EveryCallFailsInTurn) {
  runtime::Platform& machine = runtime::SystemPlatform();
  const Scenario& scenario = Scenarios()[GetParam().scenario];
  LibraryFolder folder(GetParam().temporaryElsewhere);
  if (!folder.Usable()) GTEST_SKIP() << "no second file system here";
  scenario.prepare(folder);
  const FilePair old = ReadPair(folder);

  // The run without faults: the calls the scenario makes, and the new files.
  TracingPlatform tracer(machine);
  FaultPlatform quiet(tracer);
  ResetModule(&quiet, GetParam().appending);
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
      Witness witness(faulty, folder, nth);
      ResetModule(&witness, GetParam().appending);
      Outcome outcome = RunScenario(scenario, folder, &faulty);
      ResetModule(nullptr);
      // An appending session's journal is the next session's to act on.
      if (GetParam().appending) RecoverLibrary(folder);

      SCOPED_TRACE("call " + std::to_string(nth) + " of " + std::to_string(total) + ", " +
                   tracer.Describe(nth) + ", fails with " + strerror(error));
      ASSERT_TRUE(faulty.Fired());
      for (size_t i = 0; i < outcome.steps.size(); ++i) {
        const StepOutcome& step = outcome.steps[i];
        if (!step.faultFired || step.result != 0) continue;
        SCOPED_TRACE(std::string(scenario.steps[i].name) + " failed with the word " + Hex(step.word) +
                     ", the fault hit " + HitName(witness.hit));
        EXPECT_NE(ConditionOf(step.word), 0u) << "no condition";
        if (IsArchiveWord(step.word)) continue;
        EXPECT_EQ(ConditionOf(step.word), ConditionOfError(error)) << "the cause is lost";
        EXPECT_TRUE(NamesTheHit(step.word, witness.hit, scenario.steps[i], tracer.Trace()[nth - 1].call))
            << "the subject does not name what the fault hit";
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
