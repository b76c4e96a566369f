// What a user sees when something fails: for each cause, the words of the program's message. Each
// message says what failed, on which file, what to do where there is something to do, and gives
// the status word, when there is one, last.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "run_program.h"

namespace daruze::testing {
namespace {

// Runs the program once for each row of a table of failures and checks its exit code and what it
// writes to standard error. A row gives the cause, an optional step that spoils the scratch
// directory, the arguments and the expected words. The one test body builds the sample library,
// applies the step, runs the command and then searches for the words from left to right. A new
// failure therefore needs a new row and no new code.
struct MessageCase {
  std::string cause;
  std::function<void(const std::filesystem::path& dir)> arrange;  // lib.clb holds the samples before it runs
  std::vector<std::string> args;
  int exit;
  std::vector<std::string> words;  // in standard error, in this order
};

// GoogleTest finds this overload through the namespace of MessageCase, so it has to stay beside
// the struct. Without it a failing case would be printed as raw bytes instead of its cause.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.cause; }

// ProgramTest is already a fixture, so the parameter comes from WithParamInterface, which adds
// GetParam without a second test base. The leading :: matters: inside this namespace a plain
// testing means daruze::testing.
class MessageTableTest : public ProgramTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageTableTest, SaysWhatFailedOnWhichFileAndWhatToDo) {
  const MessageCase& c = GetParam();
  MakeSampleLibrary();
  // Rows with nullptr hold an empty function, and calling one would throw. The step comes after
  // the library is made, because several rows damage its files.
  if (c.arrange) c.arrange(dir());
  Outcome outcome = Run(c.args);
  EXPECT_EQ(outcome.exit, c.exit) << outcome.err;
  // Each search starts where the last match ended, which is what enforces the order. A word that
  // is not found leaves the position alone, so the words after it are still checked and reported.
  size_t at = 0;
  for (const std::string& word : c.words) {
    size_t found = outcome.err.find(word, at);
    EXPECT_NE(found, std::string::npos) << "\"" << word << "\" (in this order) in: " << outcome.err;
    if (found != std::string::npos) at = found + word.size();
  }
  // The word, when given, ends its line: "(status 0xHHHH)" and then the line's end.
  for (size_t word = outcome.err.find("(status 0x"); word != std::string::npos;
       word = outcome.err.find("(status 0x", word + 1)) {
    // The opening text is 10 characters and the word 4 digits: found at 50, it must have its ")"
    // at 64 and the line's end at 65.
    const size_t close = word + std::string_view("(status 0x").size() + 4;
    // The bound comes first because compare throws when it starts beyond the end of the text.
    // Output that stops right after ")" passes the bound but compares as too short, so it fails
    // too.
    EXPECT_TRUE(close + 1 < outcome.err.size() + 1 && outcome.err.compare(close, 2, ")\n") == 0) << outcome.err;
  }
}

// Overwrites bytes in place, so the file keeps its length as long as they fit: four bytes at 40
// change offsets 40 to 43. An offset beyond the end throws.
void Corrupt(const std::filesystem::path& dir, const std::string& file, size_t at, const std::string& bytes) {
  std::string text = ReadText(dir / file);
  text.replace(at, bytes.size(), bytes);
  WriteBytes(dir / file, text);
}

// The exit codes follow the cause: 1 for an entry that is not there, 2 for a command that cannot
// be carried out as given, 3 for a file that is missing or unsuitable, 4 for something that exists
// already, 7 for damaged or foreign data. The cases are numbered by position, so a row put in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Causes, MessageTableTest,
    ::testing::Values(
        MessageCase{"a mistyped command", nullptr, {"lsit", "lib.clb"}, 2, {"\"lsit\" is not a command; did you mean \"list\"?"}},
        MessageCase{"no library at the path", nullptr, {"list", "absent.clb"}, 3,
                    {"absent.clb: cannot read the catalog file: not found (status 0x4328)"}},
        MessageCase{"a picture given as the catalog",
                    [](const std::filesystem::path& at) { WriteBytes((at / "photo.png"), "\x89PNG\r\n\x1a\n" + std::string(40, 'x')); },
                    {"list", "photo.png"}, 7, {"photo.png: not a catalog (record 0 at offset 0:", "(status 0x"}},
        MessageCase{"a catalog cut short",
                    [](const std::filesystem::path& at) {
                      // Three bytes less leave the last record incomplete. Records count from 0,
                      // so the message names record 4, the fifth.
                      std::string text = ReadText((at / "lib.clb"));
                      WriteBytes((at / "lib.clb"), text.substr(0, text.size() - 3));
                    },
                    {"show", "lib.clb", "rings.bmp"}, 7,
                    {"lib.clb: cannot read the catalog file: a damaged catalog (record 4 at offset",
                     "salvage (daruze salvage) writes what can be read into a new library", "(status 0x"}},
        MessageCase{"a damaged member", [](const std::filesystem::path& at) { Corrupt(at, "lib.CLH", 40, "\xFF\xFF\xFF\xFF"); },
                    {"extract", "lib.clb", "checker.bmp", "-C", "out"}, 7,
                    {"extract checker.bmp: cannot read the library's archive: it is damaged; salvage (daruze salvage)",
                     "(status 0xE325)"}},
        MessageCase{"an image file that is not there", nullptr, {"add", "lib.clb", "gone.bmp"}, 3,
                    {"gone.bmp: not a readable regular file", "not found"}},
        MessageCase{"a folder given as an image file",
                    [](const std::filesystem::path& at) { std::filesystem::create_directories((at / "pics")); },
                    {"add", "lib.clb", "pics"}, 3, {"pics: a folder, not an image file (-r adds the files in it)"}},
        MessageCase{"a name no entry can have",
                    [](const std::filesystem::path& at) { WriteBytes((at / "much_too_long.bmp"), "BM"); },
                    {"add", "lib.clb", "much_too_long.bmp"}, 2,
                    {"much_too_long.bmp: its name \"much_too_long.bmp\" cannot name an entry", "not an entry name",
                     "--as NAME stores the file under another name"}},
        MessageCase{"an entry that is not there", nullptr, {"cat", "lib.clb", "nope.bmp"}, 1,
                    {"nope.bmp: no such entry in the catalog"}},
        MessageCase{"a library made over one that exists", nullptr, {"create", "lib.clb"}, 4,
                    {"lib.clb: exists already (--force replaces it)"}},
        MessageCase{"a rename onto another entry's name", nullptr, {"rename", "lib.clb", "rings.bmp", "noise.bmp"}, 4,
                    {"rename rings.bmp: cannot rename the catalog file: the file exists already",
                     "the library holds an entry noise.bmp already; remove it first", "(status 0x3728)"}},
        MessageCase{"set without a block", nullptr, {"set", "lib.clb", "rings.bmp"}, 2,
                    {"set changes a block: give --block1 FILE, --block2 FILE, --clear1 or --clear2"}},
        MessageCase{"two files of one entry name",
                    [](const std::filesystem::path& at) {
                      // The folder keeps the two files apart where the file system ignores case;
                      // side by side, x.bmp would overwrite X.BMP.
                      std::filesystem::create_directories((at / "a"));
                      WriteBytes((at / "a/X.BMP"), "1");
                      WriteBytes((at / "x.bmp"), "2");
                    },
                    {"add", "lib.clb", "a/X.BMP", "x.bmp"}, 2,
                    {"warning: a/X.BMP and x.bmp would both be the entry x.bmp",
                     "nothing was added: two files would become one entry (--last-wins stores the last of them)"}}));

}  // namespace
}  // namespace daruze::testing
