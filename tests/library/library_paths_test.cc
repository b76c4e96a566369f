/*
 * Pins down how a library path is split, rebuilt and mixed, and how the archive beside a catalog
 * is found. The path tests compare strings only; the archive test works in a scratch directory
 * whose files build up step by step, so the order of its checks matters.
 */
#include "library/library_paths.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "runtime/testing/fault_platform.h"
#include "test_support.h"

namespace daruze::library {
namespace {

// The extension starts at the last dot after the last slash: A.B.CLB gives A.B and .CLB, while the
// dot in /dir.x/NAME starts none.
TEST(LibraryPaths, SplitAndCompose) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
    const char* extension;
    const char* archive;
  } cases[] = {
      {"/dir/NAME", "/dir/", "NAME", "", "/dir/NAME.CLH"},
      {"/dir.x/NAME", "/dir.x/", "NAME", "", "/dir.x/NAME.CLH"},
      {"/dir/A.B.CLB", "/dir/", "A.B", ".CLB", "/dir/A.B.CLH"},
      {"parts.clb", "", "parts", ".clb", "parts.CLH"},
      {"/", "/", "", "", "/.CLH"},
  };
  for (const Case& c : cases) {
    PathParts parts = SplitPath(c.path);
    EXPECT_EQ(parts.drive, "") << c.path;
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
    EXPECT_EQ(ComposePath(c.path, nullptr, nullptr, nullptr, ".CLH"), c.archive) << c.path;
  }
  // A null part keeps what the path has, while an empty string removes it: here the directory
  // goes, below the extension.
  EXPECT_EQ(ComposePath("/a/b.c", nullptr, "", nullptr, nullptr), "b.c");
  EXPECT_EQ(ComposePath("/a/b.c", nullptr, "/x/", "y", ""), "/x/y");
}

TEST(LibraryPaths, MixPathsTakesMaskedPartsFromTheSecond) {
  // The mask picks parts by bit: 12 takes name and extension, 2 the directory, 15 the whole second
  // path.
  EXPECT_EQ(MixPaths("/tmp/TOVabc123", "/libs/PARTS.CLB", 12), "/tmp/PARTS.CLB");
  EXPECT_EQ(ComposePath(MixPaths("/tmp/TOVabc123", "/libs/PARTS.CLB", 12), nullptr, nullptr, nullptr,
                        "~LB"),
            "/tmp/PARTS~LB");
  EXPECT_EQ(MixPaths("/a/b.c", "/x/y.z", 0), "/a/b.c");
  EXPECT_EQ(MixPaths("/a/b.c", "/x/y.z", 15), "/x/y.z");
  EXPECT_EQ(MixPaths("/a/b.c", "/x/y.z", 2), "/x/b.c");
}

TEST(LibraryPaths, ImagePath) {
  EXPECT_EQ(ImagePath("/img", "A.BMP"), "/img/A.BMP");
  EXPECT_EQ(ImagePath("/img/", "A.BMP"), "/img/A.BMP");
  // An empty directory still gets the slash, so the result lies in the root.
  EXPECT_EQ(ImagePath("", "A.BMP"), "/A.BMP");
}

TEST(LibraryPaths, ArchiveBesideIsFoundIgnoringLetterCase) {
  testing::ScratchDirectory dir;
  runtime::Platform& posix = runtime::SystemPlatform();
  std::string catalog = dir / "parts.clb";
  EXPECT_EQ(ArchivePathBeside(posix, catalog), dir / "parts.CLH");  // none yet
#ifdef _WIN32
  // Windows finds a file whatever the case of its name: the path of the usual name reaches the
  // archive that is there.
  testing::WriteFile(dir / "parts.clh", {1});
  EXPECT_EQ(ArchivePathBeside(posix, catalog), dir / "parts.CLH");
  EXPECT_EQ(testing::ReadFile(dir / "parts.CLH"), testing::Bytes{1});
  return;
#endif
  testing::WriteFile(dir / "parts.clh", {});
  EXPECT_EQ(ArchivePathBeside(posix, catalog), dir / "parts.clh");
  testing::WriteFile(dir / "PARTS.clh", {});
  EXPECT_EQ(ArchivePathBeside(posix, catalog), dir / "parts.CLH");  // two: neither is taken
  testing::WriteFile(dir / "parts.CLH", {});
  EXPECT_EQ(ArchivePathBeside(posix, catalog), dir / "parts.CLH");  // the exact name wins

  // When the directory cannot be listed, the answer is the usual name, just as when no archive
  // exists.
  runtime::FaultPlatform faults(posix);
  faults.FailAlways(runtime::Call::ListDirectory, EACCES);
  EXPECT_EQ(ArchivePathBeside(faults, dir / "other.clb"), dir / "other.CLH");
}

}  // namespace
}  // namespace daruze::library
