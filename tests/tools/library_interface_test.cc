// The C++ interface in a host's own process: ownership of the open library, the walk, blocks read
// without moving the catalog's cursor, and the failures this layer names itself.
#include <daruze/daruze.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

namespace daruze {
namespace {

using testing::ReadText;

// Calls the C++ interface directly and compares what each call returns with what is then on disk.
// The fixture points temporary files into the scratch directory, so a test can look for leftovers
// once a change has been committed or dropped. Tests that need content call MakeLibrary first,
// which commits two entries and closes, and then open the same catalog again in the mode they
// examine. Refusals are told apart by the kind of the Status, and by its condition where the cause
// lies in the file system.
class LibraryInterfaceTest : public testing::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    testing::UseTemporaryFolder(dir() / "tmp");
    catalog_ = Path("lib.clb").string();
  }
  void TearDown() override {
    // The setting outlives a single test in this process, so it is cleared before the base class
    // tears down.
    testing::UseTemporaryFolder({});
    ProgramTest::TearDown();
  }

  // A committed library of rings.bmp (block 1 of kind 2, block 2 "note") and stripes.bmp.
  void MakeLibrary() {
    // A failed ASSERT leaves this helper but not the test that called it, which then goes on
    // without a complete library.
    Library lib;
    ASSERT_TRUE(lib.Create(catalog_).ok());
    // Five bytes: 2, 0 for the kind, then the three of "cap". WalksEntriesAndReadsBlocks expects
    // this length and these bytes back.
    const uint8_t block1[] = {2, 0, 'c', 'a', 'p'};
    const uint8_t block2[] = {'n', 'o', 't', 'e'};
    ASSERT_TRUE(lib.AddFile("rings.bmp", std::string(DARUZE_SAMPLES) + "/rings.bmp", {block1, block2}).ok());
    // The entry can be found before Close commits it.
    Entry entry;
    ASSERT_TRUE(lib.Find("rings.bmp", entry).ok());
    EXPECT_EQ(entry.imageSize, 4662u);
    ASSERT_TRUE(lib.AddFile("stripes.bmp", std::string(DARUZE_SAMPLES) + "/stripes.bmp", {}).ok());
    ASSERT_TRUE(lib.Close().ok());
    EXPECT_FALSE(lib.is_open());
  }

  std::string catalog_;
};

TEST_F(LibraryInterfaceTest, ALibraryLeftWithoutCommitIsAborted) {
  {
    Library lib;
    ASSERT_TRUE(lib.Create(catalog_).ok());
    ASSERT_TRUE(lib.AddFile("rings.bmp", std::string(DARUZE_SAMPLES) + "/rings.bmp", {}).ok());
    // The move hands over the open library, so at the end of the scope it is the destructor of
    // moved that drops the changes, and lib has nothing left to abort.
    Library moved = std::move(lib);
    EXPECT_FALSE(lib.is_open());
    EXPECT_TRUE(moved.is_open());
  }
  EXPECT_FALSE(std::filesystem::exists(catalog_));
  EXPECT_TRUE(TemporaryLeftovers().empty());

  MakeLibrary();
  // The comparison below is byte for byte: an abandoned Remove must leave the committed catalog
  // exactly as it was.
  std::string before = ReadText(catalog_);
  {
    Library lib;
    ASSERT_TRUE(lib.Open(catalog_, Mode::Update).ok());
    ASSERT_TRUE(lib.Remove("rings.bmp").ok());
  }
  EXPECT_TRUE(ReadText(catalog_) == before);
  EXPECT_TRUE(TemporaryLeftovers().empty());
}

TEST_F(LibraryInterfaceTest, WalksEntriesAndReadsBlocks) {
  MakeLibrary();
  Library lib;
  ASSERT_TRUE(lib.Open(catalog_, Mode::Direct).ok());
  std::vector<Entry> entries;
  ASSERT_TRUE(lib.Entries(entries).ok());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "rings.bmp");
  EXPECT_EQ(entries[0].block1Length, 5);
  EXPECT_EQ(entries[0].block2Length, 4);
  EXPECT_EQ(entries[1].name, "stripes.bmp");
  EXPECT_FALSE(entries[1].deleted);

  Entry first;
  // The entry was stored as "rings.bmp", so this also shows that names compare without regard to
  // case.
  ASSERT_TRUE(lib.Find("RINGS.BMP", first).ok());
  std::vector<uint8_t> block;
  ASSERT_TRUE(lib.ReadBlock(first, 1, block).ok());
  EXPECT_EQ(block, (std::vector<uint8_t>{2, 0, 'c', 'a', 'p'}));
  ASSERT_TRUE(lib.ReadBlock(first, 2, block).ok());
  EXPECT_EQ(block, (std::vector<uint8_t>{'n', 'o', 't', 'e'}));
  // Only blocks 1 and 2 are there.
  EXPECT_EQ(lib.ReadBlock(first, 0, block).kind(), Status::Kind::InvalidArgument);
  EXPECT_EQ(lib.ReadBlock(first, 3, block).kind(), Status::Kind::InvalidArgument);
  // The last good read left the four bytes of "note" here, so an empty vector shows that a refused
  // read clears its output.
  EXPECT_TRUE(block.empty());
}

TEST_F(LibraryInterfaceTest, NamesTheFailuresItFindsItself) {
  MakeLibrary();
  Library lib;
  EXPECT_EQ(lib.Remove("rings.bmp").kind(), Status::Kind::NotOpen);
  ASSERT_TRUE(lib.Open(catalog_, Mode::Update).ok());
  EXPECT_EQ(lib.Remove("absent.bmp").kind(), Status::Kind::NoSuchEntry);
  Entry entry;
  EXPECT_EQ(lib.Find("absent.bmp", entry).kind(), Status::Kind::NoSuchEntry);
  EXPECT_EQ(lib.AddFile("../rings.bmp", std::string(DARUZE_SAMPLES) + "/../rings.bmp", {}).kind(), Status::Kind::InvalidName);
  // The first has kind 1 but just two bytes after it, the second a kind that is not accepted.
  const uint8_t shortKind1[] = {1, 0, 0, 0};
  const uint8_t unknownKind[] = {7, 0};
  EXPECT_EQ(lib.AddFile("rings.bmp", std::string(DARUZE_SAMPLES) + "/rings.bmp", {shortKind1, {}}).kind(), Status::Kind::InvalidBlock);
  EXPECT_EQ(lib.AddFile("rings.bmp", std::string(DARUZE_SAMPLES) + "/rings.bmp", {unknownKind, {}}).kind(), Status::Kind::InvalidBlock);
  Status missing = lib.AddFile("absent.bmp", (dir() / "absent.bmp").string());
  EXPECT_EQ(missing.kind(), Status::Kind::Failed);
  EXPECT_EQ(missing.condition(), Condition::NotFound);
  // The library is still open after all these refusals, so one of them closing it would show here.
  EXPECT_TRUE(lib.Abort().ok());
}

TEST_F(LibraryInterfaceTest, ExtractTellsWhetherTheMemberWasThere) {
  MakeLibrary();
  Library lib;
  ASSERT_TRUE(lib.Open(catalog_, Mode::Read).ok());
  for (int round = 0; round < 2; ++round) {  // the second time over the file the first one wrote
    ASSERT_TRUE(lib.ExtractTo("rings.bmp", dir().string()).ok());
    EXPECT_TRUE(ReadText(Path("rings.bmp")) == ReadText(std::string(DARUZE_SAMPLES) + "/rings.bmp"));
  }
  // Extraction reports a missing member, where Find and Remove report a missing entry.
  EXPECT_EQ(lib.ExtractTo("absent.bmp", dir().string()).kind(), Status::Kind::NoSuchMember);
  EXPECT_FALSE(std::filesystem::exists(Path("absent.bmp")));
}

// A commit that finds no room beside the caller's files gives the changes up: it must not point at
// copies it has not kept.
TEST_F(LibraryInterfaceTest, ACommitThatGivesTheChangesUpDoesNotClaimToKeepThem) {
  // Declared before lib, so it is destroyed after it: the library lets go of its files before the
  // file system goes away.
  testing::SmallFileSystem small(dir() / "small", "16k");
  if (!small.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  const std::string catalog = (dir() / "small" / "lib.clb").string();
  Library lib;
  ASSERT_TRUE(lib.Create(catalog).ok());
  // 100000 bytes against 16k of room. The content has to be noise, since a plain pattern could
  // pack small enough to fit.
  std::vector<uint8_t> noise(100000);
  uint32_t state = 1;
  // Unsigned arithmetic wraps, so the sequence is the same in each run. The top byte is taken
  // because the low bits of such a generator repeat quickly: state 1 becomes 1103527590, which
  // gives 65.
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  ASSERT_TRUE(lib.AddBytes("noise.bmp", noise).ok());
  Status status = lib.Close();
  EXPECT_EQ(status.condition(), Condition::Full) << status.Describe();
  EXPECT_EQ(status.detail(), "the changes are given up");
  EXPECT_FALSE(std::filesystem::exists(catalog));
  EXPECT_TRUE(TemporaryLeftovers().empty());
}

}  // namespace
}  // namespace daruze
