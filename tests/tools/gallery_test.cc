// `daruze gallery`: the files it writes, what it refuses, how it escapes what the library holds, and
// the page as a real browser (headless Chromium) draws it.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <daruze/daruze.hpp>

#include "run_program.h"

namespace daruze::testing {
namespace {

// A 24-bit bottom-up BMP of one colour.
[[maybe_unused]] std::string Bmp(int width, int height) {
  int row = (width * 3 + 3) & ~3;
  std::string bytes;
  auto put = [&](uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  bytes += "BM";
  put(static_cast<uint32_t>(54 + row * height), 4);
  put(0, 4);
  put(54, 4);
  put(40, 4);
  put(static_cast<uint32_t>(width), 4);
  put(static_cast<uint32_t>(height), 4);
  put(1, 2);
  put(24, 2);
  put(0, 4);
  put(static_cast<uint32_t>(row * height), 4);
  put(2835, 4);
  put(2835, 4);
  put(0, 8);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) bytes += "\x20\x80\xE0";
    bytes += std::string(static_cast<size_t>(row - width * 3), '\0');
  }
  return bytes;
}

// Width and height as a BMP's header gives them (a negative height is a top-down picture).
[[maybe_unused]] std::pair<int, int> BmpSize(const std::string& bytes) {
  auto at = [&](size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    return static_cast<int32_t>(value);
  };
  return {at(18), std::abs(at(22))};
}

// The names of the files in DIR, sorted.
std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(dir)) names.push_back(item.path().filename().string());
  // A directory is listed in no particular order, so sorting is what makes comparison with a fixed
  // list possible. The order is by byte value, which puts names starting with `~` after those
  // starting with letters. Directories are listed too, such as `images`.
  std::sort(names.begin(), names.end());
  return names;
}

class GalleryTest : public ProgramTest {
 protected:
  void Add(const std::vector<std::string>& args) {
    std::vector<std::string> command{"add", "lib.clb"};
    command.insert(command.end(), args.begin(), args.end());
    Outcome outcome = Run(command);
    ASSERT_EQ(outcome.exit, 0) << outcome.err;
  }
  // Adds entries through the library itself, in the order given: their names are not all names a
  // file can have (Windows holds no "<b>.bmp", and takes no name that is not UTF-8), so no image
  // file or argument could stand for them everywhere.
  void AddThroughLibrary(const std::vector<Image>& images) {
    Library lib;
    ASSERT_TRUE(lib.Open(Path("lib.clb").string(), Mode::Update).ok());
    BatchResult added = lib.Add(images);
    ASSERT_TRUE(added.ok()) << added.status.Describe();
    ASSERT_TRUE(lib.Close().ok());
  }
  std::string Page() const { return ReadText(Path("out/index.html")); }
};

TEST_F(GalleryTest, WritesThePageAndEveryImageAsItIs) {
  MakeSampleLibrary();
  Outcome outcome = Run({"gallery", "lib.clb", "out"});
  ASSERT_EQ(outcome.exit, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "wrote out/index.html: 5 entries, 5 images, 0 faults\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(FilesIn(Path("out")), (std::vector<std::string>{"images", "index.html"}));
  EXPECT_EQ(FilesIn(Path("out/images")), std::vector<std::string>(std::begin(kSamples), std::end(kSamples)));
  for (const char* name : kSamples) {
    EXPECT_TRUE(ReadText(Path(std::string("out/images/") + name)) == ReadText(Sample(name))) << name;
  }
  std::string page = Page();
  EXPECT_TRUE(Contains(page, "5 entries, 23.3 kB packed into 8.5 kB (36.3%); sound")) << page;
  EXPECT_TRUE(Contains(page, "<img src=\"images/rings.bmp\" alt=\"rings.bmp\">")) << page;
  EXPECT_TRUE(Contains(page, "4.7 kB, 253 bytes packed (5.4%)")) << page;
  EXPECT_TRUE(Contains(page, "<section class=\"full\" id=\"entry-3\">")) << page;
  EXPECT_FALSE(Contains(page, "<script")) << page;
  EXPECT_TRUE(TemporaryLeftovers().empty());
}

// An image file keeps its entry's name only where that is a plain file name of the picture it holds.
TEST_F(GalleryTest, NamesImageFilesSafely) {
  ASSERT_EQ(Run({"create", "lib.clb"}).exit, 0);
  std::string bmp = ReadText(Sample("rings.bmp"));
  std::string jpeg("\xFF\xD8\xFF\xE0 not a whole picture", 24);
  const std::pair<std::string, std::string> files[] = {
      {"rings.bmp", bmp},  {"photo.JPEG", jpeg}, {"<b>.bmp", bmp}, {"page.html", bmp},
      {"notes.txt", "plain words"}, {"a b.gif", "GIF89a"},
  };
  std::vector<Image> images;
  for (const auto& [name, bytes] : files) images.push_back(Image::FromBytes(name, bytes));
  AddThroughLibrary(images);
  // A second live record of the same name in another case, as a hand-made catalog may hold.
  WriteBytes(Path("lib.clb"), ReadText(Path("lib.clb")) + CatalogRecord("RINGS.BMP", 4662));

  Outcome outcome = Run({"gallery", "lib.clb", "out"});
  EXPECT_EQ(outcome.exit, 1) << outcome.err;  // the repeated name is a fault
  EXPECT_EQ(FilesIn(Path("out/images")),
            (std::vector<std::string>{"photo.JPEG", "rings.bmp", "~2.bmp", "~3.bmp", "~4.bin", "~5.gif", "~6.bmp"}));
  EXPECT_TRUE(ReadText(Path("out/images/~3.bmp")) == bmp);
  EXPECT_EQ(ReadText(Path("out/images/~4.bin")), "plain words");
  std::string page = Page();
  for (const char* src : {"images/photo.JPEG", "images/~2.bmp", "images/~3.bmp", "images/~5.gif", "images/~6.bmp"}) {
    EXPECT_TRUE(Contains(page, std::string("<img src=\"") + src + "\"")) << src;
  }
  // What is no picture gets a tile of its size and first bytes, and no link to its file.
  EXPECT_TRUE(Contains(page, "no picture: 11 bytes<br>70 6c 61 69 6e 20 77 6f")) << page;
  EXPECT_FALSE(Contains(page, "href=\"images/~4.bin\"")) << page;
}

// Names, blocks and faults reach the page as text, whatever bytes they hold.
TEST_F(GalleryTest, EscapesWhatTheLibraryHolds) {
  ASSERT_EQ(Run({"create", "lib.clb"}).exit, 0);
  std::string name = "<&\"'\xE9\x1B\x85.bmp";
  const std::string image = ReadText(Sample("rings.bmp"));
  const std::string caption = std::string("\x02\x00", 2) + "</pre><script>x()</script>\n\tline 2";  // of kind 2
  const std::string binary("ab<\x00\x01\xFF", 6);
  AddThroughLibrary({Image::FromBytes(name, image, Blocks{caption, binary})});
  WriteBytes(Path("lib.clb"), ReadText(Path("lib.clb")) + CatalogRecord("<i>lost", 10));

  Outcome outcome = Run({"gallery", "lib.clb", "out"});
  EXPECT_EQ(outcome.exit, 1) << outcome.err;
  std::string page = Page();
  std::string shown = "&lt;&amp;&quot;&#39;&#xE9;\\x1B\\x85.bmp";
  EXPECT_TRUE(Contains(page, "<span class=\"name\">" + shown + "</span>")) << page;
  EXPECT_TRUE(Contains(page, "alt=\"" + shown + "\"")) << page;
  EXPECT_TRUE(Contains(page, "<pre class=\"text\">&lt;/pre&gt;&lt;script&gt;x()&lt;/script&gt;\n\tline 2</pre>")) << page;
  EXPECT_TRUE(Contains(page, "<pre class=\"hex\">  00000000  61 62 3c 00 01 ff") && Contains(page, "|ab&lt;...|")) << page;
  EXPECT_TRUE(Contains(page, "<li><b>&lt;i&gt;lost</b>: has no member in the archive</li>")) << page;
  EXPECT_FALSE(Contains(page, "<script") || Contains(page, "<i>")) << page;
  EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      << "the page is ASCII";
}

TEST_F(GalleryTest, WritesIntoADirectoryInUseOnlyWithForce) {
  if (!kSymbolicLinks) GTEST_SKIP() << "no symbolic links can be made here";
  MakeSampleLibrary();
  std::filesystem::create_directories(Path("out/images"));
  WriteBytes(Path("out/mine.txt"), "kept");
  WriteBytes(Path("file"), "a file");
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;
  };
  const Case cases[] = {
      {{"gallery", "lib.clb", "out"}, 4, "daruze: out: not empty (--force writes the gallery into it)\n"},
      {{"gallery", "lib.clb", "file", "--force"}, 4, "daruze: file: exists already and is not a directory\n"},
      {{"gallery", "absent.clb", "new"}, 3, "cannot read the catalog file: not found"},
  };
  for (const Case& c : cases) {
    Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.exit, c.exit) << c.args[2] << ": " << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, c.err)) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(Path("out/index.html")));
  EXPECT_FALSE(std::filesystem::exists(Path("new")));
  EXPECT_EQ(ReadText(Path("file")), "a file");

  // Links standing where the gallery writes are replaced, never written through; a link in place of
  // images/ would carry every image elsewhere, and is refused.
  std::filesystem::create_directory(Path("elsewhere"));
  WriteBytes(Path("elsewhere/target.html"), "not to be touched");
  std::filesystem::create_symlink(Path("elsewhere/target.html"), Path("out/index.html"));
  std::filesystem::create_symlink(Path("elsewhere/target.html"), Path("out/images/rings.bmp"));
  Outcome forced = Run({"gallery", "lib.clb", "out", "--force"});
  ASSERT_EQ(forced.exit, 0) << forced.err;
  EXPECT_EQ(ReadText(Path("out/mine.txt")), "kept");
  EXPECT_FALSE(std::filesystem::is_symlink(Path("out/index.html")));
  EXPECT_FALSE(std::filesystem::is_symlink(Path("out/images/rings.bmp")));
  EXPECT_TRUE(ReadText(Path("out/images/rings.bmp")) == ReadText(Sample("rings.bmp")));
  EXPECT_EQ(ReadText(Path("elsewhere/target.html")), "not to be touched");

  std::filesystem::remove_all(Path("out/images"));
  std::filesystem::create_directory_symlink(Path("elsewhere"), Path("out/images"));
  Outcome linked = Run({"gallery", "lib.clb", "out", "--force"});
  EXPECT_EQ(linked.exit, 4);
  EXPECT_EQ(linked.err, "daruze: out/images: exists already and is not a directory\n");
  EXPECT_EQ(FilesIn(Path("elsewhere")), std::vector<std::string>{"target.html"});
  EXPECT_TRUE(TemporaryLeftovers().empty());
}

TEST_F(GalleryTest, ProgressBarOnATerminal) {
  if (!kTerminals) GTEST_SKIP() << "no terminal that a test can read back here";
  ASSERT_EQ(Run({"create", "lib.clb"}).exit, 0);
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back("img" + std::to_string(i) + ".bmp");
    WriteBytes(Path(files.back()), ReadText(Sample("rings.bmp")));
  }
  Add(files);
  Outcome shown = RunOnTerminal({"gallery", "lib.clb", "out"});
  EXPECT_EQ(shown.exit, 0) << shown.out;
  EXPECT_TRUE(Contains(shown.out, "checking [")) << shown.out;
  EXPECT_TRUE(Contains(shown.out, "extracting [") && Contains(shown.out, "8/8 img7.bmp")) << shown.out;
}

#ifndef _WIN32
// A browser on the machine that runs the tests: not drawn again for the Windows build.

// Headless Chromium, found on PATH or named by DARUZE_CHROMIUM; empty when there is none.
std::string FindChromium() {
  // A name given in the environment is taken as it stands, without a look at the file, and wins
  // over PATH. A variable set to nothing counts as unset.
  if (const char* named = std::getenv("DARUZE_CHROMIUM"); named != nullptr && *named != '\0') return named;
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "";
  // The `<=` lets the loop visit an empty last part too. For `a:b`, start goes 0, 2, 4 and stops
  // beyond length 3. An empty part gives plain `chromium`, looked up in the current directory, as
  // PATH rules have it.
  for (size_t start = 0; start <= directories.size();) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::filesystem::path candidate = std::filesystem::path(directories.substr(start, end - start)) / "chromium";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return "";
}

// The page drawn by a real browser: every tile in catalog order with its picture decoded at the size
// its file gives, the damaged and the missing entry saying so, names and blocks shown as text, and a
// tile's full view opened by the URL's fragment alone, with CSS.
class GalleryBrowserTest : public GalleryTest {
 protected:
  void SetUp() override {
    GalleryTest::SetUp();
    chromium_ = FindChromium();
    // A skip in SetUp keeps the test body from running, so Browse can count on a path being set.
    if (chromium_.empty()) GTEST_SKIP() << "chromium is not on PATH (DARUZE_CHROMIUM may name it); no browser test";
  }

  // Runs the browser on `url` with `extra` switches; its standard output.
  std::string Browse(const std::vector<std::string>& extra, const std::string& url) {
    std::filesystem::path profile = Path("profile"), out = Path("browser.out"), err = Path("browser.err");
    // Each call starts from an empty profile, so nothing stored by one run, such as settings or a
    // lock, affects the next.
    std::filesystem::remove_all(profile);
    std::filesystem::create_directory(profile);
    std::vector<std::string> args{chromium_, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                  "--disable-dev-shm-usage", "--user-data-dir=" + profile.string()};
    // Chromium refuses to start as root with its sandbox on, which is the usual case in a
    // container.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    pid_t pid = fork();
    if (pid == 0) {
      // The child leads a process group of its own, and the browser's helpers join it. That is
      // what lets the timeout below stop all of them through one negative pid without touching the
      // test itself.
      setpgid(0, 0);
      // _exit and not exit: the child shares copies of the test's buffers and exit handlers, which
      // must not be flushed or run a second time.
      if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      // execv wants an array ended by a null pointer. The pointers refer into `args`, which stays
      // unchanged until the call.
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. The status is nonzero, so the expectation at the end of the
      // function reports it.
      _exit(127);
    }
    // A browser that hangs is stopped, with its helpers, so the test fails instead of waiting.
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // With WNOHANG, 0 means still running. The child's pid ends the loop with `status` filled in,
    // and so does an error.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(-pid, SIGKILL);
        // Collects the killed process, so that no zombie is left. `status` now tells of a signal,
        // which fails the check below as well.
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "chromium did not finish";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(err);
    // Returned even after a failed check, which is not fatal here, so callers test what they find
    // in it.
    return ReadText(out);
  }

  std::string chromium_;
};

// Frames the gallery and reports what the browser made of it, as JSON in #result.
constexpr const char* kProbe = R"(<!DOCTYPE html>
<html><body>
<iframe id="grid" src="out/index.html" width="1200" height="800"></iframe>
<iframe id="full" src="out/index.html#entry-6" width="1200" height="800"></iframe>
<pre id="result"></pre>
<script>
window.addEventListener("load", () => {
  const grid = document.getElementById("grid").contentDocument;
  const full = document.getElementById("full").contentDocument;
  const report = {
    tiles: [...grid.querySelectorAll(".tile")].map(tile => {
      const img = tile.querySelector("img");
      return {name: tile.querySelector(".name").textContent, text: tile.textContent,
              src: img ? img.getAttribute("src") : null, complete: img ? img.complete : null,
              width: img ? img.naturalWidth : null, height: img ? img.naturalHeight : null};
    }),
    scripts: grid.querySelectorAll("script").length + full.querySelectorAll("script").length,
    shown: [...full.querySelectorAll(".full")].filter(s => getComputedStyle(s).display !== "none")
             .map(s => ({id: s.id, heading: s.querySelector("h2").textContent,
                         blocks: [...s.querySelectorAll("pre")].map(p => p.textContent)})),
  };
  document.getElementById("result").textContent = JSON.stringify(report);
});
</script>
</body></html>
)";

TEST_F(GalleryBrowserTest, DrawsEveryTileAndTheFullView) {
  ASSERT_EQ(Run({"create", "lib.clb"}).exit, 0);
  // broken.bmp comes first, so its member's data begins at the archive's first header size + 2.
  WriteBytes(Path("broken.bmp"), ReadText(Sample("checker.bmp")));
  Add({"broken.bmp"});
  std::vector<std::string> files;
  for (const char* name : kSamples) files.push_back(Sample(name));
  Add(files);
  std::string script = "<script>.bmp";
  WriteBytes(Path(script), Bmp(7, 5));
  WriteBytes(Path("caption.txt"), "<script>document.title='x'</script>");
  Add({"--kind", "2", "--block1", "caption.txt", script});
  WriteBytes(Path("notes.txt"), "plain notes");
  Add({"notes.txt"});
  std::string archive = ReadText(Path("lib.CLH"));
  size_t data = static_cast<unsigned char>(archive[0]) + 2u;
  archive[data + 5] = static_cast<char>(archive[data + 5] ^ 0xFF);
  WriteBytes(Path("lib.CLH"), archive);
  WriteBytes(Path("lib.clb"), ReadText(Path("lib.clb")) + CatalogRecord("lost.bmp", 100));

  Outcome made = Run({"gallery", "lib.clb", "out"});
  ASSERT_EQ(made.exit, 1) << made.err;
  EXPECT_EQ(made.out, "wrote out/index.html: 9 entries, 7 images, 2 faults\n");
  WriteBytes(Path("probe.html"), kProbe);
  std::string dom = Browse({"--allow-file-access-from-files", "--dump-dom"}, "file://" + Path("probe.html").string());

  const std::string start = "<pre id=\"result\">";
  size_t begin = dom.find(start), end = dom.find("</pre>", begin);
  ASSERT_TRUE(begin != std::string::npos && end != std::string::npos) << dom;
  std::string json = dom.substr(begin + start.size(), end - begin - start.size());
  const std::pair<const char*, const char*> references[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [escaped, plain] : references) {
    for (size_t at; (at = json.find(escaped)) != std::string::npos;) json.replace(at, std::strlen(escaped), plain);
  }
  nlohmann::json report = nlohmann::json::parse(json);

  std::vector<std::string> expected{"broken.bmp"};
  expected.insert(expected.end(), std::begin(kSamples), std::end(kSamples));
  expected.insert(expected.end(), {script, "notes.txt", "lost.bmp"});
  ASSERT_EQ(report["tiles"].size(), expected.size()) << report.dump(1);
  for (size_t i = 0; i < expected.size(); ++i) {
    const nlohmann::json& tile = report["tiles"][i];
    EXPECT_EQ(tile["name"], expected[i]);
    if (i >= 1 && i <= 6) {
      std::string file = i <= 5 ? ReadText(Sample(expected[i])) : Bmp(7, 5);
      auto [width, height] = BmpSize(file);
      EXPECT_EQ(tile["complete"], true) << expected[i];
      EXPECT_EQ(tile["width"], width) << expected[i] << ": the browser did not decode the picture";
      EXPECT_EQ(tile["height"], height) << expected[i];
      EXPECT_TRUE(ReadText(Path("out/" + tile["src"].get<std::string>())) == file) << expected[i];
    } else {
      EXPECT_TRUE(tile["src"].is_null()) << expected[i];
    }
  }
  auto text = [&](size_t tile) { return report["tiles"][tile]["text"].get<std::string>(); };
  EXPECT_TRUE(Contains(text(0), "damaged")) << text(0);
  EXPECT_TRUE(Contains(text(7), "no picture: 11 bytes")) << text(7);
  EXPECT_TRUE(Contains(text(8), "missing")) << text(8);
  EXPECT_EQ(report["scripts"], 0);
  ASSERT_EQ(report["shown"].size(), 1u) << report.dump(1);
  EXPECT_EQ(report["shown"][0]["id"], "entry-6");
  EXPECT_EQ(report["shown"][0]["heading"], script);
  EXPECT_EQ(report["shown"][0]["blocks"][0], "<script>document.title='x'</script>");

  // The screenshot is kept for a person to look at; nothing is compared with it.
  std::filesystem::path artefacts = DARUZE_TEST_ARTEFACTS;
  std::filesystem::create_directories(artefacts);
  std::filesystem::path screenshot = artefacts / "gallery.png";
  std::filesystem::remove(screenshot);
  Browse({"--hide-scrollbars", "--window-size=1280,900", "--screenshot=" + screenshot.string()},
         "file://" + Path("out/index.html").string());
  EXPECT_EQ(ReadText(screenshot).substr(0, 8), "\x89PNG\r\n\x1A\n");
}

#endif

}  // namespace
}  // namespace daruze::testing
