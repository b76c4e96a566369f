// The program's help, verbosity, folders and sizes for people, and the manual page and completion
// made from its own declarations. Each case is a real process in a scratch directory.
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace daruze::testing {
namespace {

// Runs the program's commands as a user would and checks exit code, standard output and standard
// error separately, since results and remarks go to different streams. Most tests build a library
// in the scratch directory, change it with one command and read it back with another, such as cat,
// show or list. Where a command must refuse, the catalog's bytes are compared before and after.
// Lines splits output for the tests that need whole lines; the newline that ends the text adds no
// empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(ProgramTest, QuietSaysOnlyFailuresAndVerboseSaysWhatItOpensAndCommits) {
  ASSERT_EQ(Run({"create", "lib.clb"}).exit, 0);
  // The option stands before the verb here and after it in the next run; both places must work.
  Outcome quiet = Run({"-q", "add", "lib.clb", Sample("rings.bmp")});
  EXPECT_EQ(quiet.exit, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  // After the verb too.
  Outcome quietAfter = Run({"add", "-q", "lib.clb", Sample("noise.bmp")});
  EXPECT_EQ(quietAfter.exit, 0) << quietAfter.err;
  EXPECT_EQ(quietAfter.out, "");
  // A failure is still said.
  Outcome failed = Run({"-q", "add", "lib.clb", "absent.bmp"});
  EXPECT_EQ(failed.exit, 3);
  EXPECT_TRUE(Contains(failed.err, "absent.bmp")) << failed.err;
  // What is asked for is still written: a listing is the command's result.
  EXPECT_TRUE(Contains(Run({"-q", "list", "lib.clb"}).out, "rings.bmp"));

  Outcome verbose = Run({"-v", "remove", "lib.clb", "rings.bmp"});
  EXPECT_EQ(verbose.exit, 0) << verbose.err;
  EXPECT_TRUE(Contains(verbose.out, "removed rings.bmp"));
  // The remarks of -v go to standard error, so standard output holds the same result lines with or
  // without it.
  EXPECT_TRUE(Contains(verbose.err, "opened lib.clb to change through copies committed at the end")) << verbose.err;
  EXPECT_TRUE(Contains(verbose.err, "committed lib.clb")) << verbose.err;
}

TEST_F(ProgramTest, AddRecursiveTakesTheFilesOfFoldersUnderTheirFileNames) {
  std::filesystem::create_directories(Path("pics/inner"));
  // Neither the file in this hidden folder nor the hidden file beside the pictures may be added;
  // the listing below checks both.
  std::filesystem::create_directories(Path("pics/.hidden"));
  std::filesystem::copy_file(Sample("rings.bmp"), Path("pics/rings.bmp"));
  std::filesystem::copy_file(Sample("noise.bmp"), Path("pics/inner/noise.bmp"));
  WriteBytes(Path("pics/.hidden/x.bmp"), "BM");
  WriteBytes(Path("pics/.DS_Store"), "junk");
  ASSERT_EQ(Run({"create", "lib.clb"}).exit, 0);

  // Without -r a folder is refused, with a pointer to -r.
  Outcome plain = Run({"add", "lib.clb", "pics"});
  EXPECT_EQ(plain.exit, 3);
  EXPECT_TRUE(Contains(plain.err, "pics: a folder, not an image file (-r adds the files in it)")) << plain.err;

  Outcome added = Run({"add", "-r", "lib.clb", "pics"});
  ASSERT_EQ(added.exit, 0) << added.err;
  // Entries take the bare file name, so the picture in pics/inner appears without its folder. The
  // comparison also fixes the order of the lines.
  EXPECT_EQ(Lines(added.out), (std::vector<std::string>{"added noise.bmp (4662 bytes)", "added rings.bmp (4662 bytes)"}));
  Outcome list = Run({"list", "lib.clb"});
  EXPECT_FALSE(Contains(list.out, "x.bmp")) << list.out;
  EXPECT_FALSE(Contains(list.out, "DS_Store")) << list.out;

  // A file whose name cannot be an entry's stops the command before the library is touched.
  WriteBytes(Path("pics/a_name_too_long.bmp"), "BM");
  // Taken after the successful add, so the refused run is measured against a library that already
  // holds both pictures. These could be stored again, yet one bad name must stop them as well.
  const std::string before = ReadText(Path("lib.clb"));
  Outcome refused = Run({"add", "-r", "lib.clb", "pics"});
  EXPECT_EQ(refused.exit, 2);
  EXPECT_TRUE(Contains(refused.err, "pics/a_name_too_long.bmp: its name \"a_name_too_long.bmp\" cannot name an entry"))
      << refused.err;
  EXPECT_TRUE(Contains(refused.err, "rename the file, or add it alone with --as NAME")) << refused.err;
  EXPECT_EQ(ReadText(Path("lib.clb")), before);
}

TEST_F(ProgramTest, TwoFilesOfOneEntryNameAreRefusedUnlessTheLastMayWin) {
  // Two folders, because pic.bmp and PIC.BMP cannot lie side by side where the file system ignores
  // case.
  std::filesystem::create_directories(Path("a"));
  std::filesystem::create_directories(Path("b"));
  std::filesystem::copy_file(Sample("rings.bmp"), Path("a/pic.bmp"));
  std::filesystem::copy_file(Sample("noise.bmp"), Path("b/PIC.BMP"));
  ASSERT_EQ(Run({"create", "lib.clb"}).exit, 0);
  const std::string before = ReadText(Path("lib.clb"));

  Outcome refused = Run({"add", "lib.clb", "a/pic.bmp", "b/PIC.BMP"});
  EXPECT_EQ(refused.exit, 2);
  // The warning gives the entry the spelling of the later file, PIC.BMP.
  EXPECT_TRUE(Contains(refused.err, "warning: a/pic.bmp and b/PIC.BMP would both be the entry PIC.BMP")) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "nothing was added: two files would become one entry (--last-wins")) << refused.err;
  EXPECT_EQ(ReadText(Path("lib.clb")), before);

  Outcome last = Run({"add", "--last-wins", "lib.clb", "a/pic.bmp", "b/PIC.BMP"});
  EXPECT_EQ(last.exit, 0) << last.err;
  EXPECT_TRUE(Contains(last.err, "; the last one is stored")) << last.err;
  // Both samples are 4662 bytes long, so a size could not tell which one was stored; the content
  // can. The lookup in small letters finds the entry stored from PIC.BMP.
  EXPECT_EQ(Run({"cat", "lib.clb", "pic.bmp"}).out, ReadText(Sample("noise.bmp")));
}

TEST_F(ProgramTest, ListHumanGivesSizesForPeopleAndJsonExactBytes) {
  MakeSampleLibrary();
  Outcome human = Run({"list", "-h", "lib.clb"});
  ASSERT_EQ(human.exit, 0) << human.err;
  // Sizes for people count in thousands and round to one decimal: 4662 gives 4.7 kB, where units
  // of 1024 would give 4.6. The five images make 5 x 4662 = 23310 bytes, shown as 23.3 kB, and
  // 8467 becomes 8.5 kB.
  EXPECT_TRUE(Contains(human.out, "4.7 kB")) << human.out;
  EXPECT_TRUE(Contains(human.out, "5 entries, 23.3 kB packed into 8.5 kB")) << human.out;
  EXPECT_TRUE(Contains(Run({"list", "lib.clb"}).out, "23310 bytes packed into 8467")) << human.out;
  // With --json the -h has no effect on the numbers, so a script gets exact bytes whichever
  // options stand beside it.
  Outcome json = Run({"list", "-h", "--json", "lib.clb"});
  EXPECT_TRUE(Contains(json.out, "\"imageSize\": 4662")) << json.out;
  // --help still helps.
  EXPECT_TRUE(Contains(Run({"list", "--help"}).out, "-h,--human-readable"));
}

TEST_F(ProgramTest, SetAndRenameChangeTheRecordAndKeepTheImage) {
  MakeSampleLibrary();
  // The length is given because the text holds a zero byte, at which a plain literal would end
  // after one character. It counts 2 bytes of kind and 8 of "kind two", the 10 that show reports
  // below.
  WriteBytes(Path("b1.bin"), std::string("\x02\x00kind two", 10));
  WriteBytes(Path("b2.bin"), "second");
  ASSERT_EQ(Run({"set", "lib.clb", "rings.bmp", "--block1", "b1.bin"}).exit, 0);
  Outcome set2 = Run({"set", "lib.clb", "RINGS.BMP", "--block2", "b2.bin"});
  ASSERT_EQ(set2.exit, 0) << set2.err;
  // The message repeats the name as it was typed, although the entry is stored as rings.bmp.
  EXPECT_EQ(set2.out, "set block 2 of RINGS.BMP\n");
  // Both blocks stand: setting one keeps the other.
  Outcome shown = Run({"show", "lib.clb", "rings.bmp"});
  EXPECT_TRUE(Contains(shown.out, "block 1     10 bytes")) << shown.out;
  EXPECT_TRUE(Contains(shown.out, "block 2     6 bytes")) << shown.out;

  Outcome renamed = Run({"rename", "lib.clb", "rings.bmp", "circles.bmp"});
  ASSERT_EQ(renamed.exit, 0) << renamed.err;
  EXPECT_EQ(renamed.out, "renamed rings.bmp to circles.bmp\n");
  // The image must come out unchanged under its new name, and the block set earlier must have
  // moved with it.
  EXPECT_EQ(Run({"cat", "lib.clb", "circles.bmp"}).out, ReadText(Sample("rings.bmp")));
  EXPECT_TRUE(Contains(Run({"show", "lib.clb", "circles.bmp"}).out, "block 2     6 bytes"));
  // A rename concerns the catalog and the archive alike; check would report a record left without
  // its member.
  EXPECT_EQ(Run({"check", "lib.clb"}).exit, 0);

  Outcome taken = Run({"rename", "lib.clb", "circles.bmp", "noise.bmp"});
  EXPECT_EQ(taken.exit, 4);
  EXPECT_TRUE(Contains(taken.err, "holds an entry noise.bmp already; remove it first")) << taken.err;
  EXPECT_EQ(Run({"rename", "lib.clb", "absent.bmp", "x.bmp"}).exit, 1);
  Outcome nothing = Run({"set", "lib.clb", "noise.bmp"});
  EXPECT_EQ(nothing.exit, 2);
  EXPECT_TRUE(Contains(nothing.err, "give --block1 FILE, --block2 FILE, --clear1 or --clear2")) << nothing.err;
  // This file begins with the letters of "second" and not with a kind such as the 2, 0 that opens
  // b1.bin. As block 2 the same bytes were accepted above, so the rule concerns block 1.
  Outcome badKind = Run({"set", "lib.clb", "noise.bmp", "--block1", "b2.bin"});
  EXPECT_EQ(badKind.exit, 2);
  EXPECT_TRUE(Contains(badKind.err, "block 1 must be empty or begin with kind 1")) << badKind.err;
}

// The manual page and the completion lists come from the declarations: every command is in them,
// with every option of its own.
TEST_F(ProgramTest, ManualPageAndCompletionListEveryCommandAndOption) {
  const std::vector<std::string> verbs = Lines(Run({"help", "--commands"}).out);
  // The loops below run over what the program itself lists, so a command missing from that list
  // would go unnoticed there. This fixed list catches it, and a new command should be added here
  // too.
  for (const char* verb : {"create", "add", "remove", "set", "rename", "extract", "cat", "list", "show", "check",
                           "gallery", "salvage", "help"}) {
    EXPECT_NE(std::find(verbs.begin(), verbs.end(), verb), verbs.end()) << verb;
  }
  const Outcome man = Run({"help", "--man"});
  ASSERT_EQ(man.exit, 0);
  EXPECT_TRUE(man.out.starts_with(".TH DARUZE 1")) << man.out.substr(0, 80);
  EXPECT_TRUE(Contains(man.out, "\n.SH EXIT STATUS\n"));
  for (const std::string& verb : verbs) {
    // The newlines on both sides make the heading match as a whole line, so a verb that merely
    // begins another, or is mentioned in the text, does not count.
    EXPECT_TRUE(Contains(man.out, "\n.SS " + verb + "\n")) << verb;
    // The page escapes hyphens, so each option appears as \-\-name.
    for (const std::string& option : Lines(Run({"help", "--options", verb}).out)) {
      std::string roff;
      // Hyphens inside a name are escaped as well: --last-wins is looked for as \-\-last\-wins.
      for (char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_TRUE(Contains(man.out, roff)) << verb << " " << option;
    }
  }
  // A verb with no options listed would pass the loop above without a single check, so one known
  // option is asked for by name.
  EXPECT_TRUE(Contains(Run({"help", "--options", "add"}).out, "--recursive\n"));
  EXPECT_EQ(Run({"help", "--options", "nosuch"}).exit, 2);
}

}  // namespace
}  // namespace daruze::testing
