// The program's work on real libraries: the whole round trip, what a failed command leaves behind,
// and what `check` finds in damaged libraries and in archives written by another LHA library.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run_program.h"

namespace daruze::testing {
namespace {

class LibraryFlowTest : public ProgramTest {
 protected:
  std::string Catalog() const { return ReadText(Path("lib.clb")); }
  std::string Archive() const { return ReadText(Path("lib.CLH")); }
};

TEST_F(LibraryFlowTest, RoundTripThroughEveryCommand) {
  Outcome created = Run({"create", "lib.clb"});
  ASSERT_EQ(created.exit, 0) << created.err;
  EXPECT_EQ(Catalog(), "");
  EXPECT_TRUE(std::filesystem::exists(Path("lib.CLH")));

  WriteBytes(Path("head.bin"), std::string("\x02\x00" "caption", 9));
  WriteBytes(Path("note.bin"), "a note");
  std::vector<std::string> add{"add", "lib.clb", "--block1", "head.bin", "--block2", "note.bin"};
  for (const char* name : kSamples) add.push_back(Sample(name));
  Outcome added = Run(add);
  ASSERT_EQ(added.exit, 0) << added.err;
  EXPECT_TRUE(Contains(added.out, "added rings.bmp (4662 bytes)")) << added.out;
  EXPECT_EQ(added.err, "");  // no progress bar when standard error is not a terminal

  Outcome listed = Run({"list", "lib.clb", "--json"});
  ASSERT_EQ(listed.exit, 0) << listed.err;
  nlohmann::json list = nlohmann::json::parse(listed.out);
  ASSERT_EQ(list["entries"].size(), std::size(kSamples));
  for (size_t i = 0; i < std::size(kSamples); ++i) {
    const nlohmann::json& entry = list["entries"][i];
    EXPECT_EQ(entry["ordinal"], i);
    EXPECT_EQ(entry["name"], kSamples[i]);
    EXPECT_EQ(entry["imageSize"], 4662);
    EXPECT_EQ(entry["block1Length"], 9);
    EXPECT_EQ(entry["block2Length"], 6);
    EXPECT_EQ(entry["method"], "-lh1-");
    EXPECT_GT(entry["packedSize"].get<int>(), 0);
  }

  Outcome shown = Run({"show", "lib.clb", "RINGS.BMP"});
  ASSERT_EQ(shown.exit, 0) << shown.err;
  EXPECT_TRUE(Contains(shown.out, "kind 2")) << shown.out;
  EXPECT_TRUE(Contains(shown.out, "02 00 63 61 70 74 69 6f 6e")) << shown.out;
  EXPECT_TRUE(Contains(shown.out, "|a note|")) << shown.out;

  Outcome replaced = Run({"add", "lib.clb", "--kind", "1", Sample("gradient.bmp")});
  ASSERT_EQ(replaced.exit, 0) << replaced.err;
  EXPECT_TRUE(Contains(replaced.out, "replaced gradient.bmp")) << replaced.out;
  ASSERT_EQ(Run({"remove", "lib.clb", "NOISE.BMP"}).exit, 0);

  Outcome table = Run({"list", "lib.clb", "--all"});
  ASSERT_EQ(table.exit, 0) << table.err;
  EXPECT_FALSE(Contains(table.out, "noise.bmp")) << table.out;
  EXPECT_FALSE(Contains(table.out, "deleted")) << table.out;  // compacted at commit
  EXPECT_TRUE(Contains(table.out, "4 entries")) << table.out;

  Outcome checked = Run({"check", "lib.clb"});
  EXPECT_EQ(checked.exit, 0) << checked.out << checked.err;
  EXPECT_TRUE(Contains(checked.out, "sound: 4 entries, 4 members")) << checked.out;

  Outcome extracted = Run({"extract", "lib.clb", "-C", "out/images"});
  ASSERT_EQ(extracted.exit, 0) << extracted.err;
  for (const char* name : kSamples) {
    if (std::string(name) == "noise.bmp") {
      EXPECT_FALSE(std::filesystem::exists(Path("out/images/noise.bmp")));
    } else {
      EXPECT_TRUE(ReadText(Path(std::string("out/images/") + name)) == ReadText(Sample(name))) << name;
    }
  }
  EXPECT_TRUE(TemporaryLeftovers().empty());
}

// Every failing change leaves both files as they were and no working copy behind.
TEST_F(LibraryFlowTest, AFailedChangeLeavesTheLibraryAsItWas) {
  MakeSampleLibrary();
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;
  };
  const Case cases[] = {
      {{"remove", "lib.clb", "rings.bmp", "absent.bmp"}, 1, "remove absent.bmp: no such entry"},
      {{"add", "lib.clb", "--block1", "bad_kind.bin", Sample("rings.bmp")}, 2, "block 1 must be empty"},
      {{"add", "missing.clb", Sample("rings.bmp")}, 3, "cannot read the catalog file: not found (status 0x4328)"},
  };
  WriteBytes(Path("bad_kind.bin"), std::string("\x07\x00xx", 4));
  std::string catalog = Catalog(), archive = Archive();
  for (const Case& c : cases) {
    Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.exit, c.exit) << c.args[0] << ": " << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, c.err)) << outcome.err;
    EXPECT_TRUE(Catalog() == catalog);
    EXPECT_TRUE(Archive() == archive);
    EXPECT_TRUE(TemporaryLeftovers().empty());
  }

  // A member the library cannot delete stops the replacement of its entry; the archive's damage is
  // ours, the catalog is untouched by the aborted command.
  std::string damaged = archive;
  damaged[1] = static_cast<char>(damaged[1] ^ 0x55);
  WriteBytes(Path("lib.CLH"), damaged);
  Outcome outcome = Run({"add", "lib.clb", Sample("checker.bmp")});
  EXPECT_EQ(outcome.exit, 7);
  EXPECT_TRUE(Contains(outcome.err, "(status 0xE325)")) << outcome.err;
  EXPECT_TRUE(Catalog() == catalog);
  EXPECT_TRUE(Archive() == damaged);
  EXPECT_TRUE(TemporaryLeftovers().empty());
}

// Working copies that do not fit the temporary directory: the disk-full word, exit status 5, and the
// library as it was. Runs where the machine lets the test mount a small file system there.
TEST_F(LibraryFlowTest, NoRoomForWorkingCopiesIsADiskFullFailure) {
  MakeSampleLibrary();
  std::string catalog = Catalog(), archive = Archive();
  Outcome outcome;
  {
    SmallFileSystem tmp(dir() / "tmp", "8k");
    if (!tmp.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
    outcome = Run({"remove", "lib.clb", "rings.bmp"});
  }
  EXPECT_EQ(outcome.exit, 5);
  EXPECT_TRUE(Contains(outcome.err, "the disk is full (status 0x1816)")) << outcome.err;
  EXPECT_TRUE(Catalog() == catalog);
  EXPECT_TRUE(Archive() == archive);
}

TEST_F(LibraryFlowTest, DirectModeChangesTheFilesInPlace) {
  MakeSampleLibrary();
  std::string catalog = Catalog();
  Outcome outcome = Run({"remove", "--direct", "lib.clb", "rings.bmp", "absent.bmp"});
  EXPECT_EQ(outcome.exit, 1);
  // The first removal was made in place before the second failed.
  EXPECT_NE(Catalog(), catalog);
  Outcome listed = Run({"list", "lib.clb", "--all"});
  EXPECT_TRUE(Contains(listed.out, ".ings.bmp")) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "(deleted)")) << listed.out;
  EXPECT_EQ(Run({"remove", "--direct", "lib.clb", "checker.bmp"}).exit, 0);
  Outcome after = Run({"list", "lib.clb", "--all"});
  EXPECT_FALSE(Contains(after.out, "deleted")) << after.out;
  EXPECT_TRUE(Contains(after.out, "3 entries")) << after.out;
}

// A library copied from MS-DOS media may arrive with a lower-case archive name.
TEST_F(LibraryFlowTest, FindsAnArchiveWhoseNameDiffersInCase) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names are case-blind: the archive of another case is the archive itself";
#endif
  MakeSampleLibrary();
  std::filesystem::rename(Path("lib.CLH"), Path("lib.clh"));
  Outcome listed = Run({"list", "lib.clb", "--json"});
  ASSERT_EQ(listed.exit, 0) << listed.err;
  EXPECT_EQ(nlohmann::json::parse(listed.out)["entries"][0]["method"], "-lh1-");
  Outcome checked = Run({"check", "lib.clb"});
  EXPECT_EQ(checked.exit, 0) << checked.out << checked.err;
  ASSERT_EQ(Run({"remove", "lib.clb", "rings.bmp"}).exit, 0);
  EXPECT_TRUE(std::filesystem::exists(Path("lib.clh")));
  EXPECT_FALSE(std::filesystem::exists(Path("lib.CLH")));
}

// Many files show a progress bar on a terminal, and nothing at all where standard error is a file.
TEST_F(LibraryFlowTest, ProgressBarOnlyOnATerminal) {
  if (!kTerminals) GTEST_SKIP() << "no terminal that a test can read back here";
  ASSERT_EQ(Run({"create", "lib.clb"}).exit, 0);
  std::vector<std::string> args{"add", "lib.clb"};
  for (int i = 0; i < 8; ++i) {
    std::string name = "img" + std::to_string(i) + ".bmp";
    WriteBytes(Path(name), ReadText(Sample("rings.bmp")));
    args.push_back(name);
  }
  Outcome shown = RunOnTerminal(args);
  EXPECT_EQ(shown.exit, 0) << shown.out;
  EXPECT_TRUE(Contains(shown.out, "adding [")) << shown.out;
  EXPECT_TRUE(Contains(shown.out, "8/8 img7.bmp")) << shown.out;
  Outcome quiet = Run(args);
  EXPECT_EQ(quiet.exit, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(Contains(quiet.out, "replaced img7.bmp")) << quiet.out;
}

TEST_F(LibraryFlowTest, ExtractReportsNamesItCannotFind) {
  MakeSampleLibrary();
  Outcome outcome = Run({"extract", "lib.clb", "rings.bmp", "absent.bmp"});
  EXPECT_EQ(outcome.exit, 1);
  EXPECT_TRUE(Contains(outcome.err, "absent.bmp: no such entry in the catalog")) << outcome.err;
  EXPECT_TRUE(ReadText(Path("rings.bmp")) == ReadText(Sample("rings.bmp")));
}

// Each damage, made to a sound library, is named by `check`, which then exits 1.
TEST_F(LibraryFlowTest, CheckNamesEveryKindOfDamage) {
  MakeSampleLibrary();
  std::string catalog = Catalog(), archive = Archive();
  ASSERT_EQ(Run({"create", "other.clb"}).exit, 0);
  ASSERT_EQ(Run({"add", "other.clb", Sample("rings.bmp"), Sample("stripes.bmp"), Path("extra.bmp").string()}).exit,
            3);  // extra.bmp does not exist yet: nothing is added
  WriteBytes(Path("extra.bmp"), "BMextra");
  ASSERT_EQ(Run({"add", "other.clb", Sample("rings.bmp"), Sample("stripes.bmp"), "extra.bmp"}).exit, 0);
  std::string otherArchive = ReadText(Path("other.CLH"));

  std::string badChecksum = archive;
  badChecksum[1] = static_cast<char>(badChecksum[1] ^ 1);
  std::string badData = archive;
  size_t data = static_cast<unsigned char>(archive[0]) + 2u;  // the first member's data begins here
  badData[data + 5] = static_cast<char>(badData[data + 5] ^ 0xFF);
  std::string wrongSize = archive;
  wrongSize[11] = static_cast<char>(wrongSize[11] + 1);
  wrongSize[1] = static_cast<char>(wrongSize[1] + 1);  // the checksum holds again
  struct Case {
    const char* what;
    std::string catalog, archive;
    std::string fault;
  };
  const Case cases[] = {
      {"header checksum", catalog, badChecksum, "checksum"},
      {"truncated archive", catalog, archive.substr(0, archive.size() - 100), "run past the end of the file"},
      {"no end byte", catalog, archive.substr(0, archive.size() - 1), "does not end with the end-of-archive byte"},
      {"trailing bytes", catalog, archive + "xyz", "3 bytes stand behind the end-of-archive byte"},
      {"members missing", catalog, otherArchive, "checker.bmp: has no member in the archive"},
      {"member without record", catalog, otherArchive, "EXTRA.BMP: member at offset"},
      {"wrong original size", catalog, wrongSize, "the member's header 4663"},
      {"damaged member data", catalog, badData, "checker.bmp: does not expand"},
      {"truncated catalog", catalog.substr(0, catalog.size() - 1), archive, "catalog: does not walk to its end"},
      {"block 1 of no kind", catalog + CatalogRecord("extra.bmp", 7, std::string("\x09\x00", 2)), otherArchive,
       "extra.bmp: block 1 (2 bytes, kind 9)"},
      {"repeated record", catalog + CatalogRecord("rings.bmp", 4662), archive, "repeats the name of record 3"},
  };
  for (const Case& c : cases) {
    WriteBytes(Path("lib.clb"), c.catalog);
    WriteBytes(Path("lib.CLH"), c.archive);
    Outcome outcome = Run({"check", "lib.clb"});
    EXPECT_EQ(outcome.exit, 1) << c.what << "\n" << outcome.out << outcome.err;
    EXPECT_TRUE(Contains(outcome.out, c.fault)) << c.what << "\n" << outcome.out << outcome.err;
  }
  EXPECT_TRUE(TemporaryLeftovers().empty());
}

// Archives written by another LHA library carry a CRC-16 of the original bytes: a sound one passes
// check's own CRC comparison, a damaged one is found.
TEST_F(LibraryFlowTest, CheckVerifiesTheCrcOfPeerArchives) {
  std::string archive = PeerArchive();
  WriteBytes(Path("peer.clb"), CatalogRecord("small.txt", 112) + CatalogRecord("exact.txt", 4096));
  WriteBytes(Path("peer.CLH"), archive);
  Outcome sound = Run({"check", "peer.clb"});
  EXPECT_EQ(sound.exit, 0) << sound.out << sound.err;
  EXPECT_TRUE(Contains(sound.out, "sound: 2 entries, 2 members")) << sound.out;

  ASSERT_EQ(Run({"extract", "peer.clb", "-C", "out"}).exit, 0);
  EXPECT_TRUE(ReadText(Path("out/small.txt")) == ReadText(PeerFixture("small.txt")));
  EXPECT_TRUE(ReadText(Path("out/exact.txt")) == ReadText(PeerFixture("exact4096.txt")));

  // One flipped byte in the stored member's data: same size, other bytes. The library's expansion
  // or check's own CRC-16 finds it; either way it is that entry's one fault.
  archive[archive.size() - 10] = static_cast<char>(archive[archive.size() - 10] ^ 0x20);
  WriteBytes(Path("peer.CLH"), archive);
  Outcome damaged = Run({"check", "peer.clb"});
  EXPECT_EQ(damaged.exit, 1);
  EXPECT_TRUE(Contains(damaged.out, "\nexact.txt: ") || damaged.out.starts_with("exact.txt: ")) << damaged.out;
  EXPECT_TRUE(Contains(damaged.out, "peer.clb: 1 fault\n")) << damaged.out;
}

}  // namespace
}  // namespace daruze::testing
