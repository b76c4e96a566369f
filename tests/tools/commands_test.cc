// The program's commands as users of archivers meet them: entries stored under other names and from
// standard input, images to standard output, any number of threads for the same files, extraction
// that goes on past what it cannot write and leaves existing files alone on request, and reading
// that needs no room in the temporary directory.
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run_program.h"

namespace daruze::testing {
namespace {

class CommandsTest : public ProgramTest {
 protected:
};

TEST_F(CommandsTest, AddStoresAFileOrStandardInputUnderAnotherName) {
  ASSERT_EQ(Run({"create", "lib.clb"}).exit, 0);
  Outcome renamed = Run({"add", "lib.clb", "--as", "other.bmp", Sample("rings.bmp")});
  ASSERT_EQ(renamed.exit, 0) << renamed.err;
  EXPECT_EQ(renamed.out, "added other.bmp (4662 bytes)\n");
  Launch note;
  note.input = "a note from standard input";
  Outcome piped = Run({"add", "lib.clb", "--as", "note.txt", "-"}, note);
  ASSERT_EQ(piped.exit, 0) << piped.err;
  EXPECT_EQ(piped.out, "added note.txt (26 bytes)\n");
  ASSERT_EQ(Run({"add", "lib.clb", "--as", "empty.bin", "-"}).exit, 0);
  Outcome replaced = Run({"add", "lib.clb", "--as", "OTHER.BMP", Sample("stripes.bmp")});
  EXPECT_EQ(replaced.out, "replaced OTHER.BMP (4662 bytes)\n");

  struct Case {
    const char* name;
    std::string image;
  };
  const Case cases[] = {{"other.bmp", ReadText(Sample("stripes.bmp"))},
                        {"NOTE.TXT", note.input},
                        {"empty.bin", ""}};
  for (const Case& c : cases) {
    Outcome cat = Run({"cat", "lib.clb", c.name});
    EXPECT_EQ(cat.exit, 0) << c.name << ": " << cat.err;
    EXPECT_TRUE(cat.out == c.image) << c.name;
  }
  Outcome absent = Run({"cat", "lib.clb", "absent.bmp"});
  EXPECT_EQ(absent.exit, 1);
  EXPECT_EQ(absent.err, "daruze: absent.bmp: no such entry in the catalog\n");
  EXPECT_EQ(Run({"check", "lib.clb"}).exit, 0);
  EXPECT_TRUE(TemporaryLeftovers().empty());
}

// The batches compress on several threads and write what one thread writes, across the batches
// the program hands the library one after another too.
TEST_F(CommandsTest, AnyNumberOfThreadsWritesTheSameFiles) {
  std::vector<std::string> files;
  const size_t sizes[] = {0, 1, 59, 60, 61, 4095, 4096, 4097, 9000, 30000};
  for (size_t i = 0; i < 40; ++i) {
    // The last ten names again, from another folder: they replace entries within the batch.
    const std::string folder = i < 30 ? "images" : "again";
    std::filesystem::create_directories(Path(folder));
    const std::string file = folder + "/img" + std::to_string(i % 30) + ".bmp";
    std::string bytes = i % 4 == 0 ? ReadText(Sample(kSamples[i % 5])) : std::string(sizes[i % 10], '\0');
    for (size_t j = 0; j < bytes.size() && i % 4 != 0; ++j) bytes[j] = static_cast<char>((j * j + i) % 251 / (j % 7 + 1));
    WriteBytes(Path(file), bytes);
    files.push_back(file);
  }
  std::string said;
  for (const char* threads : {"1", "2", "8"}) {
    const std::string catalog = std::string("j") + threads + ".clb";
    ASSERT_EQ(Run({"create", catalog}).exit, 0);
    std::vector<std::string> args{"add", catalog, "--last-wins", "-j", threads};
    args.insert(args.end(), files.begin(), files.end());
    Outcome added = Run(args);
    ASSERT_EQ(added.exit, 0) << added.err;
    if (said.empty()) said = added.out;
    EXPECT_EQ(added.out, said) << threads;
    EXPECT_TRUE(ReadText(Path(catalog)) == ReadText(Path("j1.clb"))) << threads;
    EXPECT_TRUE(ReadText(Path(std::string("j") + threads + ".CLH")) == ReadText(Path("j1.CLH"))) << threads;
    Outcome extracted = Run({"extract", "j1.clb", "-j", threads, "-C", std::string("out") + threads});
    ASSERT_EQ(extracted.exit, 0) << extracted.err;
  }
  EXPECT_TRUE(Contains(said, "added img3.bmp (60 bytes)\n")) << said;
  EXPECT_TRUE(Contains(said, "replaced img3.bmp (60 bytes)\n")) << said;
  for (const std::string& file : files) {
    const std::string name = std::filesystem::path(file).filename().string();
    const std::string last = std::filesystem::exists(Path("again/" + name)) ? "again/" + name : file;
    for (const char* out : {"out1/", "out2/", "out8/"}) {
      EXPECT_TRUE(ReadText(Path(out + name)) == ReadText(Path(last))) << out << name;
    }
  }
  Outcome checked = Run({"check", "j1.clb", "-j", "3"});
  EXPECT_EQ(checked.exit, 0) << checked.out;
}

// One entry damaged, one in the way of a directory, one whose name names no file, one without a
// member: each is reported, and the others are extracted.
// Every level writes members that come back; exact, the default, writes what no option writes.
TEST_F(CommandsTest, AddTakesALevel) {
  struct Case {
    std::vector<std::string> option;
    int exit;
  };
  const Case cases[] = {{{}, 0},          {{"--level", "exact"}, 0}, {{"--level", "fast"}, 0}, {{"-1"}, 0},
                        {{"--level", "BEST"}, 0}, {{"-9"}, 0},        {{"--level", "slow"}, 2}, {{"-1", "-9"}, 2},
                        {{"-1", "--level", "fast"}, 2}};
  std::vector<std::string> archives;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string catalog = "l" + std::to_string(i) + ".clb";
    ASSERT_EQ(Run({"create", catalog}).exit, 0);
    std::vector<std::string> args{"add", catalog, Sample("rings.bmp"), Sample("stripes.bmp")};
    args.insert(args.end(), cases[i].option.begin(), cases[i].option.end());
    Outcome added = Run(args);
    EXPECT_EQ(added.exit, cases[i].exit) << i << ": " << added.err;
    if (cases[i].exit != 0) continue;
    EXPECT_EQ(Run({"check", catalog}).exit, 0) << i;
    Outcome cat = Run({"cat", catalog, "rings.bmp"});
    EXPECT_TRUE(cat.out == ReadText(Sample("rings.bmp"))) << i;
    archives.push_back(ReadText(Path("l" + std::to_string(i) + ".CLH")));
  }
  ASSERT_EQ(archives.size(), 6u);
  // Members of files carry the files' stamps, so the archives of one level are equal byte for byte.
  EXPECT_TRUE(archives[1] == archives[0]);
  EXPECT_TRUE(archives[3] == archives[2]);
  EXPECT_TRUE(archives[5] == archives[4]);
  EXPECT_LE(archives[4].size(), archives[0].size());
}

TEST_F(CommandsTest, ExtractGoesOnPastWhatItCannotWrite) {
  MakeSampleLibrary();
  std::string archive = ReadText(Path("lib.CLH"));
  archive[static_cast<unsigned char>(archive[0]) + 2u + 5] ^= 0x7F;  // checker.bmp's data
  WriteBytes(Path("lib.CLH"), archive);
  WriteBytes(Path("lib.clb"), ReadText(Path("lib.clb")) + CatalogRecord("/etc/x", 5) + CatalogRecord("a/b", 5) +
                                  CatalogRecord("ghost.bmp", 5));
  std::filesystem::create_directories(Path("out/rings.bmp"));

  Outcome outcome = Run({"extract", "lib.clb", "-C", "out"});
  EXPECT_EQ(outcome.exit, 7);  // the first failure's, checker.bmp's
  for (const char* failure : {"daruze: extract /etc/x: not an entry name, so it names no file in out; skipped\n",
                              "daruze: extract a/b: not an entry name",
                              "daruze: extract rings.bmp: out/rings.bmp is a directory\n",
                              "daruze: extract checker.bmp: cannot read the library's archive",
                              "daruze: extract ghost.bmp: the archive holds no member of that name\n"}) {
    EXPECT_TRUE(Contains(outcome.err, failure)) << failure << "\n" << outcome.err;
  }
  EXPECT_EQ(outcome.out, "extracted out/gradient.bmp\nextracted out/noise.bmp\nextracted out/stripes.bmp\n");
  for (const char* name : {"gradient.bmp", "noise.bmp", "stripes.bmp"}) {
    EXPECT_TRUE(ReadText(Path(std::string("out/") + name)) == ReadText(Sample(name))) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("out/checker.bmp")));
  EXPECT_FALSE(std::filesystem::exists(Path("out/a")));
  EXPECT_TRUE(std::filesystem::is_empty(Path("out/rings.bmp")));

  // Named alone, each failure gives its own status.
  EXPECT_EQ(Run({"extract", "lib.clb", "ghost.bmp", "-C", "out"}).exit, 1);
  EXPECT_EQ(Run({"extract", "lib.clb", "rings.bmp", "-C", "out"}).exit, 4);
  EXPECT_EQ(Run({"extract", "lib.clb", "gradient.bmp", "absent.bmp", "-C", "out"}).exit, 1);
}

TEST_F(CommandsTest, KeepOldFilesLeavesExistingFilesAlone) {
  if (!kSymbolicLinks) GTEST_SKIP() << "no symbolic links can be made here";
  MakeSampleLibrary();
  std::filesystem::create_directory(Path("out"));
  WriteBytes(Path("out/rings.bmp"), "mine");
  std::filesystem::create_symlink("elsewhere", Path("out/noise.bmp"));
  Outcome kept = Run({"extract", "lib.clb", "-k", "-C", "out", "rings.bmp", "noise.bmp", "stripes.bmp"});
  EXPECT_EQ(kept.exit, 0) << kept.err;
  EXPECT_EQ(kept.out,
            "kept out/rings.bmp (a file of that name exists)\nkept out/noise.bmp (a file of that name exists)\n"
            "extracted out/stripes.bmp\n");
  EXPECT_EQ(ReadText(Path("out/rings.bmp")), "mine");
  EXPECT_EQ(std::filesystem::read_symlink(Path("out/noise.bmp")), "elsewhere");
  EXPECT_FALSE(std::filesystem::exists(Path("elsewhere")));
  EXPECT_TRUE(ReadText(Path("out/stripes.bmp")) == ReadText(Sample("stripes.bmp")));

  Outcome replaced = Run({"extract", "lib.clb", "-C", "out", "rings.bmp"});
  EXPECT_EQ(replaced.exit, 0) << replaced.err;
  EXPECT_TRUE(ReadText(Path("out/rings.bmp")) == ReadText(Sample("rings.bmp")));
}

// Reading commands work on the library's own files: a temporary directory with no room for a copy
// of the archive is enough, and nothing is left in it.
TEST_F(CommandsTest, ReadingNeedsNoRoomInTheTemporaryDirectory) {
  MakeSampleLibrary();
  SmallFileSystem tmp(dir() / "tmp", "4k");
  if (!tmp.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  const std::vector<std::string> commands[] = {
      {"list", "lib.clb", "--long"}, {"list", "lib.clb", "--json"},  {"show", "lib.clb", "rings.bmp"},
      {"cat", "lib.clb", "noise.bmp"}, {"extract", "lib.clb", "-C", "out"}, {"check", "lib.clb"},
  };
  for (const std::vector<std::string>& args : commands) {
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.exit, 0) << args[0] << ": " << outcome.err << outcome.out;
    EXPECT_EQ(outcome.err, "") << args[0];
  }
  EXPECT_TRUE(ReadText(Path("out/gradient.bmp")) == ReadText(Sample("gradient.bmp")));
  EXPECT_TRUE(TemporaryLeftovers().empty());
}

}  // namespace
}  // namespace daruze::testing
