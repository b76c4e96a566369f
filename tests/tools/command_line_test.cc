// The program's command line as a user meets it: help, usage errors, and the checks made before a
// library is touched. Each case is a real process with its exit status and messages.
#include <ostream>
#include <string>
#include <vector>

#include "run_program.h"

namespace daruze::testing {
namespace {

// One run of the program and what it must give. The two texts are searched for as parts of the
// output, so a case pins only the words it names, and an empty text matches whatever was printed.
struct UsageCase {
  std::vector<std::string> args;
  int exit;
  std::string out;  // expected in standard output
  std::string err;  // expected in standard error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in UsageCase's namespace. A
// failing case is then shown as the command typed, such as daruze lst lib.clb, instead of as raw
// bytes. Arguments are joined by spaces without quotes.
void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << "daruze";
  for (const std::string& arg : c.args) *os << ' ' << arg;
}

// ProgramTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CommandLineTest : public ProgramTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CommandLineTest, ExitStatusAndMessage) {
  // These files exist so that a case naming them fails for its own reason, such as a bad entry
  // name or option, and not because the file is missing. Two bytes are enough, as no case gets as
  // far as storing an image.
  WriteBytes(Path("photo.bmp"), "BM");
  WriteBytes(Path("much_too_long.bmp"), "BM");
  const UsageCase& c = GetParam();
  Outcome outcome = Run(c.args);
  // Standard error is printed with a wrong status, since it usually says which check ended the
  // run.
  EXPECT_EQ(outcome.exit, c.exit) << outcome.err;
  EXPECT_NE(outcome.out.find(c.out), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
  // Nothing was made: no library, no working copy.
  EXPECT_FALSE(std::filesystem::exists(Path("lib.clb")));
  EXPECT_TRUE(TemporaryLeftovers().empty());
}

// Values are in the order arguments, exit status, standard output, standard error. Status 0 goes
// with help, 2 with a command line that is wrong in itself, and 3 with a file that is not there. A
// command appears twice where two parts of its output are checked. No case may create lib.clb,
// because the test body requires that it is absent afterwards.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        UsageCase{{}, 2, "", "A subcommand is required"},
        UsageCase{{"frobnicate"}, 2, "", "\"frobnicate\" is not a command; daruze help lists the commands"},
        UsageCase{{"lst", "lib.clb"}, 2, "", "\"lst\" is not a command; did you mean \"list\"?"},
        UsageCase{{"-q", "extarct", "lib.clb"}, 2, "", "did you mean \"extract\"?"},
        UsageCase{{"salvge"}, 2, "", "did you mean \"salvage\"?"},
        UsageCase{{"help", "frobnicate"}, 2, "", "\"frobnicate\" is not a command"},
        UsageCase{{"help"}, 0, "Subcommands:", ""},
        UsageCase{{"help", "add"}, 0, "Usage: daruze add", ""},
        UsageCase{{"-q", "-v", "list", "lib.clb"}, 2, "", "-q and -v ask for opposite things"},
        UsageCase{{"add", "lib.clb", "-r", "--as", "x.bmp", "photo.bmp"}, 2, "", "--as names one entry and cannot be given with -r"},
        UsageCase{{"--help"}, 0, "Exit status:", ""},
        UsageCase{{"--help"}, 0, "check", ""},
        UsageCase{{"add", "--help"}, 0, "--block1", ""},
        UsageCase{{"add", "--help"}, 0, "3    a file or path was not found", ""},
        UsageCase{{"extract", "--help"}, 0, "-C,--directory", ""},
        UsageCase{{"list", "--help"}, 0, "--json", ""},
        UsageCase{{"remove", "--help"}, 0, "--direct", ""},
        UsageCase{{"add", "lib.clb"}, 2, "", "FILE is required"},
        UsageCase{{"show", "lib.clb"}, 2, "", "NAME is required"},
        UsageCase{{"add", "lib.clb", "photo.bmp", "--kind", "3"}, 2, "", "--kind"},
        UsageCase{{"add", "lib.clb", "photo.bmp", "--block1", "absent.bin"}, 3, "", "absent.bin: cannot be read"},
        UsageCase{{"add", "lib.clb", "absent.bmp"}, 3, "", "absent.bmp: not a readable regular file"},
        UsageCase{{"add", "lib.clb", "."}, 3, "", ".: a folder, not an image file (-r adds the files in it)"},
        UsageCase{{"add", "lib.clb", "much_too_long.bmp"}, 2, "", "not an entry name"},
        UsageCase{{"remove", "lib.clb", ".hidden"}, 2, "", "not an entry name"},
        UsageCase{{"show", "lib.clb", "dir/photo.bmp"}, 2, "", "not an entry name"},
        UsageCase{{"extract", "lib.clb", "a:b"}, 2, "", "not an entry name"},
        UsageCase{{"add", "lib.clb", "much_too_long.bmp"}, 2, "", "; --as NAME stores the file under another name"},
        UsageCase{{"add", "lib.clb", "--as", "a/b", "photo.bmp"}, 2, "", "--as a/b: not an entry name"},
        UsageCase{{"add", "lib.clb", "--as", "x.bmp", "photo.bmp", "photo.bmp"}, 2, "", "--as names one entry"},
        UsageCase{{"add", "lib.clb", "-"}, 2, "", "-: standard input needs an entry name: --as NAME -"},
        UsageCase{{"cat", "lib.clb"}, 2, "", "NAME is required"},
        UsageCase{{"cat", "lib.clb", "../x"}, 2, "", "not an entry name"},
        UsageCase{{"check", "lib.clb", "-j", "0"}, 2, "", "--jobs: give 1 or more threads, not 0\n"},
        // "[]" is a name like any other, not a list of none.
        UsageCase{{"remove", "lib.clb", "[]"}, 3, "", "lib.clb: "},
        UsageCase{{"extract", "--help"}, 0, "--keep-old-files", ""},
        UsageCase{{"list", "--help"}, 0, "--long", ""}));

// Stands apart from the table because it needs lib.clb to exist, which the table's test forbids.
TEST_F(ProgramTest, CreateRefusesToReplaceALibraryWithoutForce) {
  // The contents are not a library, so the refusal has to rest on the file's existence alone, and
  // the same text read back at the end shows that it was left untouched.
  WriteBytes(Path("lib.clb"), "precious");
  Outcome outcome = Run({"create", "lib.clb"});
  EXPECT_EQ(outcome.exit, 4);
  EXPECT_NE(outcome.err.find("exists already (--force replaces it)"), std::string::npos) << outcome.err;
  EXPECT_EQ(ReadText(Path("lib.clb")), "precious");
}

}  // namespace
}  // namespace daruze::testing
