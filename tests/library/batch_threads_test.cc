// Batches when the system cannot start every thread asked for: each batch of the C++ interface
// goes on with the threads that started (the caller's own at least) and gives what it gives on one
// thread, whether the first, a middle or the last thread fails to start.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "daruze/daruze.hpp"
#include "library/library_engine.h"
#include "library/maintenance/batch.h"
#include "test_support.h"

namespace daruze {
namespace {

// An entry's image as the tests compare them, through Read.
inline Status ReadInto(const Library& lib, std::string_view name, std::vector<uint8_t>& out) {
  Result<std::vector<std::byte>> read = lib.Read(name);
  out.clear();
  if (read) out.assign(ByteView(*read).u8().begin(), ByteView(*read).u8().end());
  return read.status();
}

using Bytes = std::vector<uint8_t>;
constexpr unsigned kThreads = 4;
constexpr size_t kImages = 24;

Bytes Picture(unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(3000 + seed * 97);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = i >= 7 && random() % 3 != 0 ? bytes[i - 7] : static_cast<uint8_t>(random() % 32);
  }
  return bytes;
}

std::string Name(size_t i) { return "P" + std::to_string(i) + ".BMP"; }

// Where a batch's thread starts begin to fail: from then on every start fails, as when the
// process has run out of room for threads.
struct Refusal {
  const char* what;
  size_t (*from)(unsigned wanted);
};

class BatchThreadsTest : public ::testing::TestWithParam<Refusal> {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < kImages; ++i) pictures_.push_back(Picture(static_cast<unsigned>(i)));
    for (size_t i = 0; i < kImages; ++i) images_.push_back(Image{Name(i), {}, pictures_[i], {}});
  }
  void TearDown() override {
    library::SetThreadStartRefusal(nullptr);
    EXPECT_GT(refused_, 0u) << "no thread start was refused";
  }

  void Refuse() {
    library::SetThreadStartRefusal(
        [this, from = GetParam().from](size_t started, unsigned wanted) {
          const bool refuse = started >= from(wanted);
          refused_ += refuse;
          return refuse;
        });
  }

  // A library of the pictures made on one thread.
  void MakeLibrary(const std::string& catalog) {
    Library lib;
    ASSERT_TRUE(lib.Create(catalog).ok());
    ASSERT_TRUE(lib.Add(images_, BatchOptions(1)).ok());
    ASSERT_TRUE(lib.Close().ok());
  }

  testing::ScratchDirectory dir_;
  std::vector<Bytes> pictures_;
  std::vector<Image> images_;
  unsigned refused_ = 0;  // under the refusal's lock
};

TEST_P(BatchThreadsTest, AddWritesWhatOneThreadWrites) {
  MakeLibrary(dir_ / "one.clb");
  Refuse();
  Library lib;
  ASSERT_TRUE(lib.Create(dir_ / "many.clb").ok());
  size_t added = 0;
  {
    BatchResult batch = lib.Add(images_, BatchOptions(kThreads));
    ASSERT_TRUE(batch.ok());
    added = batch.done;
  }
  EXPECT_EQ(added, kImages);
  ASSERT_TRUE(lib.Close().ok());
  EXPECT_EQ(testing::ReadFile(dir_ / "many.CLH").size(), testing::ReadFile(dir_ / "one.CLH").size());
  Library read;
  ASSERT_TRUE(read.Open(dir_ / "many.clb", Mode::Read).ok());
  for (size_t i = 0; i < kImages; ++i) {
    Bytes image;
    ASSERT_TRUE(ReadInto(read, Name(i), image).ok());
    EXPECT_EQ(image, pictures_[i]) << Name(i);
  }
}

TEST_P(BatchThreadsTest, ExtractVerifyAndSalvageDoEveryEntry) {
  MakeLibrary(dir_ / "lib.clb");
  Refuse();
  Library lib;
  ASSERT_TRUE(lib.Open(dir_ / "lib.clb", Mode::Read).ok());
  std::vector<std::string> names;
  for (size_t i = 0; i < kImages; ++i) names.push_back(Name(i));
  std::vector<Status> each;
  ASSERT_TRUE((each = lib.ExtractTo(names, dir_.Path(), BatchOptions(kThreads)).each, lib.ExtractTo(names, dir_.Path(), BatchOptions(kThreads)).status).ok());
  ASSERT_EQ(each.size(), kImages);
  for (size_t i = 0; i < kImages; ++i) {
    EXPECT_TRUE(each[i].ok()) << Name(i);
    EXPECT_EQ(testing::ReadFile(dir_ / Name(i)), pictures_[i]) << Name(i);
  }

  VerifyReport verified;
  ASSERT_TRUE(lib.Verify(verified, kThreads).ok());
  EXPECT_TRUE(verified.faults.empty());
  EXPECT_EQ(verified.members, kImages);

  SalvageReport salvaged;
  SalvageOptions options;
  options.threads = kThreads;
  ASSERT_TRUE(Library::Salvage(dir_ / "lib.clb", dir_ / "new.clb", salvaged, options).ok());
  EXPECT_EQ(salvaged.verified, kImages);
  EXPECT_TRUE(salvaged.complete());
}

INSTANTIATE_TEST_SUITE_P(Refusals, BatchThreadsTest,
                         ::testing::Values(Refusal{"First", [](unsigned) -> size_t { return 0; }},
                                           Refusal{"Middle", [](unsigned wanted) -> size_t { return wanted / 2; }},
                                           Refusal{"Last", [](unsigned wanted) -> size_t { return wanted - 1; }}),
                         [](const ::testing::TestParamInfo<Refusal>& param) { return param.param.what; });

// A batch that asks for no count of threads runs on as many as its engine's options give.
TEST(BatchThreadCount, ABatchAskingForNoneRunsOnTheEnginesCount) {
  testing::ScratchDirectory dir;
  std::vector<Bytes> pictures;
  for (unsigned i = 0; i < 8; ++i) pictures.push_back(Picture(i));
  std::vector<Image> images;
  for (size_t i = 0; i < pictures.size(); ++i) images.push_back(Image{Name(i), {}, pictures[i], {}});
  Library lib;
  Options options;
  options.threads = 3;
  LibraryEngine::Use(lib, options);
  ASSERT_TRUE(lib.Create(dir / "lib.clb").ok());
  unsigned asked = 0;
  library::SetThreadStartRefusal([&](size_t, unsigned wanted) {
    asked = std::max(asked, wanted);
    return false;
  });
  EXPECT_TRUE(lib.Add(images, BatchOptions(0)).ok());
  library::SetThreadStartRefusal(nullptr);
  EXPECT_EQ(asked, 3u);
  EXPECT_TRUE(lib.Close().ok());
}

}  // namespace
}  // namespace daruze
