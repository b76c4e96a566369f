// What an open and a close leave behind through the exported functions: an open that fails before
// it could use the library it names keeps the library open before, a close that succeeds leaves
// the caller's word as it was, and the words of a failed open and of a failed commit are the ones
// the module has always given.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "dar_uze.h"
#include "library/capi/module.h"
#include "library_scenario.h"
#include "runtime/testing/fault_platform.h"
#include "runtime/platform.h"

namespace daruze::hardening {
namespace {

// No working copy and no fallback copy is left in the temporary directory.
void ExpectNothingLeft(const LibraryFolder& folder) {
  EXPECT_EQ(ListNames(folder.temporary), std::vector<std::string>{});
}

bool HasEntry(const LibraryFolder& folder, const char* name) {
  StatusWord word = 0;
  uint16_t count = 0;
  int handle = DARUZE_OPEN(folder.catalog.c_str(), 1, &count, &word);
  if (handle <= 0) return false;
  uint16_t index = 0;
  bool found = DARUZE_ENTRYEXISTS(handle, name, &index, &word) == 1;
  DARUZE_CLOSEABORT(handle, &word);
  return found;
}

class OpenCloseWords : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Usable());
    WriteSmallLibrary(folder_);
    WriteFileBytes(folder_.caller + "/D.BMP", Bytes(700, 'd'));
    ResetModule(nullptr);
  }
  void TearDown() override { ResetModule(nullptr); }

  // Opens the library for update and adds D.BMP: the change lives only in the working copies.
  int OpenAndAdd() {
    StatusWord word = 0;
    uint16_t count = 0;
    int handle = DARUZE_OPEN(folder_.catalog.c_str(), 2, &count, &word);
    EXPECT_GT(handle, 0);
    static const uint8_t block[] = {0x02, 0x00, 'x'};
    EntryData data{sizeof block, block, 0, nullptr, 0};
    EXPECT_EQ(DARUZE_ENTRYUPDATE(handle, &data, folder_.caller.c_str(), "D.BMP", &word), 1) << std::hex << word;
    return handle;
  }

  LibraryFolder folder_{false};
};

// An open whose existence test fails, or a create or open refused for its path before any file is
// touched, neither gives up the library that is open: its handle still works, and the close
// commits its working copies.
TEST_F(OpenCloseWords, AFailedProbeKeepsTheOpenLibrary) {
  const std::string tooLong = folder_.caller + "/" + std::string(5000, 'L') + ".CLB";
  // A catalog path that would be its own archive.
  const std::string ownArchive = folder_.caller + "/SELF.CLH";
  struct Probe {
    const char* what;
    bool create;
    std::string path;
    StatusWord word;  // the probe's word, from 0
  } probes[] = {
      {"open of a missing catalog", false, folder_.caller + "/NONE.CLB", 0x4328},
      {"open of a path too long", false, tooLong, 0},
      {"create of a path too long", true, tooLong, 0},
      {"open of a catalog that is its own archive", false, ownArchive, 0xE129},
      {"create of a catalog that is its own archive", true, ownArchive, 0xE229},
  };
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.what);
    const FilePair old = ReadPair(folder_);
    WriteFileBytes(ownArchive, {});
    int handle = OpenAndAdd();
    ASSERT_GT(handle, 0);
    StatusWord word = 0;
    uint16_t count = 7;
    int other = probe.create ? DARUZE_CREATE(probe.path.c_str(), &word)
                             : DARUZE_OPEN(probe.path.c_str(), 2, &count, &word);
    EXPECT_EQ(other, 0);
    if (probe.word != 0) {
      EXPECT_EQ(word, probe.word) << std::hex << word;
    }
    EXPECT_NE(ConditionOf(word), 0u);

    // The open library goes on as if nothing had happened.
    word = 0;
    uint16_t index = 0;
    EXPECT_EQ(DARUZE_ENTRYEXISTS(handle, "D.BMP", &index, &word), 1) << std::hex << word;
    EXPECT_EQ(DARUZE_CLOSE(handle, &word), 1) << std::hex << word;
    EXPECT_EQ(word, 0) << std::hex << word;
    ExpectNothingLeft(folder_);
    EXPECT_TRUE(HasEntry(folder_, "D.BMP"));
    RestorePair(folder_, old);
  }
}

// A close that commits without compacting records nothing: the word that was 0 stays 0, whether
// the working copies are renamed into place or copied across file systems.
TEST(OpenCloseWordsCommit, ASuccessfulCloseLeavesTheWordAsItWas) {
  for (bool elsewhere : {false, true}) {
    SCOPED_TRACE(elsewhere ? "working copies on another file system" : "working copies beside");
    LibraryFolder folder(elsewhere);
    if (!folder.Usable()) continue;
    WriteSmallLibrary(folder);
    WriteFileBytes(folder.caller + "/D.BMP", Bytes(700, 'd'));
    ResetModule(nullptr);
    for (bool change : {false, true}) {
      StatusWord word = 0;
      uint16_t count = 0;
      int handle = DARUZE_OPEN(folder.catalog.c_str(), 2, &count, &word);
      ASSERT_GT(handle, 0);
      if (change) {
        EntryData data{0, nullptr, 0, nullptr, 0};
        ASSERT_EQ(DARUZE_ENTRYUPDATE(handle, &data, folder.caller.c_str(), "D.BMP", &word), 1);
      }
      word = 0;  // the open and the update name the working catalog
      EXPECT_EQ(DARUZE_CLOSE(handle, &word), 1);
      EXPECT_EQ(word, 0) << std::hex << word;
    }
    // A direct-mode close, and one whose compaction names the working catalog as it always has.
    StatusWord word = 0;
    uint16_t count = 0;
    int handle = DARUZE_OPEN(folder.catalog.c_str(), 1, &count, &word);
    ASSERT_GT(handle, 0);
    word = 0;
    EXPECT_EQ(DARUZE_CLOSE(handle, &word), 1);
    EXPECT_EQ(word, 0) << std::hex << word;
    handle = DARUZE_OPEN(folder.catalog.c_str(), 2, &count, &word);
    ASSERT_EQ(DARUZE_ENTRYREMOVE(handle, "D.BMP", &word), 1);
    word = 0;
    EXPECT_EQ(DARUZE_CLOSE(handle, &word), 1);
    EXPECT_EQ(word, 0x0004) << std::hex << word;
    ResetModule(nullptr);
  }
}

// The word of an open that runs out of descriptors: in direct mode the first file opened is the
// catalog itself, the open catalog; in update mode it is the caller's catalog, to be copied.
TEST_F(OpenCloseWords, AnOpenWithoutDescriptorsNamesTheFileItOpens) {
  for (auto [mode, expected] : {std::pair<int16_t, StatusWord>{1, 0x5124}, {2, 0x5128}}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    runtime::Platform& machine = runtime::SystemPlatform();
    runtime::FaultPlatform faults(machine);
    faults.FailAlways(runtime::Call::Open, EMFILE);
    ResetModule(&faults);
    StatusWord word = 0;
    uint16_t count = 0;
    EXPECT_EQ(DARUZE_OPEN(folder_.catalog.c_str(), mode, &count, &word), 0);
    EXPECT_EQ(word, expected) << std::hex << word;
    ResetModule(nullptr);
    ExpectNothingLeft(folder_);
  }
}

// Across file systems, a commit whose space test passes but whose copies cannot be written keeps
// both working copies under their fallback names and gives the word of the failed copy, which
// names no file.
TEST(OpenCloseWordsCommit, ACopyThatCannotBeWrittenGivesTheWordOfTheCopy) {
  LibraryFolder folder(true);
  if (!folder.Usable()) GTEST_SKIP() << "no second file system here";
  WriteSmallLibrary(folder);
  WriteFileBytes(folder.caller + "/D.BMP", Bytes(700, 'd'));
  const FilePair old = ReadPair(folder);
  runtime::Platform& machine = runtime::SystemPlatform();
  runtime::FaultPlatform faults(machine);
  ResetModule(&faults);
  StatusWord word = 0;
  uint16_t count = 0;
  int handle = DARUZE_OPEN(folder.catalog.c_str(), 2, &count, &word);
  ASSERT_GT(handle, 0);
  EntryData data{0, nullptr, 0, nullptr, 0};
  ASSERT_EQ(DARUZE_ENTRYUPDATE(handle, &data, folder.caller.c_str(), "D.BMP", &word), 1);
  faults.FailAlways(runtime::Call::Write, ENOSPC);
  EXPECT_EQ(DARUZE_CLOSE(handle, &word), 0);
  EXPECT_EQ(word, 0x1420) << std::hex << word;
  faults.Clear();
  ResetModule(nullptr);
  EXPECT_EQ(ReadPair(folder), old);
  EXPECT_EQ(ListNames(folder.temporary), (std::vector<std::string>{"LIB~LB", "LIB~LH"}));
}

}  // namespace
}  // namespace daruze::hardening
