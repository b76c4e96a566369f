// Extraction into a folder that is moved while the files go in: every file goes into the folder
// that was opened, never through a link put in its place, whether the swap comes before the first,
// a middle or the last file, on one thread or several.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "daruze/daruze.hpp"
#include "library/engine.h"
#include "library/library_engine.h"
#include "library/maintenance/batch.h"
#include "runtime/hooked_platform.h"
#include "test_support.h"

namespace daruze {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kImages = 12;

std::string Name(size_t i) { return "E" + std::to_string(i) + ".BMP"; }

Bytes Picture(size_t seed) {
  std::mt19937 random(static_cast<unsigned>(seed));
  Bytes bytes(1000 + seed * 31);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random() % 8);
  return bytes;
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder)) names.push_back(item.path().filename());
  return names;
}

// Before the `at`th call of `call` (a look at a destination name unless said), base/sub is renamed
// to base/moved and a link base/sub -> ../outside put in its place.
class Swapper final : public runtime::HookedPlatform {
 public:
  Swapper(runtime::Platform& real, std::string base, uint64_t at, runtime::Call call = runtime::Call::StatIn)
      : HookedPlatform(real), base_(std::move(base)), at_(at), call_(call) {}
  bool Swapped() const { return swapped_; }

 private:
  int Before(const runtime::CallSite& site) override {
    if (site.call == call_ && ++looks_ == at_) {
      swapped_ = ::rename((base_ + "/sub").c_str(), (base_ + "/moved").c_str()) == 0 &&
                 ::symlink("../outside", (base_ + "/sub").c_str()) == 0;
    }
    return 0;
  }

  std::string base_;
  uint64_t at_;
  runtime::Call call_;
  std::atomic<uint64_t> looks_{0};
  std::atomic<bool> swapped_{false};
};

struct Swap {
  const char* what;
  uint64_t at;  // the look at a name before which the folder is swapped
  unsigned threads;
};

class ExtractFolderTest : public ::testing::TestWithParam<Swap> {};

TEST_P(ExtractFolderTest, EveryFileGoesIntoTheFolderOpened) {
  testing::ScratchDirectory dir;
  const std::string base = dir / "base";
  std::filesystem::create_directories(base + "/sub");
  std::filesystem::create_directories(dir / "outside");
  std::vector<Bytes> pictures;
  std::vector<std::string> names;
  {
    Library lib;
    ASSERT_TRUE(lib.Create(dir / "lib.clb").ok());
    for (size_t i = 0; i < kImages; ++i) {
      pictures.push_back(Picture(i));
      names.push_back(Name(i));
      ASSERT_TRUE(lib.AddBytes(names[i], pictures[i], {}).ok());
    }
    ASSERT_TRUE(lib.Close().ok());
  }

  runtime::Platform& machine = runtime::SystemPlatform();
  Swapper swapper(machine, base, GetParam().at);
  Options options;
  options.platform = &swapper;
  Engine engine(options);
  library::BatchExtract batch(engine, dir / "lib.CLH");
  std::vector<Status> each;
  EXPECT_TRUE(batch.Run(names, base + "/sub", GetParam().threads, &each, nullptr).ok());
  ASSERT_TRUE(swapper.Swapped());
  EXPECT_TRUE(NamesIn(dir / "outside").empty());
  ASSERT_EQ(each.size(), kImages);
  for (size_t i = 0; i < kImages; ++i) {
    EXPECT_TRUE(each[i].ok()) << names[i];
    EXPECT_EQ(testing::ReadFile(base + "/moved/" + names[i]), pictures[i]) << names[i];
  }
  EXPECT_EQ(NamesIn(base + "/moved").size(), kImages);
}

// Salvage writes the new library into the folder that held its path when it began: the folder
// swapped for a link once the new library's working copies are being made, nothing goes elsewhere.
TEST(SalvageFolderTest, TheNewLibraryGoesIntoTheFolderOpened) {
  testing::ScratchDirectory dir;
  const std::string base = dir / "base";
  std::filesystem::create_directories(base + "/sub");
  {
    // A system that gives no path reaching an open folder (a portable POSIX build) writes the new
    // library by its path.
    runtime::Platform& machine = runtime::SystemPlatform();
    const int folder = machine.OpenDirectory(base.c_str());
    std::string reached;
    const bool reachable = folder > 0 && machine.PathInFolder(folder, "x", reached) == 0;
    if (folder > 0) machine.Close(folder);
    if (!reachable) GTEST_SKIP() << "no path reaches an open folder here";
  }
  std::filesystem::create_directories(dir / "outside");
  {
    Library lib;
    ASSERT_TRUE(lib.Create(dir / "lib.clb").ok());
    for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(lib.AddBytes(Name(i), Picture(i), {}).ok());
    ASSERT_TRUE(lib.Close().ok());
  }
  testing::TemporaryDirectoryOverride temporary(dir.Path());
  for (runtime::Call call : {runtime::Call::OpenAnonymous, runtime::Call::MakeTemporary}) {
    Swapper swapper(runtime::SystemPlatform(), base, 1, call);
    Options options;
    options.platform = &swapper;
    SalvageReport report;
    ASSERT_TRUE(LibraryEngine::Salvage(options, dir / "lib.clb", base + "/sub/new.clb", report).ok());
    if (!swapper.Swapped()) continue;  // the working copies were made the other way
    EXPECT_TRUE(NamesIn(dir / "outside").empty());
    EXPECT_EQ(report.verified, 3u);
    Library salvaged;
    ASSERT_TRUE(salvaged.Open(base + "/moved/new.clb", Mode::Read).ok());
    EXPECT_EQ(salvaged.size(), 3u);
    return;
  }
  FAIL() << "no working copy was made";
}

// Threads beside the caller's that find no descriptor for the archive leave their work to the
// others: every file is extracted, and none fails for want of a descriptor.
TEST(ExtractThreadsTest, ThreadsWithoutDescriptorsLeaveTheirWorkToTheOthers) {
  testing::ScratchDirectory dir;
  std::vector<std::string> names;
  {
    Library lib;
    ASSERT_TRUE(lib.Create(dir / "lib.clb").ok());
    for (size_t i = 0; i < kImages; ++i) {
      names.push_back(Name(i));
      ASSERT_TRUE(lib.AddBytes(names[i], Picture(i), {}).ok());
    }
    ASSERT_TRUE(lib.Close().ok());
  }
  class Starved final : public runtime::HookedPlatform {
   public:
    explicit Starved(runtime::Platform& real) : HookedPlatform(real) {}
    std::atomic<int> refused{0};

   private:
    int Before(const runtime::CallSite& site) override {
      // The caller's thread is slowed down, so that the others are sure to take work.
      if (site.call == runtime::Call::StatIn && std::this_thread::get_id() == caller_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (site.call != runtime::Call::Open || std::this_thread::get_id() == caller_) return 0;
      ++refused;
      return EMFILE;
    }
    std::thread::id caller_ = std::this_thread::get_id();
  };
  Starved starved(runtime::SystemPlatform());
  Options options;
  options.platform = &starved;
  Engine engine(options);
  library::BatchExtract batch(engine, dir / "lib.CLH");
  std::filesystem::create_directory(dir / "out");
  std::vector<Status> each;
  EXPECT_TRUE(batch.Run(names, dir / "out", 4, &each, nullptr).ok());
  EXPECT_GT(starved.refused, 0);
  for (size_t i = 0; i < kImages; ++i) {
    EXPECT_TRUE(each[i].ok()) << names[i] << ": " << each[i].Describe();
    EXPECT_EQ(testing::ReadFile(dir / ("out/" + names[i])), Picture(i)) << names[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Swaps, ExtractFolderTest,
                         ::testing::Values(Swap{"BeforeTheFirst", 1, 1}, Swap{"InTheMiddle", kImages / 2, 1},
                                           Swap{"BeforeTheLast", kImages, 1}, Swap{"InTheMiddleOnFourThreads", kImages / 2, 4}),
                         [](const ::testing::TestParamInfo<Swap>& param) { return param.param.what; });

}  // namespace
}  // namespace daruze
