/*
 * Runs the buffered Stream against real temporary files, checking what its calls return and the
 * position it reports, with file contents read back through Stream or separately. The fixture
 * makes one empty file before a test and unlinks it afterwards. Tests about errors or read counts
 * put a FaultPlatform between the stream and the system platform, so that a chosen read or write
 * fails or the reads can be counted. Written bytes are looked at only after Close, since until
 * then some may still sit in the buffer.
 */
#include "runtime/stream.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/files.h"
#include "runtime/testing/fault_platform.h"

namespace daruze::runtime {
namespace {

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = TemporaryDirectory(posix_) + "/stream_testXXXXXX";
    // The call needs writable characters because it turns the X's into the name it made, so path_
    // can be taken from the pattern only afterwards.
    FileHandle fd = posix_.MakeTemporary(pattern.data());
    ASSERT_GT(fd, 0);
    posix_.Close(fd);
    path_ = pattern;
  }
  void TearDown() override { posix_.Unlink(path_.c_str()); }

  // Goes through the standard library rather than Stream, so an error in Stream's writing cannot
  // be hidden by a matching one in its reading. Binary mode keeps bytes from being translated.
  std::string Contents() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void SetContents(const std::string& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  Platform& posix_ = SystemPlatform();
  std::string path_;
};

TEST_F(StreamTest, BytesWrittenAcrossBufferBoundariesReadBackInOrder) {
  // Two full buffers and 17 bytes more, so a partly filled buffer is left for Close to write.
  std::vector<uint8_t> bytes(Stream::kBufferSize * 2 + 17);
  // i * 7 alone would repeat every 256 bytes; i / 251 shifts it, so bytes 256 apart differ. Byte 0
  // is 0, while byte 256 is 1792 + 1, which is 1 modulo 256. A block written twice or out of place
  // would therefore show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  auto stream = std::make_unique<Stream>(posix_);
  ASSERT_TRUE(stream->Open(path_.c_str(), Stream::Style::Create));
  for (uint8_t b : bytes) ASSERT_TRUE(stream->PutByte(b));
  EXPECT_EQ(stream->Tell(), static_cast<int64_t>(bytes.size()));
  ASSERT_TRUE(stream->Close());

  ASSERT_TRUE(stream->Open(path_.c_str(), Stream::Style::Read));
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(stream->GetByte(), bytes[i]) << i;
  // Having read the last byte is not yet the end: only the next GetByte, which finds nothing and
  // returns -1, sets AtEnd. A loop that tests AtEnd before reading would go round once too often.
  EXPECT_FALSE(stream->AtEnd());
  EXPECT_EQ(stream->GetByte(), -1);
  EXPECT_TRUE(stream->AtEnd());
  EXPECT_FALSE(stream->Failed());
}

// PutFirst stores all 8 bytes it is given: only the first `count` may count, and never past the
// buffer's end.
TEST_F(StreamTest, PutFirstPutsOnlyItsCountAndOnlyWhereEightFit) {
  const uint8_t eight[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  Stream stream(posix_);
  ASSERT_TRUE(stream.Open(path_.c_str(), Stream::Style::Create));
  EXPECT_FALSE(stream.PutFirst(eight, 3));  // no buffer yet
  std::string expected;
  // Leaves exactly 10 bytes free, so the calls below meet the limit from both sides: 10 free, then
  // 8 after two bytes are put, then 0.
  for (size_t i = 0; i < Stream::kBufferSize - 10; ++i) {
    ASSERT_TRUE(stream.PutByte('.'));
    expected += '.';
  }
  EXPECT_TRUE(stream.PutFirst(eight, 0));
  EXPECT_TRUE(stream.PutFirst(eight, 2));  // 10 free
  expected += "ab";
  EXPECT_TRUE(stream.PutFirst(eight, 8));  // exactly 8 free
  expected += "abcdefgh";
  // A count of 1 is refused too, because what matters is room for all eight stored bytes, not for
  // the count. PutByte then still takes its byte, so a caller can fall back on it.
  EXPECT_FALSE(stream.PutFirst(eight, 1));  // none free
  ASSERT_TRUE(stream.PutByte('z'));
  expected += 'z';
  EXPECT_EQ(stream.Tell(), static_cast<int64_t>(expected.size()));
  ASSERT_TRUE(stream.Close());
  EXPECT_EQ(Contents(), expected);
}

TEST_F(StreamTest, MixedReadsWritesAndSeeksLandWhereTheyBelong) {
  SetContents("0123456789");
  auto stream = std::make_unique<Stream>(posix_);
  ASSERT_TRUE(stream->Open(path_.c_str(), Stream::Style::Update));
  EXPECT_EQ(stream->GetByte(), '0');
  EXPECT_EQ(stream->GetByte(), '1');
  ASSERT_TRUE(stream->PutByte('x'));  // over '2', right after the bytes read
  EXPECT_EQ(stream->GetByte(), '3');
  // Offset 9 of the ten bytes: 'y' replaces '9' and 'z' lands at 10, which makes the position 11.
  ASSERT_TRUE(stream->Seek(-1, SEEK_END));
  ASSERT_TRUE(stream->PutByte('y'));
  ASSERT_TRUE(stream->PutByte('z'));  // extends the file
  EXPECT_EQ(stream->Tell(), 11);
  ASSERT_TRUE(stream->Seek(5, SEEK_SET));
  char two[2];
  EXPECT_EQ(stream->Read(two, 2), 2u);
  EXPECT_EQ(std::string(two, 2), "56");
  // SEEK_CUR counts from where the caller stands, not from how far the buffer has read ahead: the
  // two bytes read from 5 leave 7, and 2 more make 9.
  ASSERT_TRUE(stream->Seek(2, SEEK_CUR));
  EXPECT_EQ(stream->Tell(), 9);
  // Cutting the file to 4 bytes leaves the position at 9, past the new end. Of the earlier writes
  // only 'x' at offset 2 survives.
  ASSERT_TRUE(stream->Truncate(4));
  EXPECT_EQ(stream->Tell(), 9);
  ASSERT_TRUE(stream->Close());
  EXPECT_EQ(Contents(), "01x3");
}

TEST_F(StreamTest, LargeBlockReadsAndWritesBypassNothing) {
  std::string big(Stream::kBufferSize * 3 + 5, 'q');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  auto stream = std::make_unique<Stream>(posix_);
  ASSERT_TRUE(stream->Open(path_.c_str(), Stream::Style::Create));
  // One byte ahead of the block puts it out of step with the buffer, so the block must be joined
  // to what is already waiting.
  ASSERT_TRUE(stream->PutByte('<'));
  EXPECT_EQ(stream->Write(big.data(), big.size()), big.size());
  ASSERT_TRUE(stream->Close());
  ASSERT_TRUE(stream->Open(path_.c_str(), Stream::Style::Read));
  EXPECT_EQ(stream->GetByte(), '<');
  // Asks for 10 bytes more than remain, so Read must return a short count and note the end of the
  // file.
  std::string back(big.size() + 10, '\0');
  EXPECT_EQ(stream->Read(back.data(), back.size()), big.size());
  back.resize(big.size());
  EXPECT_EQ(back, big);
  EXPECT_TRUE(stream->AtEnd());
}

TEST_F(StreamTest, FailedFlushDropsItsBytesAndReportsEachTime) {
  FaultPlatform faults(posix_);
  auto stream = std::make_unique<Stream>(faults);
  ASSERT_TRUE(stream->Open(path_.c_str(), Stream::Style::Create));
  faults.FailNth(Call::Write, 1, ENOSPC);
  size_t failures = 0;
  for (size_t i = 0; i < Stream::kBufferSize * 3; ++i) {
    if (!stream->PutByte('a')) ++failures;
  }
  EXPECT_EQ(failures, 1u);  // only the first flush failed
  EXPECT_TRUE(stream->Close());
  // The first buffer's bytes are gone; the rest stand at their own offsets.
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  // The size is whole although one buffer was lost: the position moved on past the dropped bytes,
  // and the byte whose PutByte failed kept its place too. Close succeeds because the failure was
  // already reported and later flushes worked.
  EXPECT_EQ(info.st_size, static_cast<off_t>(Stream::kBufferSize * 3));
}

TEST_F(StreamTest, BlockWriteThatFailsTakesOnlyWhatItCounts) {
  FaultPlatform faults(posix_);
  auto stream = std::make_unique<Stream>(faults);
  ASSERT_TRUE(stream->Open(path_.c_str(), Stream::Style::Create));
  std::string block(Stream::kBufferSize + 10, 'b');
  faults.FailNth(Call::Write, 1, EIO);
  size_t taken = stream->Write(block.data(), block.size());
  EXPECT_EQ(taken, Stream::kBufferSize);  // the full buffer's flush failed
  // Retrying the rest puts each byte in once, behind the place of the bytes the failed flush lost.
  EXPECT_EQ(stream->Write(block.data() + taken, block.size() - taken), block.size() - taken);
  ASSERT_TRUE(stream->Close());
  std::string contents = Contents();
  ASSERT_EQ(contents.size(), block.size());
  // Only the last ten bytes are compared, since those before them are the ones the failed flush
  // lost.
  EXPECT_TRUE(contents.compare(Stream::kBufferSize, 10, std::string(10, 'b')) == 0);
}

TEST_F(StreamTest, ReadFailureIsNotEndOfFile) {
  SetContents("abc");
  FaultPlatform faults(posix_);
  auto stream = std::make_unique<Stream>(faults);
  ASSERT_TRUE(stream->Open(path_.c_str(), Stream::Style::Read));
  faults.FailNth(Call::Read, 1, EIO);
  // GetByte returns -1 for an error as well as for the end, so a caller has to ask Failed or AtEnd
  // which it was.
  EXPECT_EQ(stream->GetByte(), -1);
  EXPECT_TRUE(stream->Failed());
  EXPECT_FALSE(stream->AtEnd());
  EXPECT_FALSE(stream->Open("/nonexistent/dir/file", Stream::Style::Read));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(StreamTest, ReadAheadBoundsEachReadUntilTheNextOpen) {
  std::string bytes(1000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
  SetContents(bytes);
  FaultPlatform counted(posix_);
  auto stream = std::make_unique<Stream>(counted);
  ASSERT_TRUE(stream->Open(path_.c_str(), Stream::Style::Read));
  stream->SetReadAhead(100);
  ASSERT_TRUE(stream->Seek(50, SEEK_SET));
  for (size_t i = 50; i < 350; ++i) ASSERT_EQ(stream->GetByte(), static_cast<uint8_t>(bytes[i])) << i;
  // Bytes 50 to 349 are 300 bytes, which at 100 a read makes three. The loop stops on the last
  // byte fetched, so no fourth read is begun.
  EXPECT_EQ(counted.Count(Call::Read), 3u);
  // Back to whole buffers: the rest comes in one read.
  ASSERT_TRUE(stream->Open(path_.c_str(), Stream::Style::Read));
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(stream->GetByte(), static_cast<uint8_t>(bytes[i])) << i;
  // The count runs on across both opens: the three reads before and one for all 1000 bytes.
  EXPECT_EQ(counted.Count(Call::Read), 4u);
}

}  // namespace
}  // namespace daruze::runtime
