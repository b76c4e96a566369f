// The exit statuses the program documents, one case of each kind of failure a user meets, with the
// words that say what failed. Cases that need a small file system or permission bits that hold run
// where the machine allows them.
#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "run_program.h"

namespace daruze::testing {
namespace {

// 100,000 bytes that do not compress.
std::string Noise() {
  // The length alone outgrows the small file systems and the file-size limit that the cases set
  // against it, so long as the bytes stay incompressible. A run of zeros would shrink to almost
  // nothing, and the add would succeed.
  std::string bytes(100000, '\0');
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  uint32_t state = 7;
  // Unsigned arithmetic wraps at 32 bits by definition. The byte is taken from the top eight bits,
  // because the low bits of such a generator repeat in short cycles. From state 7 the next state
  // is 3429651764, whose top byte is 204.
  for (char& byte : bytes) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  return bytes;
}

// The cases fill this in by position, so a new member in the middle shifts the values of every
// case. Add new ones at the end with a default, as notErr has.
struct FailureCase {
  const char* what;
  // Readies the scratch directory; a small file system it mounts goes in `mounts`. False when the
  // machine does not allow the case.
  std::function<bool(const std::filesystem::path& dir, std::vector<std::unique_ptr<SmallFileSystem>>& mounts)> prepare;
  // Relative names here are meant for the scratch directory that prepare receives as dir: prepare
  // writes dir / "secret.bmp" and the command says secret.bmp.
  std::vector<std::string> args;
  Launch launch;
  int exit;
  std::vector<std::string> err;  // each expected in standard error
  std::string notErr = {};       // never in it
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in FailureCase's namespace.
// With it a failing case is reported by its words and not by a dump of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

// Gives prepare its answer: false makes the test skip. The object goes into the caller's vector,
// since one local to this function would be destroyed before the program runs.
bool Mount(const std::filesystem::path& at, const char* size, std::vector<std::unique_ptr<SmallFileSystem>>& mounts) {
  mounts.push_back(std::make_unique<SmallFileSystem>(at, size));
  return mounts.back()->Mounted();
}

// For cases whose failure comes from the arguments or the launch alone, such as a file that is not
// there or output to a full device.
const auto kNothing = [](const std::filesystem::path&, std::vector<std::unique_ptr<SmallFileSystem>>&) { return true; };

// Permission bits do not stop a privileged user, so a case that relies on them has to ask for a
// launch in which they count. Where that cannot be had, the run ends with 126 and the test skips.
Launch KeepingToPermissions() {
  Launch launch;
  launch.permissionsHold = true;
  return launch;
}

// The cases pass /dev/full, a device that opens normally and fails each write for lack of space,
// so the error arises only when the program writes its output.
Launch WritingTo(const std::string& output) {
  Launch launch;
  launch.output = output;
  return launch;
}

// Such a limit holds for regular files and not for pipes. The extract and add cases write files of
// their own, while the cat case has to name an output file for its standard output to meet the
// limit.
Launch LimitingFilesTo(uint64_t bytes, const std::string& output = "") {
  Launch launch;
  launch.fileSizeLimit = bytes;
  launch.output = output;
  return launch;
}

// ProgramTest supplies the scratch directory and Run, and WithParamInterface supplies GetParam.
// SetUp runs again for each parameter, so a case may damage lib.clb without spoiling the next.
class ExitStatusTest : public ProgramTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // lib.clb: checker.bmp, gradient.bmp and noise.bmp, committed.
  void SetUp() override {
    // Overriding SetUp replaces the base's, so it has to be called by name, and before the first
    // Run.
    ProgramTest::SetUp();
    ASSERT_EQ(Run({"create", "lib.clb"}).exit, 0);
    // The order matters to the cases: checker.bmp comes first, so its header and data stand at the
    // start of lib.CLH, and noise.bmp comes last, so its record ends lib.clb. A failed assertion
    // here keeps the test body from running.
    ASSERT_EQ(Run({"add", "lib.clb", Sample("checker.bmp"), Sample("gradient.bmp"), Sample("noise.bmp")}).exit, 0);
  }
};

TEST_P(ExitStatusTest, SaysWhatFailedAndExitsWithItsKind) {
  const FailureCase& c = GetParam();
  std::vector<std::unique_ptr<SmallFileSystem>> mounts;
  // The library has been built by now, so a small file system mounted over the temporary directory
  // limits only the command under test and not the set-up.
  if (!c.prepare(dir(), mounts)) GTEST_SKIP() << "no small file system can be mounted here";
  Outcome outcome = Run(c.args, c.launch);
  // Destroys the mounts as soon as the run is over, before any return below. The outcome is held
  // in memory, so a check that needs a mounted file system must go above this line.
  mounts.clear();
  // 126 is excused only where the case asked for permissions or a limit. Elsewhere it goes on to
  // the comparison below and fails, as no case expects it.
  if (outcome.exit == 126 && (c.launch.permissionsHold || c.launch.fileSizeLimit != 0)) {
    GTEST_SKIP() << "permission bits or a file-size limit cannot be made to hold here";
  }
  // Among the cases a full disk gives 5, refused permission 4, and damage or the file-size limit
  // 7.
  EXPECT_EQ(outcome.exit, c.exit) << outcome.err;
  // Each part is looked for on its own, so neither their order nor the text between them is
  // tested, and every missing part is reported.
  for (const std::string& part : c.err) EXPECT_TRUE(Contains(outcome.err, part)) << part << "\n" << outcome.err;
  EXPECT_FALSE(Contains(outcome.err, "RIRA")) << outcome.err;  // the coder's fault report stays inside
  // An empty notErr rules nothing out. It needs this guard because an empty string is found in any
  // text.
  if (!c.notErr.empty()) {
    EXPECT_FALSE(Contains(outcome.err, c.notErr)) << outcome.err;
  }
  // Holds for each case that ran: a command that fails must still clear away its working files.
  EXPECT_TRUE(TemporaryLeftovers().empty());
}

// GoogleTest numbers the cases by position, so one inserted in the middle renames those after it.
// The lambdas take auto& where they do not use the mounts, which spares them the long type that
// std::function passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatusTest,
    ::testing::Values(
        FailureCase{"extract into a directory that is not writable",
                    [](const std::filesystem::path& dir, auto&) {
                      std::filesystem::create_directory(dir / "locked");
                      // Reading and entering stay allowed and only writing is taken away, so -C
                      // accepts the directory and the failure comes when each image is opened. Two
                      // images are expected in the errors, as the extraction goes on past the
                      // first.
                      chmod((dir / "locked").string().c_str(), 0555);
                      return true;
                    },
                    {"extract", "lib.clb", "-C", "locked"}, KeepingToPermissions(), 4,
                    {"extract checker.bmp: cannot open the image file: access denied",
                     "extract noise.bmp: cannot open the image file: access denied"}},
        FailureCase{"an image that cannot be read",
                    [](const std::filesystem::path& dir, auto&) {
                      // The content is written before the mode is cleared, since afterwards the
                      // test itself might be unable to open the file.
                      WriteBytes(dir / "secret.bmp", "BM");
                      chmod((dir / "secret.bmp").string().c_str(), 0);
                      return true;
                    },
                    {"add", "lib.clb", "secret.bmp"}, KeepingToPermissions(), 4,
                    {"secret.bmp: not a readable regular file: a system call failed: access denied"}},
        FailureCase{"a --block1 file that cannot be read",
                    [](const std::filesystem::path& dir, auto&) {
                      // The length is given because the literal holds a zero byte, at which a
                      // string built from the pointer alone would end after one byte.
                      WriteBytes(dir / "head.bin", std::string("\x02\x00", 2));
                      chmod((dir / "head.bin").string().c_str(), 0);
                      return true;
                    },
                    {"add", "lib.clb", "--block1", "head.bin", Sample("rings.bmp")}, KeepingToPermissions(), 4,
                    {"head.bin: cannot be read: a system call failed: access denied"}},
        FailureCase{"a --block2 file that is not there", kNothing,
                    {"add", "lib.clb", "--block2", "absent.bin", Sample("rings.bmp")}, {}, 3,
                    {"absent.bin: cannot be read: a system call failed: not found"}},
        // The working copies fit, the new member does not: the coder's output is the archive.
        // A replacement needs a working copy of the archive (an add of new entries appends in place).
        FailureCase{"a full temporary directory during a replacement, one image",
                    [](const std::filesystem::path& dir, auto& mounts) {
                      // The library already holds a noise.bmp, so adding this file replaces that
                      // entry. Its 100,000 bytes cannot fit in 24k whatever else is there.
                      WriteBytes(dir / "noise.bmp", Noise());
                      return Mount(dir / "tmp", "24k", mounts);
                    },
                    {"add", "lib.clb", "noise.bmp"}, {}, 5,
                    {"add noise.bmp: cannot write the library's archive: the disk is full"}, "image file"},
        FailureCase{"a full temporary directory during a replacement, a batch",
                    [](const std::filesystem::path& dir, auto& mounts) {
                      WriteBytes(dir / "noise.bmp", Noise());
                      // The extra character makes the two images differ in content and size,
                      // 100,000 and 100,001 bytes. With two threads the expected error names
                      // neither image.
                      WriteBytes(dir / "gradient.bmp", Noise() + "2");
                      return Mount(dir / "tmp", "24k", mounts);
                    },
                    {"add", "lib.clb", "-j", "2", "noise.bmp", "gradient.bmp"}, {}, 5,
                    {"cannot write the library's archive: the disk is full"}, "image file"},
        FailureCase{"a salvage onto a full disk",
                    [](const std::filesystem::path& dir, auto& mounts) { return Mount(dir / "small", "4k", mounts); },
                    {"salvage", "lib.clb", "small/new.clb"}, {}, 5,
                    {"the disk is full", "in writing the new library small/new.clb: the changes are given up"}},
        FailureCase{"an extract onto a full disk",
                    [](const std::filesystem::path& dir, auto& mounts) { return Mount(dir / "out", "8k", mounts); },
                    {"extract", "lib.clb", "-C", "out"}, {}, 5, {"the disk is full"}},
        FailureCase{"an extract of a damaged member",
                    [](const std::filesystem::path& dir, auto&) {
                      std::string archive = ReadText(dir / "lib.CLH");
                      // The first byte plus 2 is where the member's data begins, and 5 more lands
                      // inside it: a first byte of 30 would give index 37. The cast keeps a byte
                      // above 127 from becoming a negative index. XOR with a nonzero mask is sure
                      // to change the byte.
                      archive[static_cast<unsigned char>(archive[0]) + 2u + 5] ^= 0x7F;  // checker.bmp's data
                      WriteBytes(dir / "lib.CLH", archive);
                      return true;
                    },
                    {"extract", "lib.clb", "-C", "out"}, {}, 7,
                    {"extract checker.bmp: cannot read the library's archive: it is damaged; salvage (daruze salvage) writes what can be read into a new library (status 0xE325)"},
                    "not found"},
        // checker.bmp's header says 4663 bytes, its checksum made to hold; the catalog says 4662.
        FailureCase{"an extract of a member whose size differs from its entry's",
                    [](const std::filesystem::path& dir, auto&) {
                      std::string archive = ReadText(dir / "lib.CLH");
                      // Byte 11 is the low byte of the size: 4662 is 0x1236, so 0x36 becomes 0x37,
                      // giving 4663 with no carry into the next byte.
                      ++archive[11];
                      // One header byte grew by one, so the checksum grows by one too. Otherwise
                      // the header itself would count as damaged and the comparison of sizes would
                      // not be reached.
                      ++archive[1];
                      WriteBytes(dir / "lib.CLH", archive);
                      return true;
                    },
                    {"extract", "lib.clb", "-C", "out"}, {}, 7,
                    {"extract checker.bmp: the archive's member holds 4663 bytes where the catalog gives 4662: "
                     "damaged, not extracted"},
                    "extract gradient.bmp"},
        FailureCase{"a folder for a catalog",
                    [](const std::filesystem::path& dir, auto&) { return std::filesystem::create_directory(dir / "adir"); },
                    {"list", "adir"}, {}, 3, {"adir: ", "adir is a folder, not a catalog file"}, "stray byte"},
        FailureCase{"cat onto a full disk", kNothing, {"cat", "lib.clb", "checker.bmp"}, WritingTo("/dev/full"), 5,
                    {"standard output: cannot be written: a system call failed: the disk is full"}},
        // Under a file-size limit (ulimit -f) a file that cannot grow is named, not a killed program.
        FailureCase{"an add past the file-size limit",
                    [](const std::filesystem::path& dir, auto&) {
                      // A new name, so nothing is replaced. The 100,000 bytes do not compress and
                      // so cannot fit in an archive held to 60,000.
                      WriteBytes(dir / "big.bmp", Noise());
                      return true;
                    },
                    {"add", "--direct", "lib.clb", "big.bmp"}, LimitingFilesTo(60000), 7,
                    {"add big.bmp: cannot write the library's archive", "the process's file-size limit"}},
        FailureCase{"an extract past the file-size limit", kNothing, {"extract", "lib.clb", "-C", "out"},
                    LimitingFilesTo(4000), 7,
                    {"extract checker.bmp: cannot write the image file", "the process's file-size limit"}},
        FailureCase{"cat past the file-size limit", kNothing, {"cat", "lib.clb", "noise.bmp"},
                    LimitingFilesTo(4000, "image.out"), 7,
                    {"standard output: cannot be written", "the process's file-size limit"}},
        FailureCase{"a listing onto a full disk", kNothing, {"list", "lib.clb"}, WritingTo("/dev/full"), 5,
                    {"standard output: cannot be written"}},
        FailureCase{"a missing archive",
                    [](const std::filesystem::path& dir, auto&) { return std::filesystem::remove(dir / "lib.CLH"); },
                    {"extract", "lib.clb"}, {}, 3,
                    {"lib.clb: the library's archive is missing; nothing can be extracted"}},
        FailureCase{"cat from a missing archive",
                    [](const std::filesystem::path& dir, auto&) { return std::filesystem::remove(dir / "lib.CLH"); },
                    {"cat", "lib.clb", "noise.bmp"}, {}, 3,
                    {"cat noise.bmp: cannot open the library's archive: not found"}},
        FailureCase{"-C naming a file",
                    [](const std::filesystem::path& dir, auto&) {
                      // A plain file stands where -C wants a directory, which gives 4. The next
                      // case goes below the same kind of file, where the directory cannot be made,
                      // and gives 3.
                      WriteBytes(dir / "afile", "x");
                      return true;
                    },
                    {"extract", "lib.clb", "-C", "afile"}, {}, 4,
                    {"afile: not a directory (a file of that name exists)"}},
        FailureCase{"-C below a file",
                    [](const std::filesystem::path& dir, auto&) {
                      WriteBytes(dir / "afile", "x");
                      return true;
                    },
                    {"extract", "lib.clb", "-C", "afile/sub"}, {}, 3, {"afile/sub: cannot make the directory"}},
        // Records of 26 and 27 bytes stand before the third.
        FailureCase{"a damaged catalog",
                    [](const std::filesystem::path& dir, auto&) {
                      std::string catalog = ReadText(dir / "lib.clb");
                      // Dropping the last byte cuts only the third record short. Records count
                      // from 0, so it is record 2, and it begins at 26 + 27 = 53, as the message
                      // says.
                      WriteBytes(dir / "lib.clb", catalog.substr(0, catalog.size() - 1));
                      return true;
                    },
                    {"list", "lib.clb"}, {}, 7,
                    {"lib.clb: cannot read the catalog file: a damaged catalog (record 2 at offset 53: it runs 1 bytes past",
                     "salvage (daruze salvage) writes what can be read into a new library (status 0xE324)"}},
        FailureCase{"a change to a damaged catalog",
                    [](const std::filesystem::path& dir, auto&) {
                      std::string catalog = ReadText(dir / "lib.clb");
                      // The same cut as in the case before, met by a command that would write: it
                      // must stop at the same record with the same status.
                      WriteBytes(dir / "lib.clb", catalog.substr(0, catalog.size() - 1));
                      return true;
                    },
                    {"remove", "lib.clb", "noise.bmp"}, {}, 7, {"record 2 at offset 53"}}));

// A commit that cannot put the files in place keeps the changes in the temporary directory, and
// says where and what to do with them. The space test passes (the old archive's room counts), but
// the copy made beside the old one does not fit.
TEST_F(ProgramTest, ACommitThatKeepsTheChangesSaysWhere) {
  // Must outlive every look into shelf below, so it is a local of the whole test. The library is
  // created after the mount, as files made earlier would be hidden beneath it.
  SmallFileSystem small(Path("shelf"), "64k");
  if (!small.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  std::string noise(40000, '\0');
  uint32_t state = 3;
  for (char& byte : noise) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  WriteBytes(Path("noise.bmp"), noise);
  ASSERT_EQ(Run({"create", "shelf/lib.clb"}).exit, 0);
  ASSERT_EQ(Run({"add", "shelf/lib.clb", "noise.bmp"}).exit, 0);
  // Taken before the failing add, to show afterwards that the old archive is untouched.
  const std::string before = ReadText(Path("shelf/lib.CLH"));
  // A replacement, which needs a copy of the archive beside it (an add of a new entry would append
  // in place and fit).
  WriteBytes(Path("noise.bmp"), noise + noise.substr(0, 1000));
  // The image is now 41,000 bytes under the same name. The old archive and a copy of the new one,
  // each some 40,000 bytes of noise, cannot both stand in 64k.
  Outcome outcome = Run({"add", "shelf/lib.clb", "noise.bmp"});
  EXPECT_EQ(outcome.exit, 5) << outcome.err;
  // The first name is the catalog's working copy and the second the archive's, in the order in
  // which the message then gives their destinations.
  const std::string kept = (dir() / "tmp" / "lib~LB").string() + " and " + (dir() / "tmp" / "lib~LH").string();
  EXPECT_TRUE(Contains(outcome.err, "shelf/lib.clb: commit: ")) << outcome.err;
  EXPECT_TRUE(Contains(outcome.err, "the disk is full")) << outcome.err;
  EXPECT_TRUE(Contains(outcome.err, "the changes are kept in " + kept +
                                        ": move them to shelf/lib.clb and shelf/lib.CLH to keep the changes, or "
                                        "delete them"))
      << outcome.err;
  // The kept archive has to be the changed one: the image grew by 1000 bytes, so it must be larger
  // than the old.
  EXPECT_GT(std::filesystem::file_size(dir() / "tmp" / "lib~LH"), before.size());
  EXPECT_EQ(ReadText(Path("shelf/lib.CLH")), before);
  // No line may say the entry was replaced when the commit failed.
  EXPECT_EQ(outcome.out, "");
}

// A change into a folder that cannot be written is refused before any work, naming the folder, and
// leaves nothing in the temporary directory; so is a salvage into one, and a create --force over a
// directory.
TEST_F(ProgramTest, AChangeNoCommitCouldPutInPlaceIsRefusedFirst) {
  std::filesystem::create_directory(Path("shelf"));
  ASSERT_EQ(Run({"create", "shelf/lib.clb"}).exit, 0);
  ASSERT_EQ(Run({"add", "shelf/lib.clb", Sample("noise.bmp")}).exit, 0);
  // Only after the library is made, since creating it needs a writable folder.
  chmod(Path("shelf").string().c_str(), 0555);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"add", "shelf/lib.clb", Sample("rings.bmp")}, "shelf/lib.clb: its folder "},
      {{"remove", "shelf/lib.clb", "noise.bmp"}, "shelf/lib.clb: its folder "},
      {{"create", "--force", "shelf/lib.clb"}, "shelf/lib.clb: its folder "},
      {{"salvage", "shelf/lib.clb", "shelf/new.clb"}, "shelf/new.clb: its folder "},
  };
  // The cases share one library, which works because each is refused before it changes anything.
  // The salvage must name its destination's folder and not its source's.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Launch launch;
    launch.permissionsHold = true;
    Outcome outcome = Run(c.args, launch);
    // Leaves the loop and not the test, so the mode is still restored and the last check, which
    // needs no permission bits, still runs.
    if (outcome.exit == 126) break;  // permission bits cannot be made to hold here
    EXPECT_EQ(outcome.exit, 4) << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, c.err)) << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, "cannot be written (Permission denied), so no change could be put in place; "
                                      "nothing was done"))
        << outcome.err;
    EXPECT_TRUE(TemporaryLeftovers().empty());
  }
  // Makes the folder writable again, without which its files could not be deleted with the scratch
  // directory.
  chmod(Path("shelf").string().c_str(), 0755);
  std::filesystem::create_directory(Path("folder"));
  // Runs with a plain launch: a directory in the way is refused whoever runs the program, and
  // --force does not change that.
  Outcome outcome = Run({"create", "--force", "folder"});
  EXPECT_EQ(outcome.exit, 4);
  EXPECT_TRUE(Contains(outcome.err, "folder: is a directory, which no catalog replaces")) << outcome.err;
  EXPECT_TRUE(TemporaryLeftovers().empty());
}

}  // namespace
}  // namespace daruze::testing
