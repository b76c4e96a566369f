// The C++ interface's Status: the library's word kept whole and said in words.
#include <daruze/daruze.hpp>

#include <cerrno>
#include <gtest/gtest.h>

namespace daruze {
namespace {

struct WordCase {
  uint16_t word;
  const char* text;
};

TEST(StatusTest, DescribesAFailedCallInWordsWithTheWordInHex) {
  const WordCase cases[] = {
      {0x4329, "cannot read the archive file: not found (status 0x4329)"},
      {0x4328, "cannot read the catalog file: not found (status 0x4328)"},
      {0x2124, "cannot open the library's catalog: access denied (read-only or in use) (status 0x2124)"},
      {0x1816, "cannot access the disk of the library's files: the disk is full (status 0x1816)"},
      {0x6841, "cannot obtain memory: out of memory (status 0x6841)"},
      {0xEE2E, "cannot use an unknown file: unknown error (status 0xEE2E)"},
      {0xE325, "cannot read the library's archive: unknown error (status 0xE325)"},
      {0xE127, "cannot open the image file: unknown error (status 0xE127)"},
      {0x7725, "cannot rename the library's archive: a rename across file systems was refused (status 0x7725)"},
      {0x5120, "cannot open a file: too many open files (status 0x5120)"},
  };
  for (const WordCase& c : cases) {
    Status status = Status::Of(Status::Kind::Failed, c.word);
    EXPECT_EQ(status.kind(), Status::Kind::Failed);
    EXPECT_EQ(status.word(), c.word);
    EXPECT_EQ(status.Describe(), c.text);
  }
}

TEST(StatusTest, ARefusalAndTheSystemsErrorNumber) {
  // A refusal without a condition keeps its word.
  Status refused = Status::Of(Status::Kind::Refused, 0x0004);
  EXPECT_EQ(refused.word(), 0x0004);
  EXPECT_EQ(refused.Describe(), "the library refused the request (status 0x0004)");
  // The error number behind a fixed word says why: a full disk under the working archive.
  EXPECT_EQ(Status::Of(Status::Kind::Failed, 0xE425, ENOSPC).Describe(),
            "cannot write the library's archive: the disk is full (status 0xE425)");
  // A word that says why is not overruled by the error number of a call passed over before it.
  EXPECT_EQ(Status::Of(Status::Kind::Failed, 0x1816, ENOENT).Describe(),
            "cannot access the disk of the library's files: the disk is full (status 0x1816)");
  Status detailed = Status::Of(Status::Kind::Failed, 0xE324);
  detailed.WithDetail("record 2 at offset 40: it is cut short by the end of the file");
  // The detail is the reason of a word that has none of its own, and the word comes last.
  EXPECT_EQ(detailed.Describe(), "cannot read the library's catalog: record 2 at offset 40: it is cut short by the "
                                 "end of the file (status 0xE324)");
  EXPECT_EQ(Status::Of(Status::Kind::Failed, 0x4324, ENOENT).WithDetail("there is no file x.bmp").Describe(),
            "cannot read the library's catalog: not found; there is no file x.bmp (status 0x4324)");
}

TEST(StatusTest, SplitsTheWordIntoItsFields) {
  Status status = Status::Of(Status::Kind::Failed, 0x4329);
  EXPECT_EQ(status.condition(), Condition::NotFound);
  EXPECT_EQ(status.operation(), Operation::Reading);
  EXPECT_EQ(status.medium(), Medium::File);
  EXPECT_EQ(status.subject(), Subject::YourClh);
}

TEST(StatusTest, EntryNames) {
  for (const char* name : {"A", "PHOTO.BMP", "photo.bmp", "123456789012", "a b.c"}) EXPECT_TRUE(IsEntryName(name)) << name;
  for (const char* name : {"", "1234567890123", ".HOTO.BMP", "a/b", "a\\b", "c:x"}) EXPECT_FALSE(IsEntryName(name)) << name;
  EXPECT_TRUE(SameEntryName("photo.bmp", "PHOTO.BMP"));
  EXPECT_FALSE(SameEntryName("\xE4.bmp", "\xC4.BMP"));  // only ASCII letters fold
}

}  // namespace
}  // namespace daruze
