// Bad input from the host: null pointers wherever the interface needs one, block lengths and
// kinds outside the catalog format, entry names of every forbidden form and paths that cannot be
// a library's. Each call returns 0, crashes nothing and changes no file; where it was given a
// status word, a failure is reported in it (except where the library's contract says the refusal
// records no condition). A call without a status word is refused and does nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <string>

#include "dar_uze.h"
#include "library/capi/module.h"
#include "library_scenario.h"

namespace daruze::hardening {
namespace {

class HostInput : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Usable());
    WriteSmallLibrary(folder_);
    std::filesystem::create_directory(folder_.caller + "/SUB");
    for (const char* image : {"/A.BMP", "/D.BMP", "/SUB/E.BMP", "/ABCDEFGHIJ.BMP"}) {
      WriteFileBytes(folder_.caller + image, Bytes(100, 'x'));
    }
    ResetModule(nullptr);
    StatusWord word = 0;
    handle_ = DARUZE_OPEN(folder_.catalog.c_str(), 2, &count_, &word);
    ASSERT_NE(handle_, 0) << std::hex << word;
    struct stat info;
    ASSERT_EQ(fstat(handle_, &info), 0);
    catalogSize_ = info.st_size;
  }

  void TearDown() override {
    StatusWord word = 0;
    if (handle_ != 0) DARUZE_CLOSEABORT(handle_, &word);
    ResetModule(nullptr);
  }

  // The working catalog holds what it held when the library was opened, and the caller's files too.
  void ExpectNothingWritten() {
    struct stat info;
    ASSERT_EQ(fstat(handle_, &info), 0);
    EXPECT_EQ(info.st_size, catalogSize_) << "the catalog was written to";
    EXPECT_EQ(ReadFileBytes(folder_.archive), Bytes{0}) << "the archive was written to";
  }

  LibraryFolder folder_{false};
  int handle_ = 0;
  uint16_t count_ = 0;
  off_t catalogSize_ = 0;
};

TEST_F(HostInput, NullPointersAreRefused) {
  EntryInfo info;
  uint16_t index = 0, count = 0;
  uint8_t block[] = {0x02, 0x00};
  EntryData data{sizeof block, block, 0, nullptr, 0};
  const char* catalog = folder_.catalog.c_str();
  const char* directory = folder_.caller.c_str();
  struct Case {
    const char* what;
    std::function<int(StatusWord*)> call;
  };
  const Case cases[] = {
      {"OPEN, no path", [&](StatusWord* w) { return DARUZE_OPEN(nullptr, 2, &count, w); }},
      {"OPEN, no count", [&](StatusWord* w) { return DARUZE_OPEN(catalog, 1, nullptr, w); }},
      {"CREATE, no path", [&](StatusWord* w) { return DARUZE_CREATE(nullptr, w); }},
      {"GETNEXT, no info", [&](StatusWord* w) { return DARUZE_ENTRYGETNEXT(handle_, nullptr, w); }},
      {"GETBYID, no info", [&](StatusWord* w) { return DARUZE_ENTRYGETBYID(handle_, 0, nullptr, w); }},
      {"EXISTS, no name", [&](StatusWord* w) { return DARUZE_ENTRYEXISTS(handle_, nullptr, &index, w); }},
      {"EXISTS, no index", [&](StatusWord* w) { return DARUZE_ENTRYEXISTS(handle_, "A.BMP", nullptr, w); }},
      {"UPDATE, no data", [&](StatusWord* w) { return DARUZE_ENTRYUPDATE(handle_, nullptr, directory, "D.BMP", w); }},
      {"UPDATE, no directory", [&](StatusWord* w) { return DARUZE_ENTRYUPDATE(handle_, &data, nullptr, "D.BMP", w); }},
      {"UPDATE, no name", [&](StatusWord* w) { return DARUZE_ENTRYUPDATE(handle_, &data, directory, nullptr, w); }},
      {"EXTRACT, no catalog", [&](StatusWord* w) { return DARUZE_ENTRYEXTRACT(nullptr, directory, "A.BMP", w); }},
      {"EXTRACT, no directory", [&](StatusWord* w) { return DARUZE_ENTRYEXTRACT(catalog, nullptr, "A.BMP", w); }},
      {"EXTRACT, no name", [&](StatusWord* w) { return DARUZE_ENTRYEXTRACT(catalog, directory, nullptr, w); }},
      {"REMOVE, no name", [&](StatusWord* w) { return DARUZE_ENTRYREMOVE(handle_, nullptr, w); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatusWord word = 0;
    EXPECT_EQ(c.call(&word), 0);
    EXPECT_NE(ConditionOf(word), 0u) << "word " << std::hex << word;
    ExpectNothingWritten();
  }
  // Without a word as well: refused all the same.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", no word");
    EXPECT_EQ(c.call(nullptr), 0);
    ExpectNothingWritten();
  }
  // Calls that would succeed with a word do nothing without one: the close neither commits nor
  // closes.
  EXPECT_EQ(DARUZE_ENTRYGETBYID(handle_, 2, &info, nullptr), 0);
  EXPECT_EQ(DARUZE_CLOSE(handle_, nullptr), 0);
  EXPECT_EQ(DARUZE_CLOSEABORT(handle_, nullptr), 0);
  ExpectNothingWritten();
  // The library is still open and answers.
  StatusWord word = 0;
  EXPECT_EQ(DARUZE_ENTRYGETBYID(handle_, 2, &info, &word), 1) << std::hex << word;
}

TEST_F(HostInput, BlocksOutsideTheFormatAreRefused) {
  uint8_t kind1[16] = {0x01, 0x00};
  uint8_t kind2[4] = {0x02, 0x00};
  uint8_t kind3[4] = {0x03, 0x00};
  struct Case {
    const char* what;
    EntryData data;
  };
  const Case cases[] = {
      {"block 1 length below 0", {-1, kind2, 0, nullptr, 0}},
      {"block 2 length below 0", {0, nullptr, -4, kind2, 0}},
      {"block 1 of one byte", {1, kind2, 0, nullptr, 0}},
      {"kind 1 shorter than 16", {15, kind1, 0, nullptr, 0}},
      {"kind 3", {sizeof kind3, kind3, 0, nullptr, 0}},
      {"block 1 length without its bytes", {INT32_MAX, nullptr, 0, nullptr, 0}},
      {"block 2 length without its bytes", {0, nullptr, INT32_MAX, nullptr, 0}},
      // Lengths no catalog can hold: refused before a byte of the blocks is read.
      {"block 1 past the largest catalog offset", {INT32_MAX - 8, kind2, 0, nullptr, 0}},
      {"both blocks past the largest catalog offset", {INT32_MAX / 2, kind2, INT32_MAX / 2, kind2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntryData data = c.data;
    StatusWord word = 0;
    EXPECT_EQ(DARUZE_ENTRYUPDATE(handle_, &data, folder_.caller.c_str(), "D.BMP", &word), 0);
    ExpectNothingWritten();
  }
}

TEST_F(HostInput, ForbiddenNamesAreRefused) {
  const std::string longName(300, 'N');
  const char* names[] = {"",          "ABCDEFGHIJ.BMP", longName.c_str(), ".HIDDEN", "SUB/E.BMP",
                         "SUB\\E.BMP", "C:E.BMP",        "../A.BMP",       "/A.BMP",  "A.BMP/"};
  uint8_t block[] = {0x02, 0x00};
  for (const char* name : names) {
    SCOPED_TRACE(std::string("name \"") + name + "\"");
    StatusWord word = 0;
    EntryData data{sizeof block, block, 0, nullptr, 0};
    EXPECT_EQ(DARUZE_ENTRYUPDATE(handle_, &data, folder_.caller.c_str(), name, &word), 0);
    EXPECT_NE(ConditionOf(word), 0u) << "word " << std::hex << word;
    ExpectNothingWritten();
    word = 0;
    EXPECT_EQ(DARUZE_ENTRYREMOVE(handle_, name, &word), 0);
    ExpectNothingWritten();
    word = 0;
    std::vector<std::string> before = ListNames(folder_.caller);
    EXPECT_EQ(DARUZE_ENTRYEXTRACT(folder_.catalog.c_str(), folder_.caller.c_str(), name, &word), 0);
    EXPECT_EQ(ListNames(folder_.caller), before);
  }
}

TEST_F(HostInput, AbsurdLibraryPathsAreRefused) {
  const std::string longPath = "/tmp/" + std::string(5000, 'p') + ".CLB";
  const std::string directory = folder_.caller;
  for (const std::string& path : {std::string(""), directory, directory + "/", longPath}) {
    SCOPED_TRACE("path \"" + path.substr(0, 60) + "\"");
    StatusWord word = 0;
    uint16_t count = 0;
    EXPECT_EQ(DARUZE_OPEN(path.c_str(), 1, &count, &word), 0);
    EXPECT_NE(ConditionOf(word), 0u) << "word " << std::hex << word;
  }
}

}  // namespace
}  // namespace daruze::hardening
