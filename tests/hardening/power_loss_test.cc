// Power lost at any moment of a scenario, the commit's included: of the caller's catalog and
// archive only what was flushed to the disk survives (PowerLossPlatform). At every call, every pair
// a power loss could leave is each file's old bytes or its complete new ones, never a new archive
// beside an old catalog; and once the close has said the library is committed, only the new pair.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "library/appending.h"
#include "library/capi/module.h"
#include "library_scenario.h"
#include "power_loss_platform.h"
#include "tracing_platform.h"

namespace daruze::hardening {
namespace {

using Kept = PowerLossPlatform::Kept;

const char* Name(Kept kept) { return kept == Kept::Old ? "old" : kept == Kept::New ? "new" : "neither"; }

struct PowerLossPlace {
  ScenarioPlace place;
  bool archiveElsewhere;  // the caller's archive is a link to a file in another folder
};

std::vector<PowerLossPlace> PowerLossPlaces() {
  std::vector<PowerLossPlace> places;
  for (const ScenarioPlace& place : ScenarioPlaces()) places.push_back({place, false});
  places.push_back({ScenarioPlaces().back(), true});
  return places;
}

std::string PowerLossPlaceName(const PowerLossPlace& place) {
  return ScenarioPlaceName(place.place) + (place.archiveElsewhere ? "ArchiveInAnotherFolder" : "");
}
void PrintTo(const PowerLossPlace& place, std::ostream* out) { *out << PowerLossPlaceName(place); }

class PowerLoss : public testing::TestWithParam<PowerLossPlace> {};

// The bytes of an archive that a walk of its headers reads: up to its end byte, or all.
size_t ArchiveAsRead(const Bytes& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes[at] == 0) return at + 1;
    if (at + 11 > bytes.size()) return bytes.size();
    const size_t packed = bytes[at + 7] | bytes[at + 8] << 8 | bytes[at + 9] << 16 | size_t{bytes[at + 10]} << 24;
    at += size_t{bytes[at]} + 2 + packed;
  }
  return bytes.size();
}

TEST_P(PowerLoss, AtEveryCallWhatSurvivesIsTheOldPairOrTheNew) {
  runtime::Platform& machine = runtime::SystemPlatform();
  const Scenario& scenario = Scenarios()[GetParam().place.scenario];
  LibraryFolder folder(GetParam().place.temporaryElsewhere);
  if (!folder.Usable()) GTEST_SKIP() << "no second file system here";
  scenario.prepare(folder);
  std::string archive = folder.archive;
  if (GetParam().archiveElsewhere) {
    archive = folder.caller + "-archive/LIB.CLH";
    ASSERT_EQ(mkdir((folder.caller + "-archive").c_str(), 0755), 0);
    ASSERT_EQ(rename(folder.archive.c_str(), archive.c_str()), 0);
    ASSERT_EQ(symlink(archive.c_str(), folder.archive.c_str()), 0);
  }
  const FilePair old = ReadPair(folder);
  const bool appending = GetParam().place.appending;
  ResetModule(&machine, appending);
  ASSERT_FALSE(RunScenario(scenario, folder, nullptr).firstFailure);
  const FilePair fresh = ReadPair(folder);
  // Its changes only add members: they go behind the old archive, which stays in place.
  const bool appendsOnly = appending && old.archive && fresh.archive && old.archive->size() <= fresh.archive->size() &&
                           std::equal(old.archive->begin(), old.archive->end() - 1, fresh.archive->begin());
  WriteFileBytes(folder.catalog, *old.catalog);
  WriteFileBytes(archive, *old.archive);
  sync();

  PowerLossPlatform power(machine, folder.catalog, archive, old, fresh);
  // An appending session writes behind the archive's end byte, which no reader reads.
  if (appending) {
    power.ViewArchive(ArchiveAsRead);
    // Its journal is the next writing open's to act on: the pair is judged as that leaves it.
    power.WatchJournal(library::JournalPath(archive), [](const Bytes& bytes) -> std::optional<PowerLossPlatform::Cut> {
      library::AppendJournal journal;
      if (library::ParseJournal(bytes.data(), bytes.size(), journal) != library::JournalFile::Whole ||
          !journal.catalogInPlace) {
        return std::nullopt;
      }
      return PowerLossPlatform::Cut{journal.catalogLength, journal.archiveLength};
    });
  }
  TracingPlatform tracer(power);
  bool committed = false;
  power.OnEveryCall([&] {
    if (HasFailure()) return;  // one report is enough to go on
    SCOPED_TRACE("power lost before call " + std::to_string(tracer.Trace().size()) + ", " +
                 tracer.Describe(tracer.Trace().size()) + (committed ? ", after the close" : ""));
    for (const PowerLossPlatform::Survivor& survivor : power.Survivors()) {
      SCOPED_TRACE(std::string("catalog ") + Name(survivor.catalog) + ", archive " + Name(survivor.archive));
      EXPECT_NE(survivor.catalog, Kept::Neither);
      EXPECT_NE(survivor.archive, Kept::Neither);
      if (old.catalog != fresh.catalog && old.archive != fresh.archive) {
        EXPECT_FALSE(survivor.catalog == Kept::Old && survivor.archive == Kept::New);
        // Once recovery has run a session that only appends leaves the pair whole, old or new:
        // never records whose members the archive does not hold.
        if (appendsOnly) {
          EXPECT_EQ(survivor.catalog, survivor.archive);
        }
      }
      if (committed) {
        EXPECT_TRUE(survivor.catalog == Kept::New && survivor.archive == Kept::New);
      }
    }
  });
  ResetModule(&tracer, appending);
  Outcome outcome = RunScenario(scenario, folder, nullptr);
  ASSERT_TRUE(outcome.closeSucceeded);
  committed = true;
  runtime::FileInfo info;
  tracer.Stat(folder.catalog.c_str(), info);  // a moment after the close
  ResetModule(nullptr);
  EXPECT_EQ(ReadPair(folder), fresh);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PowerLoss, testing::ValuesIn(PowerLossPlaces()),
                         [](const auto& test) { return PowerLossPlaceName(test.param); });

}  // namespace
}  // namespace daruze::hardening
