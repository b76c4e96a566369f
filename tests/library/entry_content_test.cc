/*
 * Tests how a change session keeps catalog records and archive members in step while entries are
 * updated, removed and extracted. Changes go to working copies, which Close commits and CloseAbort
 * drops, while extraction reads the committed archive by its catalog path. The library, the
 * archive and the coder share one fault platform, so a fault set for the nth call strikes
 * whichever layer makes that call. Most checks compare the records with the members, because a
 * failure halfway can leave the two different.
 */
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_survey.h"
#include "archive/member_archive.h"
#include "compression/stream_coder.h"
#include "library/status.h"
#include "library/change_session.h"
#include "runtime/testing/fault_platform.h"
#include "test_support.h"

namespace daruze::library {
namespace {

using runtime::Call;
using testing::Bytes;

// Each failure of the archive has its word, whatever the error number behind it: the condition of
// a file failure is not told.
TEST(ArchiveFailures, EachHasItsWord) {
  struct Case {
    const char* what;
    EngineStatus status;
    StatusWord word;
  } cases[] = {
      {"no such member", archive::NoSuchMember(), 0},
      {"archive not opened", archive::ArchiveOpenFailure(ENOENT), 0xE125},
      {"image not opened", archive::ImageOpenFailure(EACCES), 0xE127},
      {"image not written", archive::ImageWriteFailure(ENOSPC), 0xE427},
      {"image not read", archive::ImageReadFailure(EIO), 0xE327},
      {"archive not written", archive::ArchiveWriteFailure(ENOSPC), 0xE425},
      {"archive not read", archive::ArchiveReadFailure(EIO), 0xE325},
      {"archive damaged", archive::ArchiveDamage(), 0xE325},
      {"no memory", archive::OutOfMemory(ENOMEM), 0x6841},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(capi::WordOf(c.status), c.word);
    // A failed read and a damaged archive share the word 0xE325, so only the error number
    // separates them: EIO for the read, 0 for damage. Code that looks at the word alone cannot
    // tell which it was.
    EXPECT_EQ(runtime::IsDamage(c.status), c.word == 0xE325 && c.status.error == 0);
  }
}

class EntryContentTest : public ::testing::Test {
 protected:
  // Each layer holds the one beneath it, so the declaration order below matters: platform, faults,
  // coder, archive, library. Destruction runs the other way, so the library goes while its
  // directories and the temporary directory override still exist.
  EntryContentTest()
      : tmpdir_(work_.Path()), faults_(posix_), coder_(faults_), archive_(faults_, coder_),
        library_(faults_, archive_) {}

  std::string Catalog() const { return caller_ / "LIB.CLB"; }
  std::string Image(const std::string& name) const { return images_ / name; }
  void MakeImage(const std::string& name, const Bytes& bytes) { testing::WriteFile(Image(name), bytes); }

  // A new library in update mode, or the committed one opened again.
  int Create() {
    EngineStatus word;
    return library_.Create(Catalog().c_str(), word);
  }
  int Open(int16_t mode) {
    EngineStatus word;
    uint32_t count = 0;
    return library_.Open(Catalog().c_str(), mode, count, word);
  }
  // The content only points into block1, which lives until this function returns, so the pointer
  // must not be used after the call.
  bool Update(const std::string& name, EngineStatus& word) {
    Bytes block1 = testing::Kind2Block({1, 2});
    EntryContent data{static_cast<int32_t>(block1.size()), block1.data(), 0, nullptr, 12345};
    return library_.EntryUpdate(data, images_.Path().c_str(), name.c_str(), word);
  }
  // Walks the ids from 0 until a lookup fails, with a word of its own so that this expected
  // failure stays hidden from the test. Records marked as deleted are listed too.
  std::vector<std::string> Records() {
    std::vector<std::string> names;
    EngineStatus word;
    EntryFields info;
    for (uint16_t i = 0; library_.EntryGetById(i, info, word); ++i) names.emplace_back(info.name);
    return names;
  }
  // Reads through posix_ and not faults_, so looking neither uses up a pending fault nor adds to
  // the call count.
  std::vector<std::string> Members(const std::string& archivePath) {
    std::vector<std::string> names;
    archive::ArchiveSurvey survey;
    archive::SurveyArchive(posix_, archivePath.c_str(), survey);
    for (const archive::SurveyedMember& member : survey.members) names.push_back(member.name);
    return names;
  }
  std::string WorkingArchive() const { return library_.State().workingArchivePath; }
  // The members of the working archive as the library sees them: removals it gathers are squeezed
  // out first, as the commit would.
  std::vector<std::string> WorkingMembers() {
    archive_.indexes.Squeeze(WorkingArchive().c_str());
    archive_.indexes.DeferRemovals(WorkingArchive());
    return Members(WorkingArchive());
  }

  testing::ScratchDirectory caller_;
  testing::ScratchDirectory images_;
  testing::ScratchDirectory out_;
  testing::ScratchDirectory work_;
  testing::TemporaryDirectoryOverride tmpdir_;
  runtime::Platform& posix_ = runtime::SystemPlatform();
  runtime::FaultPlatform faults_;
  compression::StreamCoder coder_;
  archive::MemberArchive archive_;
  ChangeSession library_;
};

TEST_F(EntryContentTest, InvalidNamesAreRefusedBeforeAnyFileIsTouched) {
  ASSERT_GT(Create(), 0);
  MakeImage("A", {1});
  const std::string longName = "ABCDEFGHI.JKL";
  for (const char* name : {"", longName.c_str(), ".", "..", ".A", "../A", "A/B", "A\\B", "C:A",
                           static_cast<const char*>(nullptr)}) {
    std::string shown = name != nullptr ? name : "(null)";
    uint64_t calls = faults_.TotalCount();
    // The preset 0x1234 must vanish entirely: a refused name replaces the whole word, where the
    // file primitives keep its last digit.
    EngineStatus word = capi::StatusFrom(0x1234);
    EntryContent data{0, nullptr, 0, nullptr, 0};
    EXPECT_FALSE(library_.EntryUpdate(data, images_.Path().c_str(), name, word)) << shown;
    EXPECT_EQ(word, InvalidNameStatus) << shown;
    word = capi::StatusFrom(0);
    EXPECT_FALSE(library_.EntryRemove(name, word)) << shown;
    EXPECT_EQ(word, InvalidNameStatus) << shown;
    word = capi::StatusFrom(0);
    EXPECT_FALSE(library_.EntryExtract(Catalog().c_str(), out_.Path().c_str(), name, word)) << shown;
    EXPECT_EQ(word, InvalidNameStatus) << shown;
    EXPECT_EQ(faults_.TotalCount(), calls) << shown;
  }
  EXPECT_EQ(InvalidNameStatus, 0xEE27);
  EngineStatus word;
  EXPECT_TRUE(library_.CloseAbort(word));
}

TEST_F(EntryContentTest, UpdateAddsARecordAndAMember) {
  ASSERT_GT(Create(), 0);
  MakeImage("PHOTO.BMP", Bytes(5000, 'p'));
  for (const std::string& directory : {images_.Path(), images_.Path() + "/"}) {
    Bytes block1 = testing::Kind2Block({});
    EntryContent data{2, block1.data(), 0, nullptr, 1};
    EngineStatus word;
    ASSERT_TRUE(library_.EntryUpdate(data, directory.c_str(), "PHOTO.BMP", word)) << directory;
    EXPECT_EQ(data.imageSize, 5000u);
    // Only the first pass, without the trailing slash, comes here. Nothing has been replaced yet,
    // so no record may be marked and the new one has id 0.
    if (directory.back() != '/') {
      EXPECT_FALSE(library_.State().deletedRecords);
      EntryFields info;
      ASSERT_TRUE(library_.EntryGetById(0, info, word));
      // The unary plus passes a copy of the value, so the macro does not bind a reference to the
      // field itself.
      EXPECT_EQ(+info.imageSize, 5000u);
    }
  }
  // The second update replaced the first.
  EXPECT_EQ(Records(), (std::vector<std::string>{".HOTO.BMP", "PHOTO.BMP"}));
  // Replacing marks the old record by putting a dot over its first character and adds a new one at
  // the end. The archive keeps no such trace: the old member is gone.
  EXPECT_EQ(WorkingMembers(), (std::vector<std::string>{"PHOTO.BMP"}));
  EngineStatus word;
  EXPECT_TRUE(library_.Close(word));
}

TEST_F(EntryContentTest, UpdateInAnotherLetterCaseReplacesTheEntry) {
  ASSERT_GT(Create(), 0);
  MakeImage("PHOTO.BMP", Bytes(100, 'a'));
  MakeImage("photo.bmp", Bytes(300, 'b'));
  MakeImage("OTHER", Bytes(10, 'o'));
  EngineStatus word;
  ASSERT_TRUE(Update("PHOTO.BMP", word));
  ASSERT_TRUE(Update("OTHER", word));
  ASSERT_TRUE(Update("photo.bmp", word));
  EXPECT_TRUE(library_.State().deletedRecords);
  // The record keeps the spelling of the latest update, while the member name below stays in upper
  // case. The replaced member also moves behind OTHER, as a new one would.
  EXPECT_EQ(Records(), (std::vector<std::string>{".HOTO.BMP", "OTHER", "photo.bmp"}));
  EXPECT_EQ(WorkingMembers(), (std::vector<std::string>{"OTHER", "PHOTO.BMP"}));
  ASSERT_TRUE(library_.Close(word));
  // The lookup ignores letter case, but the extracted file is named as the request spelled it.
  ASSERT_TRUE(library_.EntryExtract(Catalog().c_str(), out_.Path().c_str(), "Photo.Bmp", word));
  EXPECT_EQ(testing::ReadFile(out_ / "Photo.Bmp"), Bytes(300, 'b'));
}

TEST_F(EntryContentTest, AnImageFileThatCannotBeAddedLeavesTheEntryItWouldReplace) {
  ASSERT_GT(Create(), 0);
  MakeImage("A", {1, 2, 3});
  EngineStatus word;
  ASSERT_TRUE(Update("A", word));
  EXPECT_FALSE(Update("B", word));
  EXPECT_EQ(word, 0x4324);
  // Missing, not a regular file, or not readable: the entry it would replace stays whole.
  struct Case {
    const char* what;
    std::function<void()> make;
    StatusWord word;
  } cases[] = {
      {"missing", [&] { std::filesystem::remove(Image("A")); }, 0x4324},
      {"a directory", [&] { std::filesystem::create_directory(Image("A")); }, 0x4324},
      {"unreadable", [&] { MakeImage("A", {9}); faults_.FailNth(Call::Open, 1, EACCES); }, 0xE127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    // Clears away what the previous case left, a file or an empty directory, so each case builds
    // its own obstacle.
    std::filesystem::remove(Image("A"), ignored);
    c.make();
    word = capi::StatusFrom(0);
    EXPECT_FALSE(Update("A", word));
    EXPECT_EQ(word, c.word);
    // Dropped before the checks, so that an unused fault cannot strike the calls they make.
    faults_.Clear();
    EXPECT_EQ(Records(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(WorkingMembers(), (std::vector<std::string>{"A"}));
  }
  ASSERT_TRUE(library_.Close(word));
  // The content is still 1, 2, 3 and not the 9 written by the last case, so the old member
  // survived as well as its record.
  ASSERT_TRUE(library_.EntryExtract(Catalog().c_str(), out_.Path().c_str(), "A", word));
  EXPECT_EQ(testing::ReadFile(out_ / "A"), (Bytes{1, 2, 3}));
}

TEST_F(EntryContentTest, RemoveMarksTheRecordAndDeletesTheMember) {
  ASSERT_GT(Create(), 0);
  MakeImage("A", {1});
  MakeImage("B", {2});
  EngineStatus word;
  ASSERT_TRUE(Update("A", word));
  ASSERT_TRUE(Update("B", word));
  word = capi::StatusFrom(0);
  EXPECT_FALSE(library_.EntryRemove("NONE", word));
  EXPECT_EQ(word, 0x0004);
  ASSERT_TRUE(library_.EntryRemove("a", word));
  EXPECT_TRUE(library_.State().deletedRecords);
  EXPECT_EQ(WorkingMembers(), (std::vector<std::string>{"B"}));
  word = capi::StatusFrom(0);
  // The marked record no longer matches its name, so a second removal reports the same 0x0004 as a
  // name that was never there.
  EXPECT_FALSE(library_.EntryRemove("A", word));
  EXPECT_EQ(word, 0x0004);
  ASSERT_TRUE(library_.Close(word));
  ASSERT_GT(Open(2), 0);
  // Committing drops the marked record; before the close it would still have been listed with its
  // dot.
  EXPECT_EQ(Records(), (std::vector<std::string>{"B"}));
  EXPECT_TRUE(library_.CloseAbort(word));
}

TEST_F(EntryContentTest, ExtractReadsTheCommittedArchive) {
  EngineStatus word;
  EXPECT_FALSE(library_.EntryExtract(Catalog().c_str(), out_.Path().c_str(), "A", word));
  EXPECT_EQ(word, 0xE125);  // no archive file

  ASSERT_GT(Create(), 0);
  MakeImage("A", Bytes(50, 'a'));
  ASSERT_TRUE(Update("A", word));
  word = capi::StatusFrom(0);
  // The session already holds A, but no archive stands beside the catalog until Close, so this
  // fails just like the call before Create.
  EXPECT_FALSE(library_.EntryExtract(Catalog().c_str(), out_.Path().c_str(), "A", word));
  EXPECT_EQ(word, 0xE125);  // created, not yet closed
  ASSERT_TRUE(library_.Close(word));

  ASSERT_GT(Open(2), 0);
  MakeImage("A", Bytes(70, 'A'));
  MakeImage("B", Bytes(5, 'b'));
  // Both updates stay in the working archive. The extractions below must therefore miss B and
  // return the 50 old bytes of A, not the 70 new ones.
  ASSERT_TRUE(Update("A", word));
  ASSERT_TRUE(Update("B", word));
  // A name the archive does not hold: not found reading the archive.
  word = capi::StatusFrom(0x0777);
  EXPECT_FALSE(library_.EntryExtract(Catalog().c_str(), out_.Path().c_str(), "B", word));
  EXPECT_EQ(word, 0x4325);
  EXPECT_FALSE(testing::FileExists(out_ / "B"));
  EXPECT_TRUE(library_.EntryExtract(Catalog().c_str(), out_.Path().c_str(), "A", word));
  EXPECT_EQ(testing::ReadFile(out_ / "A"), Bytes(50, 'a'));  // the old content
  EXPECT_TRUE(library_.CloseAbort(word));
}

TEST_F(EntryContentTest, ArchiveFailuresReplaceTheWord) {
  ASSERT_GT(Create(), 0);
  MakeImage("A", {1});
  EngineStatus word;
  ASSERT_TRUE(Update("A", word));
  // The image cannot be opened by the archive, after the library could: the new record stays in
  // the catalog.
  MakeImage("B", {2});
  // An update opens the image twice, first in the library and then in the archive; failing the
  // second open gets past the library's own check.
  faults_.FailNth(Call::Open, 2, EMFILE);
  word = capi::StatusFrom(0x0004);
  EXPECT_FALSE(Update("B", word));
  EXPECT_EQ(word, 0xE127);
  EXPECT_EQ(Records(), (std::vector<std::string>{"A", "B"}));
  // A damaged archive stops a replacement after the mark, and a removal likewise.
  testing::WriteFile(WorkingArchive(), {0x30, 0x00, 1, 2});
  word = capi::StatusFrom(0);
  EXPECT_FALSE(Update("A", word));
  EXPECT_EQ(word, 0xE325);
  // A became "." because the mark covers its only character, and no new A follows. The update
  // marks the old record, deletes its member, adds the new record and then adds the member, so
  // damage found at the deletion stops it before the new record.
  EXPECT_EQ(Records(), (std::vector<std::string>{".", "B"}));
  word = capi::StatusFrom(0);
  EXPECT_FALSE(library_.EntryRemove("B", word));
  EXPECT_EQ(word, 0xE325);
  EXPECT_TRUE(library_.CloseAbort(word));
}

// The coder's output, while adding, goes into the library's archive: a write of it that fails keeps
// the word the module has always given (a write of the image file, 0xE427), and the status says
// which file it was.
TEST_F(EntryContentTest, AFailedWriteOfTheCodersOutputNamesTheArchive) {
  // Bytes that do not compress, so that the coder writes its output in many pieces.
  Bytes image(1 << 20);
  uint32_t state = 12345;
  for (uint8_t& byte : image) {
    // Unsigned arithmetic wraps, so the sequence is the same on every run: 12345 leads to
    // 3554416254, whose top byte is 211. The top byte is taken because the low bits of such a
    // generator repeat quickly.
    state = state * 1103515245 + 12345;
    byte = static_cast<uint8_t>(state >> 24);
  }
  MakeImage("A", image);
  int outputFailures = 0;
  // Which write carries the coder's output is not fixed here, so two positions are tried. A pass
  // that succeeds or gives another word is skipped, and the count at the end demands at least one
  // hit.
  for (uint64_t nth : {2, 5}) {
    ASSERT_GT(Create(), 0);
    faults_.FailNth(Call::Write, nth, ENOSPC);
    EngineStatus word;
    const bool done = Update("A", word);
    faults_.Clear();
    EngineStatus ignored;
    // Ends the session so that the next pass can create the same catalog again; the separate word
    // keeps the update's result for the checks below.
    library_.CloseAbort(ignored);
    if (done || word != 0xE427) continue;
    ++outputFailures;
    const daruze::Status status = PublicStatus(EngineStatus::OfCall(done, word, 0));
    EXPECT_EQ(status.word(), 0xE427);
    EXPECT_EQ(status.file(), daruze::Subject::OurTemporaryClh);
    // Searching backwards from position 0 can match only at the start, so this tests how the
    // description begins.
    EXPECT_EQ(status.Describe().rfind("cannot write the library's archive", 0), 0u) << status.Describe();
  }
  EXPECT_GT(outputFailures, 0);
}

}  // namespace
}  // namespace daruze::library
