/*
 * Checks how a failure is carried in a 16-bit word of four hex digits, which are, from the top,
 * condition, operation, medium and subject. PackWord and UnpackWord convert between the word and
 * its fields, while StatusFrom and WordOf wrap the word in an EngineStatus, so a test can start
 * from a literal, change the status and compare literals again. Other tests cover the mapping from
 * errno values and the sentence built from the fields.
 */
#include "library/capi/word.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "library/status.h"

namespace daruze::library {
namespace {

using capi::PackWord;
using capi::StatusFrom;
using capi::StatusWord;
using capi::UnpackWord;
using capi::WordOf;

TEST(StatusWord, FieldsComposeAndSplit) {
  constexpr StatusWord word = PackWord(MakeStatus(StatusCondition::NotFound, StatusOperation::Reading,
                                                  StatusMedium::File, StatusSubject::YourClh));
  // The digits read 4 for NotFound, 3 for Reading, 2 for File and 9 for YourClh. Checking at
  // compile time also keeps packing usable in constant expressions.
  static_assert(word == 0x4329);
  static_assert(PackWord(DiskFullStatus) == 0x1816);
  constexpr StatusFields fields = UnpackWord(word);
  EXPECT_EQ(fields.subject, StatusSubject::YourClh);
  EXPECT_EQ(fields.medium, StatusMedium::File);
  EXPECT_EQ(fields.operation, StatusOperation::Reading);
  EXPECT_EQ(fields.condition, StatusCondition::NotFound);
  EXPECT_EQ(PackWord(MakeStatus(StatusCondition::UnknownError, StatusOperation::Unknown, StatusMedium::File,
                                StatusSubject::Unknown)),
            0xEE2E);
  // Every word comes back whole from its fields, values no enumerator names and media marked
  // together included.
  for (unsigned w = 0; w <= 0xFFFF; ++w) ASSERT_EQ(PackWord(UnpackWord(static_cast<StatusWord>(w))), w);
}

TEST(StatusWord, SetStatusSubjectReplacesOnlyTheSubject) {
  // Only the last digit may differ between before and after. A word without any failure takes a
  // subject too: 0x0000 becomes 0x0009.
  struct Case {
    StatusWord before;
    StatusSubject subject;
    StatusWord after;
  } cases[] = {
      {0x4328, StatusSubject::YourClh, 0x4329},
      {0x0000, StatusSubject::YourClh, 0x0009},
      {0xFFFF, StatusSubject::None, 0xFFF0},
  };
  for (const Case& c : cases) {
    EngineStatus status = StatusFrom(c.before);
    SetStatusSubject(c.subject, status);
    EXPECT_EQ(WordOf(status), c.after) << std::hex << c.before;
  }
}

// Several error numbers share one condition, and those without a condition of their own, 0
// included, come out as UnknownError.
TEST(StatusWord, ConditionFromTheErrorNumber) {
  struct Case {
    int error;
    StatusCondition condition;
  } cases[] = {
      {ENOSPC, StatusCondition::Full},
#ifdef EDQUOT  // no quota error on Windows
      {EDQUOT, StatusCondition::Full},
#endif
      {EACCES, StatusCondition::ReadOnly},     {EROFS, StatusCondition::ReadOnly},
      {EPERM, StatusCondition::ReadOnly},      {EEXIST, StatusCondition::Exists},
      {ENOENT, StatusCondition::NotFound},     {ENOTDIR, StatusCondition::NotFound},
      {EMFILE, StatusCondition::TooManyOpenFiles}, {ENFILE, StatusCondition::TooManyOpenFiles},
      {EXDEV, StatusCondition::CrossDeviceRename}, {0, StatusCondition::UnknownError},
      {EBADF, StatusCondition::UnknownError},  {EINVAL, StatusCondition::UnknownError},
      {EIO, StatusCondition::UnknownError},
  };
  for (const Case& c : cases) EXPECT_EQ(ConditionFromError(c.error), c.condition) << c.error;
}

TEST(StatusWord, RecordFailureKeepsTheSubjectAndReplacesTheRest) {
  EngineStatus status = StatusFrom(0x0028);
  RecordFailure(FailureKind(StatusOperation::Opening, StatusMedium::File), status, EACCES);
  // EACCES gives 2, Opening 1 and File 2, while the subject digit 8 stays from 0x0028.
  EXPECT_EQ(WordOf(status), 0x2128);
  status = StatusFrom(0x4329);
  RecordFailure(FailureKind(StatusOperation::Accessing, StatusMedium::Disk), status, 0);
  // Error 0 still records a failure, with the condition digit E; subject 9 survives.
  EXPECT_EQ(WordOf(status), 0xE819);
  // A mark of the file medium stands beside the word's own.
  status = StatusFrom(0x1816);
  // The medium digit is combined by bits: 1 for Disk with 2 for File gives 3.
  MarkFileMedium(status);
  EXPECT_EQ(WordOf(status), 0x1836);
}

TEST(StatusWord, FirstFailureReportsTheFirstWordThatCarriesOne) {
  auto first = [](StatusWord a, StatusWord b) { return WordOf(FirstFailure(StatusFrom(a), StatusFrom(b))); };
  // 0x0024 names a medium and a subject, but its condition digit is 0, so it counts as no failure
  // and is passed over.
  EXPECT_EQ(first(0x0024, 0x4328), 0x4328);
  EXPECT_EQ(first(0x2128, 0x4328), 0x2128);
  EXPECT_EQ(first(0, 0), 0);
}

TEST(StatusWord, DescribeSaysWhatFailed) {
  auto describe = [](StatusWord word) { return Describe(UnpackWord(word)); };
  EXPECT_EQ(describe(0x4329), "cannot read the archive file: not found");
  EXPECT_EQ(Describe(DiskFullStatus), "cannot access the disk of the library's files: the disk is full");
  // Operation digit 8 reads "access" with the disk in 0x1816 and "obtain" with memory here, so the
  // wording depends on the medium as well.
  EXPECT_EQ(describe(0x6841), "cannot obtain memory: out of memory");
  EXPECT_EQ(describe(0xE425), "cannot write the library's archive: unknown error");
  EXPECT_EQ(describe(0x0024), "no failure recorded");
}

}  // namespace
}  // namespace daruze::library
