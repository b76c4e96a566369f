/*
 * Runs the checked file primitives on a real scratch file, through a platform that can be told to
 * fail a chosen call. Each primitive returns a bool and reports a failure by rewriting parts of a
 * status word the caller passes in. The tests preset that word and compare it whole, which shows
 * both what a failure sets and what it leaves.
 */
#include "library/checked_file.h"

#include <cerrno>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "runtime/testing/fault_platform.h"
#include "test_support.h"

namespace daruze::library {
namespace {

using runtime::Call;
using testing::Bytes;

// The positions and sizes below rely on the file being 14 bytes long. Members are built in
// declaration order, and faults_ wraps posix_, so posix_ must stay above it.
class CheckedFileTest : public ::testing::Test {
 protected:
  CheckedFileTest() : faults_(posix_) {
    testing::WriteFile(File(), Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
  }
  std::string File() const { return dir_ / "file"; }
  // Uses a word of its own, so the caller's word keeps what it held. EXPECT is needed because the
  // ASSERT forms work only in functions returning void.
  int OpenFile() {
    int handle = 0;
    EngineStatus word;
    EXPECT_TRUE(CheckedOpen(faults_, File().c_str(), OpenMode::ReadWrite, handle, word));
    return handle;
  }

  testing::ScratchDirectory dir_;
  runtime::Platform& posix_ = runtime::SystemPlatform();
  runtime::FaultPlatform faults_;
};

TEST_F(CheckedFileTest, OpenAndCreateMarkTheFileMediumAndReportWhatFailed) {
  int handle = -5;
  EngineStatus word;
  ASSERT_TRUE(CheckedOpen(faults_, File().c_str(), OpenMode::ReadOnly, handle, word));
  EXPECT_GT(handle, 0);
  EXPECT_EQ(word, 0x0020);
  EngineStatus closeWord;
  EXPECT_TRUE(CheckedClose(faults_, handle, closeWord));

  // A failure keeps the last digit and sets the other three: 0x0008 becomes 0x4128 here, and
  // 0x0004 becomes 0x2224 for the create below.
  word = capi::StatusFrom(0x0008);
  EXPECT_FALSE(CheckedOpen(faults_, (dir_ / "missing").c_str(), OpenMode::ReadWrite, handle, word));
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(word, 0x4128);

  word = capi::StatusFrom(0x0004);
  faults_.FailNth(Call::Open, 1, EACCES);
  EXPECT_FALSE(CheckedCreate(faults_, (dir_ / "new").c_str(), handle, word));
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(word, 0x2224);

  word = capi::StatusFrom(0);
  ASSERT_TRUE(CheckedCreate(faults_, File().c_str(), handle, word));
  EXPECT_EQ(word, 0x0020);
  int64_t length = -1;
  EXPECT_TRUE(CheckedLength(faults_, handle, length, word));
  EXPECT_EQ(length, 0);  // an existing file is emptied
  EXPECT_TRUE(CheckedClose(faults_, handle, word));
}

// Each primitive, made to fail by the platform, records its operation and the condition of the
// error number, keeping the word's subject.
TEST_F(CheckedFileTest, InjectedFailuresRecordTheirOperation) {
  int handle = OpenFile();
  std::string file = File();
  std::string other = dir_ / "other";
  unsigned char buffer[4] = {};
  int64_t value = 0;
  uint64_t freeBytes = 0;
  // Pairs a primitive with the platform call it depends on. Some share one: tell fails with Seek,
  // and both at end and length fail with FileStat.
  struct Case {
    const char* what;
    Call call;
    int error;
    std::function<bool(EngineStatus&)> run;
    StatusWord word;
  } cases[] = {
      {"seek", Call::Seek, EIO,
       [&](EngineStatus& w) { return CheckedSeek(faults_, handle, 1, SeekOrigin::Start, w); }, 0xE324},
      {"read", Call::Read, EIO, [&](EngineStatus& w) { return CheckedRead(faults_, handle, buffer, 4, w); },
       0xE324},
      {"write", Call::Write, ENOSPC,
       [&](EngineStatus& w) { return CheckedWrite(faults_, handle, buffer, 4, w); }, 0x1424},
      {"at end", Call::FileStat, EIO, [&](EngineStatus& w) { return CheckedAtEnd(faults_, handle, w); },
       0xE324},
      {"set size", Call::Truncate, EROFS,
       [&](EngineStatus& w) { return CheckedSetSize(faults_, handle, 2, w); }, 0x2424},
      {"length", Call::FileStat, EIO, [&](EngineStatus& w) { return CheckedLength(faults_, handle, value, w); },
       0xE324},
      {"tell", Call::Seek, EIO, [&](EngineStatus& w) { return CheckedTell(faults_, handle, value, w); },
       0xE324},
      {"exists", Call::Stat, ENOTDIR, [&](EngineStatus& w) { return CheckedExists(faults_, file.c_str(), w); },
       0x4324},
      {"file size", Call::Stat, EACCES,
       [&](EngineStatus& w) { return CheckedFileSize(faults_, file.c_str(), value, w); }, 0x2324},
      {"disk free", Call::FileSystemStat, EIO,
       [&](EngineStatus& w) { return CheckedDiskFree(faults_, file.c_str(), freeBytes, w); }, 0xE814},
      {"rename", Call::Rename, EXDEV,
       [&](EngineStatus& w) { return CheckedRename(faults_, file.c_str(), other.c_str(), w); }, 0x7724},
      {"delete", Call::Unlink, EPERM, [&](EngineStatus& w) { return CheckedDelete(faults_, file.c_str(), w); },
       0x2624},
  };
  // Each pass starts from 0x0024, so 0x1424 for the refused write shows the last two digits kept.
  // Disk free differs: 0xE814 has its third digit changed from 2 to 1. Clearing the faults keeps
  // them out of the next case.
  for (const Case& c : cases) {
    EngineStatus word = capi::StatusFrom(0x0024);
    faults_.FailNth(c.call, 1, c.error);
    EXPECT_FALSE(c.run(word)) << c.what;
    EXPECT_EQ(word, c.word) << c.what << std::hex << " got " << word;
    faults_.Clear();
  }
  EngineStatus word;
  faults_.FailNth(Call::Close, 1, EIO);
  EXPECT_FALSE(CheckedClose(faults_, handle, word));
  EXPECT_EQ(word, 0xE520);
  // The failed rename and delete were both aimed at this file, so it must still be here under its
  // old name.
  EXPECT_TRUE(testing::FileExists(file));
}

TEST_F(CheckedFileTest, ReadsAndWritesSucceedOnlyWhole) {
  int handle = OpenFile();
  EngineStatus word;
  unsigned char buffer[10];
  // Four before the end of 14 is position 10, so a read of 10 bytes can get only 4. A short read
  // is a failure even though no platform error was injected.
  ASSERT_TRUE(CheckedSeek(faults_, handle, -4, SeekOrigin::End, word));
  EXPECT_FALSE(CheckedRead(faults_, handle, buffer, 10, word));
  EXPECT_EQ(word, 0xE320);

  // Closing after a failure keeps the first report.
  EXPECT_TRUE(CheckedClose(faults_, handle, word));
  EXPECT_EQ(word, 0xE320);
  // The word still holds 0xE320 from the read; this close fails too, but 0xE520 must not replace
  // the earlier report.
  faults_.FailNth(Call::Close, 1, EIO);
  handle = OpenFile();
  EXPECT_FALSE(CheckedClose(faults_, handle, word));
  EXPECT_EQ(word, 0xE320);
}

TEST_F(CheckedFileTest, AtEndMeansExactlyAtTheEnd) {
  int handle = OpenFile();
  // A false result can also mean a failed query. The word tells them apart: left at 0x0004, it
  // says the position is merely elsewhere.
  EngineStatus word = capi::StatusFrom(0x0004);
  EXPECT_FALSE(CheckedAtEnd(faults_, handle, word));
  EXPECT_EQ(word, 0x0004);
  ASSERT_TRUE(CheckedSeek(faults_, handle, 0, SeekOrigin::End, word));
  EXPECT_TRUE(CheckedAtEnd(faults_, handle, word));
  // This moves to position 17 in a file of 14 bytes, so a test for "at or beyond the end" would
  // give the wrong answer.
  ASSERT_TRUE(CheckedSeek(faults_, handle, 3, SeekOrigin::Current, word));
  EXPECT_FALSE(CheckedAtEnd(faults_, handle, word));
  EXPECT_EQ(word, 0x0004);
  EXPECT_TRUE(CheckedClose(faults_, handle, word));
}

TEST_F(CheckedFileTest, PositionsLengthsAndBadHandles) {
  int handle = OpenFile();
  EngineStatus word;
  int64_t position = 0;
  EXPECT_FALSE(CheckedSeek(faults_, handle, -1, SeekOrigin::Start, word));
  EXPECT_EQ(word, 0xE320);
  word = capi::StatusFrom(0);
  ASSERT_TRUE(CheckedSetSize(faults_, handle, 20, word));
  int64_t length = 0;
  ASSERT_TRUE(CheckedLength(faults_, handle, length, word));
  EXPECT_EQ(length, 20);
  ASSERT_TRUE(CheckedSeek(faults_, handle, 5, SeekOrigin::Start, word));
  ASSERT_TRUE(CheckedTell(faults_, handle, position, word));
  EXPECT_EQ(position, 5);
  EXPECT_TRUE(CheckedClose(faults_, handle, word));
  EXPECT_EQ(word, 0);

  // A handle that is not open, and handle 0, which never reaches the platform.
  uint64_t calls = faults_.TotalCount();
  for (int bad : {0, -1}) {
    word = capi::StatusFrom(0);
    EXPECT_FALSE(CheckedTell(faults_, bad, position, word));
    EXPECT_EQ(position, -1);
    EXPECT_EQ(word, 0xE320);
  }
  // The unchanged call count shows that both 0 and -1 are turned away before any platform call is
  // made.
  EXPECT_EQ(faults_.TotalCount(), calls);
  word = capi::StatusFrom(0);
  // This handle was closed above and nothing has been opened since, so its number has not been
  // reused for another file.
  EXPECT_FALSE(CheckedTell(faults_, handle, position, word));
  EXPECT_EQ(position, -1);
  EXPECT_EQ(word, 0xE320);
}

TEST_F(CheckedFileTest, LookupsAcceptOnlyRegularFiles) {
  EngineStatus word = capi::StatusFrom(0x0009);
  EXPECT_TRUE(CheckedExists(faults_, File().c_str(), word));
  int64_t size = 0;
  EXPECT_TRUE(CheckedFileSize(faults_, File().c_str(), size, word));
  EXPECT_EQ(size, 14);
  EXPECT_EQ(word, 0x0009);
  // A directory gets the same condition digit as a missing file, and the preset 9 survives: 0x0009
  // becomes 0x4329.
  EXPECT_FALSE(CheckedExists(faults_, dir_.Path().c_str(), word));
  EXPECT_EQ(word, 0x4329);
  word = capi::StatusFrom(0);
  // Tell stores -1 when it fails, but file size leaves its result alone, so 99 must survive.
  size = 99;
  EXPECT_FALSE(CheckedFileSize(faults_, (dir_ / "missing").c_str(), size, word));
  EXPECT_EQ(size, 99);
  EXPECT_EQ(word, 0x4320);
}

TEST_F(CheckedFileTest, DiskFreeIsTheSpaceOfTheHoldingFileSystem) {
  std::error_code error;
  const std::filesystem::space_info info = std::filesystem::space(dir_.Path(), error);
  ASSERT_FALSE(error) << error.message();
  uint64_t freeBytes = 0;
  EngineStatus word;
  ASSERT_TRUE(CheckedDiskFree(faults_, File().c_str(), freeBytes, word));
  // Other programs may change the figure between the two queries; it is the same order of size.
  uint64_t expected = info.available;
  // Compared with the space available to an unprivileged process, not with all free space, which
  // can be larger; 64 MiB either way is tolerated.
  EXPECT_NEAR(static_cast<double>(freeBytes), static_cast<double>(expected), 64.0 * 1024 * 1024);
  faults_.FailNth(Call::FileSystemStat, 1, ENOENT);
  uint64_t untouched = 7;
  EXPECT_FALSE(CheckedDiskFree(faults_, File().c_str(), untouched, word));
  EXPECT_EQ(untouched, 7u);
  EXPECT_EQ(word, 0x4810);
}

TEST_F(CheckedFileTest, RenameNeverReplacesAndDeleteNeedsAFile) {
  std::string other = dir_ / "other";
  testing::WriteFile(other, Bytes{9});
  EngineStatus word;
  // A plain POSIX rename would replace the target. Here it is refused, and the byte 9 read back
  // shows the target intact.
  EXPECT_FALSE(CheckedRename(faults_, File().c_str(), other.c_str(), word));
  EXPECT_EQ(word, 0x3720);
  EXPECT_EQ(testing::ReadFile(other), Bytes{9});
  word = capi::StatusFrom(0);
  EXPECT_FALSE(CheckedRename(faults_, (dir_ / "missing").c_str(), (dir_ / "x").c_str(), word));
  EXPECT_EQ(word, 0x4720);
  word = capi::StatusFrom(0);
  // With the target gone the same rename succeeds, so only its existence caused the refusal.
  ASSERT_TRUE(CheckedDelete(faults_, other.c_str(), word));
  EXPECT_TRUE(CheckedRename(faults_, File().c_str(), other.c_str(), word));
  EXPECT_FALSE(testing::FileExists(File()));
  EXPECT_FALSE(CheckedDelete(faults_, File().c_str(), word));
  EXPECT_EQ(word, 0x4620);
}

}  // namespace
}  // namespace daruze::library
