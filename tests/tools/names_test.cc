// Names as the program takes and shows them: shell-style patterns compared as names are, JSON that
// gives every name whatever its bytes, and control characters never reaching the terminal raw.
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace daruze::testing {
namespace {

// Entry names with the bytes patterns treat specially, letters of both cases, and a Latin-1 byte.
const char* const kNames[] = {"Rings.BMP", "rings2.bmp", "a[1].txt", "star*.txt", "q?.txt", "x-y.dat", "\xE4.bmp",
                              "notes"};

class NamesTest : public ProgramTest {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "Windows hands a program its arguments as UTF-16: names that are not UTF-8 cannot be given";
#endif
    ProgramTest::SetUp();
    ASSERT_EQ(Run({"create", "lib.clb"}).exit, 0);
    for (const char* name : kNames) {
      Launch launch;
      launch.input = std::string("image of ") + name;
      ASSERT_EQ(Run({"add", "lib.clb", "--as", name, "-"}, launch).exit, 0) << name;
    }
  }

  // The ordinals `list --json` gives for these arguments.
  std::vector<int> Listed(const std::vector<std::string>& patterns, int exit = 0) {
    std::vector<std::string> args{"list", "lib.clb", "--json"};
    args.insert(args.end(), patterns.begin(), patterns.end());
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.exit, exit) << outcome.err;
    const nlohmann::json document = nlohmann::json::parse(outcome.out);
    std::vector<int> ordinals;
    for (const nlohmann::json& entry : document["entries"]) ordinals.push_back(entry["ordinal"]);
    return ordinals;
  }
};

TEST_F(NamesTest, PatternsMatchAsNamesCompare) {
  struct Case {
    std::string pattern;
    std::vector<int> ordinals;
  };
  const Case cases[] = {
      {"*", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"*.bmp", {0, 1, 6}},  // ASCII letters in either case
      {"R*", {0, 1}},
      {"rings?.bmp", {1}},
      {"?ings*", {0, 1}},
      {"*s", {7}},
      {"[q-s]*", {0, 1, 3, 4}},  // "R" folds into the range
      {"[!r]*", {2, 3, 4, 5, 6, 7}},
      {"[^a-r]*", {3, 5, 6}},
      {"[]a]*", {2}},  // "]" first in a set is itself
      {"x[-]y.dat", {5}},
      {"a\\[1\\].txt", {2}},  // "\" takes the next byte as it stands
      {"a[[]1].txt", {2}},
      {"star\\*.txt", {3}},
      {"*\\**", {3}},
      {"q\\?.txt", {4}},
      {"\xE4.BMP", {6}},
      {"\xC4.*", {}},  // only ASCII letters fold
      {"[", {}},       // a "[" without its "]" is itself
      {"zz*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Listed({c.pattern}, c.ordinals.empty() ? 1 : 0), c.ordinals);
  }
}

TEST_F(NamesTest, PatternsPickEntriesInEveryCommand) {
  // Each entry once, in the order of the names; a name that picks nothing is a missing name.
  EXPECT_EQ(Listed({"notes", "r*", "RINGS2.BMP"}), (std::vector<int>{7, 0, 1}));
  Outcome listed = Run({"list", "lib.clb", "r*", "zz*"});
  EXPECT_EQ(listed.exit, 1);
  EXPECT_EQ(listed.err, "daruze: zz*: no such entry in the catalog\n");
  EXPECT_TRUE(Contains(listed.out, "2 entries")) << listed.out;

  Outcome extracted = Run({"extract", "lib.clb", "R*", "-C", "out"});
  EXPECT_EQ(extracted.exit, 0) << extracted.err;
  EXPECT_EQ(extracted.out, "extracted out/Rings.BMP\nextracted out/rings2.bmp\n");
  EXPECT_EQ(ReadText(Path("out/rings2.bmp")), "image of rings2.bmp");

  Outcome shown = Run({"show", "lib.clb", "*.txt", "notes"});
  EXPECT_EQ(shown.exit, 0) << shown.err;
  for (const char* line : {"name        a[1].txt\n", "name        star*.txt\n", "name        q?.txt\n",
                           "\nname        notes\n"}) {
    EXPECT_TRUE(Contains(shown.out, line)) << line << shown.out;
  }

  // A name that picks nothing stops the removal before anything is changed.
  std::string catalog = ReadText(Path("lib.clb"));
  Outcome refused = Run({"remove", "lib.clb", "*.txt", "zz*"});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_EQ(refused.err, "daruze: remove zz*: no such entry in the catalog\n");
  EXPECT_TRUE(ReadText(Path("lib.clb")) == catalog);
  Outcome removed = Run({"remove", "lib.clb", "*.txt"});
  EXPECT_EQ(removed.exit, 0) << removed.err;
  EXPECT_EQ(removed.out, "removed a[1].txt\nremoved star*.txt\nremoved q?.txt\n");
  EXPECT_EQ(Listed({}), (std::vector<int>{0, 1, 2, 3, 4}));
}

// JSON holds text only: each byte of a name is its Latin-1 character there, and the bytes are given
// in hex too. Old hosts wrote Latin-1 names; a UTF-8 name comes out as its bytes' Latin-1 text.
TEST_F(NamesTest, JsonGivesEveryNameAsLatin1TextAndAsBytes) {
  Launch launch;
  launch.input = "x";
  ASSERT_EQ(Run({"add", "lib.clb", "--as", "\xC3\xA9t\xC3\xA9", "-"}, launch).exit, 0);
  Outcome listed = Run({"list", "lib.clb", "--json", "[\xE4\xC3]*"});
  ASSERT_EQ(listed.exit, 0) << listed.err;
  nlohmann::json entries = nlohmann::json::parse(listed.out)["entries"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["name"], "\xC3\xA4.bmp");
  EXPECT_EQ(entries[0]["nameHex"], "e42e626d70");
  EXPECT_EQ(entries[1]["name"], "\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9");
  EXPECT_EQ(entries[1]["nameHex"], "c3a974c3a9");
}

// A name may hold escape sequences (a catalog from anywhere, or a name given on the command line):
// no line of the program writes one raw, and valid UTF-8 is shown as it stands.
TEST_F(NamesTest, ControlCharactersInNamesAreEscaped) {
  const std::string clear = "\x1b[2Jred.bmp";
  Launch launch;
  launch.input = "red";
  Outcome added = Run({"add", "lib.clb", "--as", clear, "-"}, launch);
  ASSERT_EQ(added.exit, 0) << added.err;
  ASSERT_EQ(Run({"add", "lib.clb", "--as", "\xC3\xA9t\xC3\xA9", "-"}, launch).exit, 0);
  // A record without a member, for check to name.
  WriteBytes(Path("lib.clb"), ReadText(Path("lib.clb")) + CatalogRecord("\x1b]0;x\x07\xC2\x9B", 1));

  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  const Case cases[] = {
      {{"list", "lib.clb"}, "\\x1b[2Jred.bmp"},
      {{"list", "lib.clb"}, "\\xe4.bmp"},
      {{"list", "lib.clb"}, "\xC3\xA9t\xC3\xA9"},
      {{"show", "lib.clb", "?[[]2J*"}, "name        \\x1b[2Jred.bmp\n"},
      {{"extract", "lib.clb", "?[[]2J*", "-C", "out"}, "extracted out/\\x1b[2Jred.bmp\n"},
      {{"check", "lib.clb"}, "\\x1b]0;x\\x07\\xc2\\x9b: has no member in the archive\n"},
      {{"show", "lib.clb", "\x1b[1m"}, "daruze: \\x1b[1m: no such entry in the catalog\n"},
      {{"remove", "lib.clb", "?[[]2J*"}, "removed \\x1b[2Jred.bmp\n"},
  };
  EXPECT_EQ(added.out, "added \\x1b[2Jred.bmp (3 bytes)\n");
  for (const Case& c : cases) {
    Outcome outcome = Run(c.args);
    const std::string said = outcome.out + outcome.err;
    EXPECT_TRUE(Contains(said, c.shown)) << c.args[0] << ": " << c.shown << "\n" << said;
    for (char raw : {'\x1b', '\x07', '\x9b'}) EXPECT_FALSE(Contains(said, std::string(1, raw))) << c.args[0];
  }
  EXPECT_EQ(ReadText(Path("out/" + clear)), "red");
}

// An argument in brackets is a name (or a pattern) as it stands, never a list of names for the
// command line's parser: "[]" names no entry, "[a,b]" is one pattern.
TEST_F(NamesTest, ABracketedArgumentIsAName) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", "lib.clb", "[]"}, {"extract", "lib.clb", "[]", "-C", "out"}, {"remove", "lib.clb", "[]"},
           {"show", "lib.clb", "[]"}}) {
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.exit, 1) << args[0] << ": " << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, "[]: no such entry in the catalog")) << args[0] << ": " << outcome.err;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("out")));
  Outcome listed = Run({"list", "lib.clb", "[x,y]"});
  EXPECT_TRUE(Contains(listed.err, "[x,y]: no such entry")) << listed.err;
}

// A name shown with \xHH escapes or in UTF-8 keeps the columns of list: every row, the heading's
// too, takes the same columns.
TEST_F(NamesTest, EscapedNamesKeepTheColumnsOfList) {
  Launch launch;
  launch.input = "red";
  for (const std::string name : {"\x01\x02\x03\x04\x05\x06.bmp", "\xC3\xA9t\xC3\xA9.bmp"}) {
    ASSERT_EQ(Run({"add", "lib.clb", "--as", name, "-"}, launch).exit, 0);
  }
  Outcome outcome = Run({"list", "lib.clb"});
  ASSERT_EQ(outcome.exit, 0) << outcome.err;
  std::vector<size_t> widths;  // of each row, in characters
  std::istringstream lines(outcome.out);
  for (std::string line; std::getline(lines, line) && line.find(" packed into ") == std::string::npos;) {
    size_t characters = 0;
    for (char c : line) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    widths.push_back(characters);
  }
  ASSERT_GE(widths.size(), 3u) << outcome.out;
  for (size_t width : widths) EXPECT_EQ(width, widths.front()) << outcome.out;
}

}  // namespace
}  // namespace daruze::testing
