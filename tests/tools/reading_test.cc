// The commands that only read a library (list, show, check's catalog and header walk) on libraries
// made by hand and on archives written by another LHA library, and every command on a library that
// is not there.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "run_program.h"

namespace daruze::testing {
namespace {

// Drives the daruze program through its command line and checks exit status, output text and files
// left behind. A test puts library files into its scratch directory, calls Run with the arguments,
// and compares the Outcome that comes back. The missing-library cases share one body that is run
// once per argument list; the peer cases share a fixture that writes a two-record catalog and its
// archive before the body starts, so a body may damage or remove either file without touching
// another test. Expected sizes, offsets and ratios follow from the bytes written there.
class MissingLibraryTest : public ProgramTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

// GetParam() is a whole command line, so the same message, status 3 and empty standard output are
// demanded of list, show, check, extract, remove and add alike.
TEST_P(MissingLibraryTest, SaysSoInWordsAndExitsThree) {
  // The image that add names does exist, so the library is the one file missing from its command
  // line.
  WriteBytes(Path("photo.bmp"), "BM");
  Outcome outcome = Run(GetParam());
  EXPECT_EQ(outcome.exit, 3) << outcome.err;
  EXPECT_TRUE(Contains(outcome.err, "daruze: absent.clb: cannot read the catalog file: not found (status 0x4328)"))
      << outcome.err;
  EXPECT_EQ(outcome.out, "");
  // add must not bring the library into being as a side effect.
  EXPECT_FALSE(std::filesystem::exists(Path("absent.clb")));
  EXPECT_TRUE(TemporaryLeftovers().empty());
}

// add appears twice because --direct has to fail in the same way as the plain form.
INSTANTIATE_TEST_SUITE_P(EveryCommand, MissingLibraryTest,
                         ::testing::Values(std::vector<std::string>{"list", "absent.clb"},
                                           std::vector<std::string>{"show", "absent.clb", "photo.bmp"},
                                           std::vector<std::string>{"check", "absent.clb"},
                                           std::vector<std::string>{"extract", "absent.clb"},
                                           std::vector<std::string>{"remove", "absent.clb", "photo.bmp"},
                                           std::vector<std::string>{"add", "absent.clb", "photo.bmp"},
                                           std::vector<std::string>{"add", "--direct", "absent.clb", "photo.bmp"}));

TEST_F(ProgramTest, ANewLibraryIsEmptyAndSound) {
  Outcome created = Run({"create", "new.clb"});
  ASSERT_EQ(created.exit, 0) << created.err;
  EXPECT_EQ(created.out, "created new.clb\n");
  EXPECT_EQ(ReadText(Path("new.clb")), "");
  EXPECT_EQ(ReadText(Path("new.CLH")), "");
  Outcome listed = Run({"list", "new.clb", "--json"});
  ASSERT_EQ(listed.exit, 0) << listed.err;
  EXPECT_TRUE(nlohmann::json::parse(listed.out)["entries"].empty());
  Outcome checked = Run({"check", "new.clb"});
  EXPECT_EQ(checked.exit, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out, "new.clb: sound: 0 entries, 0 members\n");
  // The library from the first create is still there, so this run has --force accept an existing
  // one.
  EXPECT_EQ(Run({"create", "--force", "new.clb"}).exit, 0);
  EXPECT_TRUE(TemporaryLeftovers().empty());
}

class PeerLibraryTest : public ProgramTest {
 protected:
  void SetUp() override {
    // The base SetUp comes first: it makes the scratch directory that Path() builds on.
    ProgramTest::SetUp();
    // The explicit length 7 keeps the NUL inside block 1; a plain literal would end after its
    // first byte. The small.txt record takes 2 + 10 + 4 + 7 + 4 + 4 + 4 = 35 bytes and the
    // exact.txt record, with both blocks empty, 24, so the catalog holds 59.
    WriteBytes(Path("peer.clb"), CatalogRecord("small.txt", 112, std::string("\x02\x00hello", 7), "note") +
                                     CatalogRecord("exact.txt", 4096));
    WriteBytes(Path("peer.CLH"), PeerArchive());
  }
};

TEST_F(PeerLibraryTest, ListJoinsRecordsWithTheirMembers) {
  Outcome listed = Run({"list", "peer.clb", "--json"});
  ASSERT_EQ(listed.exit, 0) << listed.err;
  nlohmann::json expected = nlohmann::json::parse(R"({"library": "peer.clb", "entries": [
    {"ordinal": 0, "name": "small.txt", "nameHex": "736d616c6c2e747874", "deleted": false, "imageSize": 112,
     "block1Length": 7, "block2Length": 4, "method": "-lh1-", "packedSize": 69},
    {"ordinal": 1, "name": "exact.txt", "nameHex": "65786163742e747874", "deleted": false, "imageSize": 4096,
     "block1Length": 0, "block2Length": 0, "method": "-lh0-", "packedSize": 4096}]})");
  // Parsed values are compared, so spacing and key order do not matter, but an extra or missing
  // key fails, as does a change in the order of the entries.
  EXPECT_EQ(nlohmann::json::parse(listed.out), expected);

  Outcome table = Run({"list", "peer.clb"});
  ASSERT_EQ(table.exit, 0) << table.err;
  // The ratio is packed size over image size: 69 / 112 = 61.6%.
  EXPECT_TRUE(Contains(table.out, "    0  small.txt            112        7        4          69   61.6%")) << table.out;
  // The totals add both entries: 112 + 4096 = 4208 and 69 + 4096 = 4165, which gives 99.0%.
  EXPECT_TRUE(Contains(table.out, "2 entries, 4208 bytes packed into 4165 (99.0%)")) << table.out;
}

// --long shows what archivers show of each member: its method, stamp and CRC-16 (the peer's, from
// the header's CRC field behind the name).
TEST_F(PeerLibraryTest, ListLongGivesEachMembersStampAndCrc) {
  const std::string archive = ReadText(Path("peer.CLH"));
  // The nine-byte name puts the CRC at bytes 31 and 32, low byte first. Without the casts to
  // unsigned char, a byte of 0x80 or more could be sign-extended and spoil the value.
  const unsigned crc = static_cast<unsigned char>(archive[22 + 9]) | static_cast<unsigned char>(archive[23 + 9]) << 8;
  char crcText[8];
  // Four digits with leading zeros, as the table prints it; the JSON below carries the same CRC as
  // a number.
  std::snprintf(crcText, sizeof crcText, "%04x", crc);
  Outcome table = Run({"list", "peer.clb", "--long"});
  ASSERT_EQ(table.exit, 0) << table.err;
  EXPECT_TRUE(Contains(table.out, "ratio  method  stamp                 crc\n")) << table.out;
  EXPECT_TRUE(Contains(table.out, std::string("61.6%  -lh1-   2001-02-03 04:05:06  ") + crcText + "\n")) << table.out;
  Outcome listed = Run({"list", "peer.clb", "--long", "--json", "small.txt"});
  ASSERT_EQ(listed.exit, 0) << listed.err;
  const nlohmann::json entry = nlohmann::json::parse(listed.out)["entries"][0];
  EXPECT_EQ(entry["stamp"], "2001-02-03 04:05:06");
  EXPECT_EQ(entry["crc"], crc);
}

// Without its archive a library still lists and shows, and says once that the archive is missing.
TEST_F(PeerLibraryTest, ListAndShowWarnWhenTheArchiveIsMissing) {
  std::filesystem::remove(Path("peer.CLH"));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list", "peer.clb"},
                                                std::vector<std::string>{"show", "peer.clb", "small.txt"}}) {
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.exit, 0) << outcome.err;
    // Comparing the whole of standard error is what holds the program to a single warning.
    EXPECT_EQ(outcome.err, "daruze: warning: peer.clb: the library's archive is missing; its entries cannot be "
                           "extracted\n");
    EXPECT_TRUE(Contains(outcome.out, "small.txt")) << outcome.out;
  }
}

TEST_F(PeerLibraryTest, ShowGivesTheRecordTheMemberAndTheBlocks) {
  // The name is given in capitals while the output must show the catalog's own spelling, so the
  // lookup ignores case.
  Outcome shown = Run({"show", "peer.clb", "SMALL.TXT"});
  ASSERT_EQ(shown.exit, 0) << shown.err;
  // The offsets follow from the record's layout: the length field and the name with its NUL fill
  // bytes 0 to 11, so block 1's length stands at 12, its 7 bytes at 16 to 22, and block 2's length
  // at 23.
  for (const char* line : {"name        small.txt\n", "image size  112 bytes\n",
                           "block 1     7 bytes, length field at offset 12, kind 2\n",
                           "block 2     4 bytes, length field at offset 23\n",
                           "member      -lh1- at offset 0, 69 bytes packed (61.6%), 2001-02-03 04:05:06, attribute 0x20\n",
                           "  00000000  02 00 68 65 6c 6c 6f                             |..hello|\n",
                           "  00000000  6e 6f 74 65                                      |note|\n"}) {
    EXPECT_TRUE(Contains(shown.out, line)) << line << "\n" << shown.out;
  }
  Outcome absent = Run({"show", "peer.clb", "other.txt"});
  // An entry that is not found gives 1, unlike the 3 of a library that is not found.
  EXPECT_EQ(absent.exit, 1);
  EXPECT_TRUE(Contains(absent.err, "other.txt: no such entry in the catalog")) << absent.err;
}

// A catalog that does not end behind a whole record cannot be opened; check says why and goes on
// with the archive.
TEST_F(PeerLibraryTest, CheckReportsACatalogCutShort) {
  std::string catalog = ReadText(Path("peer.clb"));
  // Dropping one byte cuts into the image size that ends the second record; the first record stays
  // whole.
  WriteBytes(Path("peer.clb"), catalog.substr(0, catalog.size() - 1));
  Outcome listed = Run({"list", "peer.clb"});
  EXPECT_EQ(listed.exit, 7);
  EXPECT_TRUE(Contains(listed.err, "cannot read the catalog file: a damaged catalog")) << listed.err;
  Outcome checked = Run({"check", "peer.clb"});
  // For check the damage is a finding, printed on standard output with status 1, where list fails
  // with 7.
  EXPECT_EQ(checked.exit, 1);
  // Even small.txt, whose record is intact, counts as having none once the catalog fails to walk.
  // One catalog fault and two members make the 3. The second member starts at 102, behind a
  // 33-byte header and 69 packed bytes.
  for (const char* fault : {"catalog: does not walk to its end behind a whole record",
                            "small.txt: member at offset 0 has no live record",
                            "exact.txt: member at offset 102 has no live record", "peer.clb: 3 faults"}) {
    EXPECT_TRUE(Contains(checked.out, fault)) << fault << "\n" << checked.out;
  }
  EXPECT_TRUE(TemporaryLeftovers().empty());
}

}  // namespace
}  // namespace daruze::testing
