#include "library/held_records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "test_support.h"

namespace daruze::library {
namespace {

using testing::Bytes;

// The handle shows the file as it was with the records behind it; the file itself is only read,
// and a change in front of its old end, or a copy in the system, is refused until the handle
// stands for a working copy.
TEST(HeldRecordsTest, TheHandleShowsTheFileWithItsRecordsBehindAndTheFileStaysAsItWas) {
  testing::ScratchDirectory dir;
  const std::string caller = dir / "LIB.CLB";
  const std::string working = dir / "WORK.CLB";
  testing::WriteFile(caller, Bytes{'a', 'b', 'c'});
  HeldRecords held(runtime::SystemPlatform());
  const int fd = held.Open(caller.c_str(), runtime::kOpenRead, 0);
  ASSERT_GT(fd, 0);
  held.Hold(fd, 3);
  uint8_t bytes[8] = {};
  EXPECT_EQ(held.Write(fd, "x", 1), -1);  // at position 0, in front of the old end
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(held.Seek(fd, 0, runtime::SeekFrom::End), 3);
  EXPECT_EQ(held.Write(fd, "de", 2), 2);
  runtime::FileInfo info;
  ASSERT_EQ(held.FileStat(fd, info), 0);
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(held.ReadAt(fd, bytes, sizeof bytes, 1), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "bcde");
  EXPECT_EQ(held.Seek(fd, 2, runtime::SeekFrom::Start), 2);
  EXPECT_EQ(held.Read(fd, bytes, 2), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 2), "cd");
  EXPECT_EQ(held.Truncate(fd, 4), 0);
  EXPECT_EQ(held.Truncate(fd, 2), -1);
  EXPECT_EQ(held.Sync(fd), 0);
  testing::WriteFile(working, {});
  const int other = held.Open(working.c_str(), runtime::kOpenReadWrite, 0);
  ASSERT_GT(other, 0);
  EXPECT_EQ(held.CopyRange(other, fd, 4), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  EXPECT_EQ(held.Tail(), (std::vector<uint8_t>{'d'}));
  EXPECT_EQ(testing::ReadFile(caller), (Bytes{'a', 'b', 'c'}));
  // Redirected: every call goes to the working copy, which now holds the bytes.
  ASSERT_EQ(held.Write(other, "abcd", 4), 4);
  ASSERT_EQ(held.Seek(other, 1, runtime::SeekFrom::Start), 1);
  held.Redirect(other);
  EXPECT_EQ(held.Write(fd, "B", 1), 1);
  ASSERT_EQ(held.FileStat(fd, info), 0);
  EXPECT_EQ(info.size, 4);
  EXPECT_EQ(held.Close(fd), 0);
  EXPECT_EQ(testing::ReadFile(working), (Bytes{'a', 'B', 'c', 'd'}));
  EXPECT_EQ(testing::ReadFile(caller), (Bytes{'a', 'b', 'c'}));
}

}  // namespace
}  // namespace daruze::library
