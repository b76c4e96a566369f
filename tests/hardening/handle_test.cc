// The library answers only to the catalog handle it returned. A stale handle (after the close,
// when the descriptor may already stand for another of the host's files) or any other descriptor
// is refused with result 0 and a failure in the status word, and no byte of any file is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "dar_uze.h"
#include "library/capi/module.h"
#include "library_scenario.h"

namespace daruze::hardening {
namespace {

struct Call {
  const char* name;
  std::function<int(int handle, StatusWord*)> call;
  // The word a refused handle gives on a word that was 0: the failure of the function's first step
  // on the handle (a read for the queries and for the entry changes, which name the working
  // catalog first and begin with its search; the close for the closes).
  StatusWord word;
};

// Every function that takes a handle, with arguments that would change files if it were accepted.
std::vector<Call> HandleCalls(const LibraryFolder& folder) {
  static const uint8_t block[] = {0x02, 0x00};
  std::string directory = folder.caller;
  return {
      {"GETNEXT", [](int h, StatusWord* w) { EntryInfo info; return DARUZE_ENTRYGETNEXT(h, &info, w); }, 0xE320},
      {"GETBYID", [](int h, StatusWord* w) { EntryInfo info; return DARUZE_ENTRYGETBYID(h, 1, &info, w); }, 0xE320},
      {"EXISTS", [](int h, StatusWord* w) { uint16_t i; return DARUZE_ENTRYEXISTS(h, "B.BMP", &i, w); }, 0xE320},
      {"UPDATE", [directory](int h, StatusWord* w) {
         EntryData data{sizeof block, block, 0, nullptr, 0};
         return DARUZE_ENTRYUPDATE(h, &data, directory.c_str(), "D.BMP", w);
       }, 0xE324},
      {"REMOVE", [](int h, StatusWord* w) { return DARUZE_ENTRYREMOVE(h, "B.BMP", w); }, 0xE324},
      {"CLOSE", [](int h, StatusWord* w) { return DARUZE_CLOSE(h, w); }, 0xE520},
      {"CLOSEABORT", [](int h, StatusWord* w) { return DARUZE_CLOSEABORT(h, w); }, 0xE520},
  };
}

class ForeignHandle : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Usable());
    WriteSmallLibrary(folder_);
    WriteFileBytes(folder_.caller + "/D.BMP", Bytes(100, 'd'));
    hostFile_ = folder_.caller + "/HOST.DAT";
    ResetModule(nullptr);
  }
  void TearDown() override { ResetModule(nullptr); }

  // A file of the host's, with bytes that the catalog functions would take for records.
  int OpenHostFile() {
    WriteFileBytes(hostFile_, *ReadFileBytes(folder_.catalog));
    return open(hostFile_.c_str(), O_RDWR | O_CLOEXEC);
  }

  // Each call on `handle` is refused and leaves the host's file and its position as they were.
  void ExpectRefused(int handle, int hostDescriptor) {
    const Bytes before = *ReadFileBytes(hostFile_);
    for (const Call& c : HandleCalls(folder_)) {
      SCOPED_TRACE(std::string(c.name) + " on handle " + std::to_string(handle));
      off_t position = hostDescriptor > 0 ? lseek(hostDescriptor, 3, SEEK_SET) : 0;
      StatusWord word = 0;
      EXPECT_EQ(c.call(handle, &word), 0);
      EXPECT_EQ(word, c.word) << "word " << std::hex << word;
      EXPECT_EQ(*ReadFileBytes(hostFile_), before);
      if (hostDescriptor > 0) {
        EXPECT_EQ(lseek(hostDescriptor, 0, SEEK_CUR), position) << "the host's file position moved";
        EXPECT_EQ(fcntl(hostDescriptor, F_GETFD), FD_CLOEXEC) << "the host's descriptor was closed";
      }
    }
  }

  LibraryFolder folder_{false};
  std::string hostFile_;
};

TEST_F(ForeignHandle, StaleHandleReusedForAHostFileIsRefused) {
  for (int16_t mode : {int16_t{1}, int16_t{2}}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const FilePair library = ReadPair(folder_);
    StatusWord word = 0;
    uint16_t count = 0;
    int handle = DARUZE_OPEN(folder_.catalog.c_str(), mode, &count, &word);
    ASSERT_NE(handle, 0);
    ASSERT_EQ(DARUZE_CLOSE(handle, &word), 1);
    // The host's next file gets the number, as the system may hand it out again.
    int host = OpenHostFile();
    if (host != handle) {
      ASSERT_EQ(dup3(host, handle, O_CLOEXEC), handle);
      close(host);
      host = handle;
    }
    ExpectRefused(handle, host);
    close(host);
    EXPECT_EQ(ReadPair(folder_), library);
  }
}

TEST_F(ForeignHandle, OtherDescriptorsAreRefusedWhileALibraryIsOpen) {
  StatusWord word = 0;
  uint16_t count = 0;
  int handle = DARUZE_OPEN(folder_.catalog.c_str(), 1, &count, &word);
  ASSERT_NE(handle, 0);
  int host = OpenHostFile();
  const FilePair library = ReadPair(folder_);
  ExpectRefused(host, host);
  for (int other : {0, -1, 1, 2, 100000}) ExpectRefused(other, -1);
  EXPECT_EQ(ReadPair(folder_), library);
  // The library itself still answers on its own handle.
  uint16_t index = 0;
  EXPECT_EQ(DARUZE_ENTRYEXISTS(handle, "C.BMP", &index, &word), 1);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(DARUZE_CLOSE(handle, &word), 1);
  close(host);
}

// A second open gives the first library up: the first one's handle is refused from then on, as
// any other that is not the open catalog's, and the second library answers on its own.
TEST_F(ForeignHandle, TheHandleOfALibraryGivenUpIsRefused) {
  StatusWord word = 0;
  uint16_t count = 0;
  const int first = DARUZE_OPEN(folder_.catalog.c_str(), 1, &count, &word);
  ASSERT_NE(first, 0);
  const int second = DARUZE_OPEN(folder_.catalog.c_str(), 2, &count, &word);
  ASSERT_NE(second, 0);
  if (second != first) {
    word = 0;
    EXPECT_EQ(DARUZE_CLOSE(first, &word), 0);
    EXPECT_EQ(word, 0xE520) << "word " << std::hex << word;
  }
  uint16_t index = 0;
  EXPECT_EQ(DARUZE_ENTRYEXISTS(second, "C.BMP", &index, &word), 1);
  EXPECT_EQ(DARUZE_CLOSEABORT(second, &word), 1);
}

}  // namespace
}  // namespace daruze::hardening
