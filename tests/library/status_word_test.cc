#include "library/status_word.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace daruze::library {
namespace {

TEST(StatusWord, FieldsComposeAndSplit) {
  constexpr StatusWord word = MakeStatus(StatusCondition::NotFound, StatusOperation::Reading,
                                         StatusMedium::File, StatusSubject::YourClh);
  static_assert(word == 0x4329);
  static_assert(DiskFullStatus == 0x1816);
  EXPECT_EQ(SubjectOf(word), StatusSubject::YourClh);
  EXPECT_EQ(MediumOf(word), StatusMedium::File);
  EXPECT_EQ(OperationOf(word), StatusOperation::Reading);
  EXPECT_EQ(ConditionOf(word), StatusCondition::NotFound);
  EXPECT_EQ(MakeStatus(StatusCondition::UnknownError, StatusOperation::Unknown, StatusMedium::File,
                       StatusSubject::Unknown),
            0xEE2E);
}

TEST(StatusWord, SetStatusSubjectReplacesOnlyTheSubject) {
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
    StatusWord word = c.before;
    SetStatusSubject(c.subject, word);
    EXPECT_EQ(word, c.after) << std::hex << c.before;
  }
}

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
  StatusWord word = 0x0028;
  RecordFailure(0x120, word, EACCES);
  EXPECT_EQ(word, 0x2128);
  word = 0x4329;
  RecordFailure(FailureKind(StatusOperation::Accessing, StatusMedium::Disk), word, 0);
  EXPECT_EQ(word, 0xE819);
}

TEST(StatusWord, FirstFailureReportsTheFirstWordThatCarriesOne) {
  EXPECT_EQ(FirstFailure(0x0024, 0x4328), 0x4328);
  EXPECT_EQ(FirstFailure(0x2128, 0x4328), 0x2128);
  EXPECT_EQ(FirstFailure(0, 0), 0);
}

TEST(StatusWord, DescribeSaysWhatFailed) {
  EXPECT_EQ(Describe(0x4329), "cannot read the archive file: not found");
  EXPECT_EQ(Describe(DiskFullStatus), "cannot access the disk of the library's files: the disk is full");
  EXPECT_EQ(Describe(0x6841), "cannot obtain memory: out of memory");
  EXPECT_EQ(Describe(0xE425), "cannot write the library's archive: unknown error");
  EXPECT_EQ(Describe(0x0024), "no failure recorded");
}

}  // namespace
}  // namespace daruze::library
