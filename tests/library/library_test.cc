#include "library/change_session.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "archive/member_archive.h"
#include "compression/stream_coder.h"
#include "library/catalog.h"
#include "runtime/testing/anonymous_files.h"
#include "runtime/testing/fault_platform.h"
#include "test_support.h"

namespace daruze::library {
namespace {

using runtime::Call;
using testing::Bytes;
using testing::Record;

// Refuses anonymous files when told to, as a file system without them does.
class AnonymityPlatform final : public runtime::PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  void RefuseAnonymousFiles(bool refuse) { refuse_ = refuse; }
  int OpenAnonymous(const char* directory, mode_t mode, std::string& path) override {
    if (!refuse_) return PlatformWrapper::OpenAnonymous(directory, mode, path);
    errno = EOPNOTSUPP;
    return -1;
  }

 private:
  bool refuse_ = false;
};

// A fresh library over a fault-injecting platform, its caller's directory and its temporary
// directory (on the same file system, or on a RAM disk).
class LibraryTest : public ::testing::Test {
 protected:
  explicit LibraryTest(const std::string& workParent = "/tmp")
      : work_(workParent), tmpdir_(work_.Path()), faults_(posix_), anonymity_(faults_), space_(anonymity_),
        coder_(space_), archive_(space_, coder_), library_(space_, archive_) {}

  std::string Catalog() const { return caller_ / "PARTS.CLB"; }
  std::string Archive() const { return caller_ / "PARTS.CLH"; }
  void MakeLibrary(const Bytes& catalog, const Bytes& archive) {
    testing::WriteFile(Catalog(), catalog);
    testing::WriteFile(Archive(), archive);
  }
  int OpenLibrary(int16_t mode, EngineStatus& word) {
    uint32_t count = 0;
    return library_.Open(Catalog().c_str(), mode, count, word);
  }

  testing::ScratchDirectory caller_;
  testing::ScratchDirectory work_;
  testing::TemporaryDirectoryOverride tmpdir_;
  runtime::Platform& posix_ = runtime::SystemPlatform();
  runtime::FaultPlatform faults_;
  AnonymityPlatform anonymity_;
  testing::SpacePlatform space_;
  compression::StreamCoder coder_;
  archive::MemberArchive archive_;
  ChangeSession library_;
};

const Bytes kOldCatalog = testing::Concat({Record("A", {}, {}, 1), Record("B", {}, {1}, 2)});
const Bytes kOldArchive = {'o', 'l', 'd', 0};

TEST_F(LibraryTest, OpenOfAMissingCatalogMakesNothing) {
  EngineStatus word;
  uint32_t count = 0;
  EXPECT_EQ(library_.Open((caller_ / "NONE.CLB").c_str(), 2, count, word), 0);
  EXPECT_EQ(word, 0x4328);
  EXPECT_TRUE(work_.Names().empty());
  EXPECT_TRUE(library_.State().callerCatalogPath.empty());
}

TEST_F(LibraryTest, DirectModeNeedsNoArchiveButUpdateModeDoes) {
  testing::WriteFile(Catalog(), kOldCatalog);
  EngineStatus word;
  uint32_t count = 0;
  int handle = library_.Open(Catalog().c_str(), 1, count, word);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(library_.State().updateMode);
  EXPECT_EQ(library_.State().workingCatalogPath, Catalog());
  EXPECT_TRUE(library_.Close(word));

  word = capi::StatusFrom(0);
  EXPECT_EQ(library_.Open(Catalog().c_str(), 2, count, word), 0);
  EXPECT_EQ(word, 0x4329);
  EXPECT_TRUE(work_.Names().empty());
}

TEST_F(LibraryTest, OpenInUpdateModeWorksOnCopiesAndCountsRecords) {
  MakeLibrary(kOldCatalog, kOldArchive);
  EngineStatus word;
  uint32_t count = 0;
  int handle = library_.Open(Catalog().c_str(), 2, count, word);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(count, 2);
  const SessionState& state = library_.State();
  EXPECT_TRUE(state.updateMode);
  EXPECT_EQ(state.callerArchivePath, Archive());
  if (runtime::AnonymousFilesHere()) {
    EXPECT_TRUE(work_.Names().empty());  // the working copies have no names
  }
  EXPECT_EQ(testing::ReadFile(state.workingCatalogPath), kOldCatalog);
  EXPECT_EQ(testing::ReadFile(state.workingArchivePath), kOldArchive);
  EntryFields info;
  ASSERT_TRUE(library_.EntryGetNext(info, word));  // the cursor is at the first record
  EXPECT_STREQ(info.name, "A");
  EXPECT_TRUE(library_.CloseAbort(word));
  EXPECT_TRUE(work_.Names().empty());

  // Where the file system has no anonymous files, the working copies have "TOV" names.
  anonymity_.RefuseAnonymousFiles(true);
  testing::WriteFile(Catalog(), {});
  handle = library_.Open(Catalog().c_str(), 2, count, word);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(state.workingCatalogPath.rfind(work_.Path() + "/TOV", 0), 0u);
  EXPECT_EQ(state.workingArchivePath.rfind(work_.Path() + "/TOV", 0), 0u);
  EXPECT_TRUE(library_.CloseAbort(word));
  EXPECT_TRUE(work_.Names().empty());
}

TEST_F(LibraryTest, UpdateModeNeedsStrictlyMoreFreeSpaceThanTheCopies) {
  MakeLibrary(kOldCatalog, kOldArchive);
  const uint64_t need = kOldCatalog.size() + kOldArchive.size();
  struct Case {
    uint64_t freeBytes;
    bool opens;
  } cases[] = {{need, false}, {need - 1, false}, {need + 1, true}};
  for (const Case& c : cases) {
    space_.SetFreeBytes(c.freeBytes);
    EngineStatus word;
    int handle = OpenLibrary(2, word);
    EXPECT_EQ(handle > 0, c.opens) << c.freeBytes;
    if (handle > 0) {
      EXPECT_TRUE(library_.CloseAbort(word));
    } else {
      EXPECT_EQ(word, DiskFullStatus);
    }
    EXPECT_TRUE(work_.Names().empty()) << c.freeBytes;
  }
  faults_.FailAlways(Call::FileSystemStat, EIO);
  EngineStatus word;
  EXPECT_EQ(OpenLibrary(2, word), 0);
  EXPECT_EQ(word, 0xE819);
  EXPECT_TRUE(work_.Names().empty());
}

TEST_F(LibraryTest, AFailedOpenLeavesNoWorkingCopyAndNoHandle) {
  MakeLibrary(kOldCatalog, kOldArchive);
  // Each failure in turn, up to the successful open.
  for (uint64_t nth = 1;; ++nth) {
    faults_.FailNthOfAny(nth, EIO);
    EngineStatus word;
    int handle = OpenLibrary(2, word);
    bool fired = faults_.Fired();
    faults_.Clear();
    if (handle > 0) {
      EXPECT_TRUE(library_.CloseAbort(word));
      if (!fired) break;
    } else {
      EXPECT_TRUE(library::HasFailure(word)) << nth;
    }
    EXPECT_TRUE(work_.Names().empty()) << nth;
  }
  // The catalog's own failure, and one in the archive copy, name their files: so they do when the
  // copies go through memory, as where the system cannot copy between the two files.
  faults_.FailAlways(Call::CopyRange, EXDEV);
  faults_.FailNth(Call::Read, 1, EIO);
  EngineStatus word;
  EXPECT_EQ(OpenLibrary(2, word), 0);
  EXPECT_EQ(word, 0xE328);
  faults_.FailNth(Call::Read, 2, EIO);
  word = capi::StatusFrom(0);
  EXPECT_EQ(OpenLibrary(2, word), 0);
  EXPECT_EQ(word, 0xE329);
  faults_.Clear();
  // A catalog that does not end behind a whole record.
  testing::WriteFile(Catalog(), Bytes(kOldCatalog.begin(), kOldCatalog.end() - 1));
  word = capi::StatusFrom(0);
  uint64_t closes = faults_.Count(Call::Close);
  EXPECT_EQ(OpenLibrary(2, word), 0);
  EXPECT_EQ(word, 0xE324);
  EXPECT_GT(faults_.Count(Call::Close), closes);
  EXPECT_TRUE(work_.Names().empty());
}

TEST_F(LibraryTest, CreateAndCloseLeaveTwoEmptyFilesInPlaceOfEarlierOnes) {
  MakeLibrary(kOldCatalog, kOldArchive);
  chmod(Catalog().c_str(), 0640);
  chmod(Archive().c_str(), 0604);
  EngineStatus word;
  int handle = library_.Create(Catalog().c_str(), word);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(testing::ReadFile(Catalog()), kOldCatalog);  // untouched until the close
  ASSERT_TRUE(library_.Close(word));
  EXPECT_EQ(word, 0x0024);
  EXPECT_TRUE(testing::ReadFile(Catalog()).empty());
  EXPECT_TRUE(testing::ReadFile(Archive()).empty());
  EXPECT_EQ(testing::PermissionBits(Catalog()), 0640u);
  EXPECT_EQ(testing::PermissionBits(Archive()), 0604u);
  EXPECT_TRUE(work_.Names().empty());
  EXPECT_EQ(caller_.Names(), (std::vector<std::string>{"PARTS.CLB", "PARTS.CLH"}));

  // A new library gets the bits of a new file.
  mode_t mask = umask(022);
  handle = library_.Create((caller_ / "NEW.CLB").c_str(), word);
  ASSERT_TRUE(library_.Close(word));
  umask(mask);
  EXPECT_EQ(testing::PermissionBits(caller_ / "NEW.CLB"), 0644u);
  EXPECT_EQ(testing::PermissionBits(caller_ / "NEW.CLH"), 0644u);
}

TEST_F(LibraryTest, CreateAndCloseAbortLeaveNothing) {
  for (bool anonymous : {true, false}) {
    if (anonymous && !runtime::AnonymousFilesHere()) continue;
    anonymity_.RefuseAnonymousFiles(!anonymous);
    EngineStatus word;
    int handle = library_.Create(Catalog().c_str(), word);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(work_.Names().size(), anonymous ? 0u : 2u);
    EXPECT_TRUE(library_.CloseAbort(word));
    EXPECT_TRUE(work_.Names().empty());
    EXPECT_TRUE(caller_.Names().empty());
  }
  for (bool anonymous : {true, false}) {
    if (anonymous && !runtime::AnonymousFilesHere()) continue;
    anonymity_.RefuseAnonymousFiles(!anonymous);
    // The working catalog cannot be opened (the first open is that of the caller's, to lock it, the
    // second the look for a journal that an appending session left).
    faults_.FailNth(Call::Open, 3, EMFILE);
    EngineStatus word;
    EXPECT_EQ(library_.Create(Catalog().c_str(), word), 0);
    EXPECT_EQ(word, 0x5224);
    EXPECT_TRUE(work_.Names().empty());
    // The second working copy cannot be made.
    faults_.FailNth(anonymous ? Call::OpenAnonymous : Call::MakeTemporary, 2, ENOSPC);
    word = capi::StatusFrom(0);
    EXPECT_EQ(library_.Create(Catalog().c_str(), word), 0);
    EXPECT_EQ(word, 0x1224);
    EXPECT_TRUE(work_.Names().empty());
  }
}

size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// An open or create while a library is open gives the first one up as the close-abort would: its
// handle is closed, its working copies are gone, and a direct-mode change it made stays. (The C
// interface refuses the old handle: tests/hardening/handle_test.cc.)
TEST_F(LibraryTest, ASecondOpenGivesTheFirstLibraryUp) {
  enum Second { OpenForUpdate, OpenDirect, CreateAnother };
  anonymity_.RefuseAnonymousFiles(true);  // the working copies can be seen
  for (int16_t firstMode : {int16_t{1}, int16_t{2}}) {
    for (Second second : {OpenForUpdate, OpenDirect, CreateAnother}) {
      SCOPED_TRACE("first in mode " + std::to_string(firstMode) + ", second " + std::to_string(second));
      MakeLibrary(kOldCatalog, kOldArchive);
      const size_t descriptors = OpenDescriptors();
      EngineStatus word;
      const int first = OpenLibrary(firstMode, word);
      ASSERT_GT(first, 0);
      uint32_t index = 0;
      ASSERT_TRUE(library_.EntryExists("A", index, word));
      bool& deleted = const_cast<SessionState&>(library_.State()).deletedRecords;
      ASSERT_TRUE(MarkDeleted(space_, first, deleted, word));

      const int other = second == CreateAnother ? library_.Create((caller_ / "NEW.CLB").c_str(), word)
                                                : OpenLibrary(second == OpenForUpdate ? 2 : 1, word);
      ASSERT_GT(other, 0);
      EXPECT_EQ(work_.Names().size(), second == OpenDirect ? 0u : 2u);
      // The session works on the second library's catalog alone.
      EXPECT_EQ(library_.CatalogHandle(), other);
      Bytes expected = kOldCatalog;
      if (firstMode == 1) expected[2] = '.';
      EXPECT_EQ(testing::ReadFile(Catalog()), expected);
      EXPECT_TRUE(library_.CloseAbort(word));
      EXPECT_TRUE(work_.Names().empty());
      EXPECT_EQ(OpenDescriptors(), descriptors);
    }
  }
}

// A catalog whose archive path names the catalog itself would take both files of the library at the
// commit; open and create refuse it before anything is made.
TEST_F(LibraryTest, ACatalogThatIsItsOwnArchiveIsRefused) {
  struct Case {
    const char* catalog;
    const char* archiveLink;  // made as a symbolic link to the catalog, or a hard link with "=" first
    bool create;
    int16_t mode;
  } cases[] = {
      {"X.CLH", nullptr, true, 0},     {"X.CLH", nullptr, false, 2},  {"x.clh", nullptr, false, 1},
      {"P.CLB", "P.CLH", false, 2},    {"P.CLB", "=P.CLH", true, 0},  {"P.CLB", "=P.CLH", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.catalog) + (c.archiveLink ? std::string(" with ") + c.archiveLink : "") +
                 (c.create ? " create" : " open mode " + std::to_string(c.mode)));
    const std::string catalog = caller_ / c.catalog;
    testing::WriteFile(catalog, kOldCatalog);
    if (c.archiveLink != nullptr && c.archiveLink[0] == '=') {
      ASSERT_EQ(link(catalog.c_str(), (caller_ / (c.archiveLink + 1)).c_str()), 0);
    } else if (c.archiveLink != nullptr) {
      ASSERT_EQ(symlink(c.catalog, (caller_ / c.archiveLink).c_str()), 0);
    }
    const std::vector<std::string> before = caller_.Names();
    EngineStatus word;
    uint32_t count = 0;
    int handle = c.create ? library_.Create(catalog.c_str(), word)
                          : library_.Open(catalog.c_str(), c.mode, count, word);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(word, c.create ? 0xE229 : 0xE129) << std::hex << word;
    EXPECT_EQ(caller_.Names(), before);
    EXPECT_EQ(testing::ReadFile(catalog), kOldCatalog);
    EXPECT_TRUE(work_.Names().empty());
    for (const std::string& name : caller_.Names()) unlink((caller_ / name).c_str());
  }
}

TEST_F(LibraryTest, CloseCompactsButCloseAbortNever) {
  MakeLibrary(kOldCatalog, kOldArchive);
  for (int16_t mode : {int16_t{1}, int16_t{2}}) {
    EngineStatus word;
    int handle = OpenLibrary(mode, word);
    ASSERT_GT(handle, 0);
    uint32_t index = 0;
    ASSERT_TRUE(library_.EntryExists("a", index, word));
    bool deleted = false;
    ASSERT_TRUE(MarkDeleted(space_, handle, deleted, word));
    EXPECT_TRUE(library_.CloseAbort(word));
    // Direct mode: the mark is in the caller's file, not squeezed out; update mode: nothing changed.
    Bytes expected = kOldCatalog;
    if (mode == 1) expected[2] = '.';
    EXPECT_EQ(testing::ReadFile(Catalog()), expected) << mode;
    testing::WriteFile(Catalog(), kOldCatalog);
  }
  for (int16_t mode : {int16_t{1}, int16_t{2}}) {
    EngineStatus word;
    int handle = OpenLibrary(mode, word);
    uint32_t index = 0;
    ASSERT_TRUE(library_.EntryExists("A", index, word));
    bool& deleted = const_cast<SessionState&>(library_.State()).deletedRecords;
    ASSERT_TRUE(MarkDeleted(space_, handle, deleted, word));
    EXPECT_TRUE(library_.Close(word)) << mode;
    EXPECT_EQ(testing::ReadFile(Catalog()), Record("B", {}, {1}, 2)) << mode;
    EXPECT_TRUE(work_.Names().empty());
    testing::WriteFile(Catalog(), kOldCatalog);
  }
}

// Many new entries go in together, or, when the archive cannot take them, none of them does.
TEST_F(LibraryTest, ManyEntriesAtOnceAreAddedWholeOrNotAtAll) {
  EngineStatus word;
  int handle = library_.Create(Catalog().c_str(), word);
  ASSERT_GT(handle, 0);
  const Bytes image(700, 'x');
  std::vector<archive::PackedMember> members(3);
  const char* names[] = {"N1.BMP", "N2.BMP", "N3.BMP"};
  for (size_t i = 0; i < members.size(); ++i) {
    ASSERT_TRUE(archive_.writer.PackMember(archive::MemberSource{names[i], nullptr, image}, members[i]).ok());
  }
  std::vector<EntryContent> data(members.size(), EntryContent{0, nullptr, 0, nullptr, 0});
  size_t added = 99;
  // The first write is the records', the second the members'.
  faults_.FailNth(runtime::Call::Write, 2, ENOSPC);
  EXPECT_FALSE(library_.EntriesUpdate(data, members, added, word));
  faults_.Clear();
  EXPECT_EQ(added, 0u);
  EXPECT_TRUE(library::HasFailure(word));  // the archive's word for a failed write
  EXPECT_EQ(testing::ReadFile(library_.State().workingCatalogPath), Bytes{});
  uint32_t count = 0;
  word = capi::StatusFrom(0);
  ASSERT_TRUE(library_.Count(count, word));
  EXPECT_EQ(count, 0u);
  // Then they go in together, and read back.
  ASSERT_TRUE(library_.EntriesUpdate(data, members, added, word));
  EXPECT_EQ(added, 3u);
  ASSERT_TRUE(library_.Count(count, word));
  EXPECT_EQ(count, 3u);
  ASSERT_TRUE(library_.Close(word));
  ASSERT_TRUE(library_.EntryExtract(Catalog().c_str(), caller_.Path().c_str(), "N2.BMP", word));
  EXPECT_EQ(testing::ReadFile(caller_ / "N2.BMP"), image);
}

// The bytes both caller's files hold: the old pair, the new pair, or (a fault) a mixed one.
enum class Pair { Old, New, Mixed };

// Where the working copies lie, and whether they are anonymous.
struct WorkingCopies {
  const char* parent;
  bool anonymous;
};

class CommitTest : public LibraryTest, public ::testing::WithParamInterface<WorkingCopies> {
 protected:
  CommitTest() : LibraryTest(GetParam().parent) { anonymity_.RefuseAnonymousFiles(!GetParam().anonymous); }
  static bool SameFileSystem() { return std::string(GetParam().parent) == "/tmp"; }

  void SetUp() override {
    struct stat info;
    if (stat(GetParam().parent, &info) != 0) GTEST_SKIP() << GetParam().parent << " is not here";
  }

  // Opens the old library for update and changes both working copies.
  int OpenAndChange() {
    MakeLibrary(kOldCatalog, kOldArchive);
    chmod(Catalog().c_str(), 0640);
    chmod(Archive().c_str(), 0600);
    EngineStatus word;
    int handle = OpenLibrary(2, word);
    if (handle <= 0) return handle;
    uint32_t index = 0;
    bool& deleted = const_cast<SessionState&>(library_.State()).deletedRecords;
    EXPECT_TRUE(library_.EntryExists("A", index, word));
    EXPECT_TRUE(MarkDeleted(space_, handle, deleted, word));
    EntryContent data{0, nullptr, 0, nullptr, 9};
    EXPECT_TRUE(AppendRecord(space_, handle, "C", data, word));
    testing::WriteFile(library_.State().workingArchivePath, kNewArchive);
    return handle;
  }

  Pair CallerPair() const {
    Bytes catalog = testing::ReadFile(Catalog());
    Bytes archive = testing::ReadFile(Archive());
    if (catalog == kOldCatalog && archive == kOldArchive) return Pair::Old;
    if (catalog == NewCatalog() && archive == kNewArchive) return Pair::New;
    return Pair::Mixed;
  }
  static Bytes NewCatalog() { return testing::Concat({Record("B", {}, {1}, 2), Record("C", {}, {}, 9)}); }

  const Bytes kNewArchive = Bytes(3000, 'n');
};

// On one file system the caller's files become the working copies themselves (renamed, not copied).
TEST_P(CommitTest, CommitReplacesBothFilesKeepingTheirPermissions) {
  int handle = OpenAndChange();
  ASSERT_GT(handle, 0);
  struct stat working[2];
  ASSERT_EQ(stat(library_.State().workingCatalogPath.c_str(), &working[0]), 0);
  ASSERT_EQ(stat(library_.State().workingArchivePath.c_str(), &working[1]), 0);
  EngineStatus word;
  ASSERT_TRUE(library_.Close(word));
  EXPECT_EQ(CallerPair(), Pair::New);
  const std::string placed[2] = {Catalog(), Archive()};
  for (int i = 0; i < 2; ++i) {
    struct stat info;
    ASSERT_EQ(stat(placed[i].c_str(), &info), 0);
    EXPECT_EQ(info.st_dev == working[i].st_dev && info.st_ino == working[i].st_ino,
              SameFileSystem())
        << placed[i];
  }
  EXPECT_EQ(testing::PermissionBits(Catalog()), 0640u);
  EXPECT_EQ(testing::PermissionBits(Archive()), 0600u);
  EXPECT_TRUE(work_.Names().empty());
  EXPECT_EQ(caller_.Names(), (std::vector<std::string>{"PARTS.CLB", "PARTS.CLH"}));
}

TEST_P(CommitTest, AnArchiveInAnotherLetterCaseIsReplacedUnderItsOwnName) {
  testing::WriteFile(Catalog(), kOldCatalog);
  testing::WriteFile(caller_ / "parts.clh", kOldArchive);
  EngineStatus word;
  int handle = OpenLibrary(2, word);
  ASSERT_GT(handle, 0);
  testing::WriteFile(library_.State().workingArchivePath, kNewArchive);
  ASSERT_TRUE(library_.Close(word));
  EXPECT_EQ(caller_.Names(), (std::vector<std::string>{"PARTS.CLB", "parts.clh"}));
  EXPECT_EQ(testing::ReadFile(caller_ / "parts.clh"), kNewArchive);
}

// Every call of the commit fails in turn; afterwards both caller's files are old or both new, and
// nothing but the fallback copies is left behind.
TEST_P(CommitTest, AFailureAtAnyStepLeavesThePairWhole) {
  const std::vector<std::string> callerFiles = {"PARTS.CLB", "PARTS.CLH"};
  for (size_t kind = 0; kind < static_cast<size_t>(Call::kCount); ++kind) {
    const Call call = static_cast<Call>(kind);
    for (uint64_t nth = 1;; ++nth) {
      int handle = OpenAndChange();
      ASSERT_GT(handle, 0);
      faults_.FailNth(call, nth, EIO);
      EngineStatus word;
      bool closed = library_.Close(word);
      bool fired = faults_.Fired();
      faults_.Clear();
      std::string where = std::string(runtime::CallName(call)) + " #" + std::to_string(nth);
      Pair pair = CallerPair();
      EXPECT_NE(pair, Pair::Mixed) << where;
      EXPECT_EQ(pair, closed ? Pair::New : Pair::Old) << where;
      EXPECT_EQ(closed, !library::HasFailure(word)) << where << std::hex << " word " << word;
      if (call != Call::Unlink) {
        EXPECT_EQ(caller_.Names(), callerFiles) << where;
        std::vector<std::string> left = work_.Names();
        if (closed || left.empty()) {
          EXPECT_TRUE(left.empty()) << where;
        } else {
          // A failed replacement keeps both working copies under their fallback names.
          EXPECT_EQ(left, (std::vector<std::string>{"PARTS~LB", "PARTS~LH"})) << where;
          EXPECT_EQ(testing::ReadFile(work_ / "PARTS~LB"), NewCatalog()) << where;
          EXPECT_EQ(testing::ReadFile(work_ / "PARTS~LH"), kNewArchive) << where;
        }
      }
      if (pair == Pair::New) {
        EXPECT_EQ(testing::PermissionBits(Catalog()), 0640u) << where;
        EXPECT_EQ(testing::PermissionBits(Archive()), 0600u) << where;
      }
      for (const std::string& name : work_.Names()) unlink((work_ / name).c_str());
      for (const std::string& name : caller_.Names()) unlink((caller_ / name).c_str());
      if (!fired) break;
    }
  }
}

TEST_P(CommitTest, SpaceIsTestedOnlyAcrossFileSystems) {
  int handle = OpenAndChange();
  ASSERT_GT(handle, 0);
  const bool sameFileSystem = SameFileSystem();
  // The free bytes plus the old sizes equal the working sizes exactly.
  const uint64_t working = NewCatalog().size() + kNewArchive.size();
  space_.SetFreeBytes(working - kOldCatalog.size() - kOldArchive.size());
  EngineStatus word;
  bool closed = library_.Close(word);
  EXPECT_EQ(closed, sameFileSystem);
  EXPECT_EQ(CallerPair(), sameFileSystem ? Pair::New : Pair::Old);
  if (!sameFileSystem) {
    EXPECT_EQ(word, DiskFullStatus);
  }
  EXPECT_TRUE(work_.Names().empty());

  // A caller's catalog that is gone by then counts as 0 bytes, and the commit goes on.
  handle = OpenAndChange();
  unlink(Catalog().c_str());
  space_.SetFreeBytes(working + 1 - kOldArchive.size());
  word = capi::StatusFrom(0);
  EXPECT_TRUE(library_.Close(word));
  EXPECT_EQ(CallerPair(), Pair::New);
}

// The caller's catalog is a chain of two relative links, its archive a link into another folder: the
// commit changes the files they lead to, and the links stay. A new library made through a link to
// nothing is made where the link points.
TEST_P(CommitTest, ACommitReplacesTheFilesLinksLeadTo) {
  ASSERT_EQ(mkdir((caller_ / "real").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((caller_ / "other").c_str(), 0755), 0);
  ASSERT_EQ(symlink("PARTS.CLB", (caller_ / "real/LINK.CLB").c_str()), 0);
  ASSERT_EQ(symlink("real/LINK.CLB", Catalog().c_str()), 0);
  ASSERT_EQ(symlink((caller_ / "other/PARTS.CLH").c_str(), Archive().c_str()), 0);
  int handle = OpenAndChange();  // writes the old library through the links
  ASSERT_GT(handle, 0);
  EngineStatus word;
  ASSERT_TRUE(library_.Close(word)) << std::hex << word;
  EXPECT_EQ(CallerPair(), Pair::New);
  EXPECT_EQ(testing::PermissionBits(caller_ / "real/PARTS.CLB"), 0640u);
  for (const std::string& link : {Catalog(), Archive(), caller_ / "real/LINK.CLB"}) {
    struct stat info;
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << link;
  }
  EXPECT_EQ(testing::ReadFile(caller_ / "other/PARTS.CLH"), kNewArchive);
  EXPECT_EQ(caller_.Names(), (std::vector<std::string>{"PARTS.CLB", "PARTS.CLH", "other", "real"}));
  EXPECT_TRUE(work_.Names().empty());

  ASSERT_EQ(symlink("real/NEW.CLB", (caller_ / "NEW.CLB").c_str()), 0);
  handle = library_.Create((caller_ / "NEW.CLB").c_str(), word);
  ASSERT_GT(handle, 0);
  ASSERT_TRUE(library_.Close(word));
  struct stat info;
  ASSERT_EQ(lstat((caller_ / "NEW.CLB").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_TRUE(testing::FileExists(caller_ / "real/NEW.CLB"));
}

// The caller's folder is renamed away while the library is open: the commit cannot put the files in
// place, and keeps both working copies under their fallback names instead of giving them up.
TEST_P(CommitTest, ACommitIntoAFolderThatHasGoneKeepsBothWorkingCopies) {
  int handle = OpenAndChange();
  ASSERT_GT(handle, 0);
  const std::string moved = caller_.Path() + ".moved";
  ASSERT_EQ(rename(caller_.Path().c_str(), moved.c_str()), 0);
  EngineStatus word;
  bool closed = library_.Close(word);
  ASSERT_EQ(rename(moved.c_str(), caller_.Path().c_str()), 0);
  EXPECT_FALSE(closed);
  EXPECT_EQ(ConditionOf(word), StatusCondition::NotFound) << std::hex << word;
  EXPECT_EQ(CallerPair(), Pair::Old);
  EXPECT_EQ(work_.Names(), (std::vector<std::string>{"PARTS~LB", "PARTS~LH"}));
  EXPECT_EQ(testing::ReadFile(work_ / "PARTS~LB"), NewCatalog());
  EXPECT_EQ(testing::ReadFile(work_ / "PARTS~LH"), kNewArchive);
}

// Three failed commits of libraries named PARTS (one library three times, or three libraries of that
// name in different folders): the latest rescue is under the fallback name, the earlier ones beside
// it under the next free numbers.
TEST_P(CommitTest, EarlierRescuesAreMovedAsideNotDeleted) {
  for (unsigned char round : {'1', '2', '3'}) {
    int handle = OpenAndChange();
    ASSERT_GT(handle, 0);
    testing::WriteFile(library_.State().workingArchivePath, Bytes(100, round));
    const std::string moved = caller_.Path() + ".moved";
    ASSERT_EQ(rename(caller_.Path().c_str(), moved.c_str()), 0);
    EngineStatus word;
    EXPECT_FALSE(library_.Close(word));
    ASSERT_EQ(rename(moved.c_str(), caller_.Path().c_str()), 0);
  }
  EXPECT_EQ(work_.Names(), (std::vector<std::string>{"PARTS~LB", "PARTS~LB.1", "PARTS~LB.2", "PARTS~LH",
                                                      "PARTS~LH.1", "PARTS~LH.2"}));
  EXPECT_EQ(testing::ReadFile(work_ / "PARTS~LH"), Bytes(100, '3'));
  EXPECT_EQ(testing::ReadFile(work_ / "PARTS~LH.1"), Bytes(100, '1'));
  EXPECT_EQ(testing::ReadFile(work_ / "PARTS~LH.2"), Bytes(100, '2'));
  EXPECT_EQ(testing::ReadFile(work_ / "PARTS~LB.2"), NewCatalog());
}

// A small file system mounted over a directory for the life of the object, where the machine lets
// the test mount one.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& at, const char* size) : at_(at) {
    std::string options = std::string("size=") + size;
    mounted_ = geteuid() == 0 && mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount(at_.c_str());
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

// The space test lets the commit start, but there is no room for the files it prepares beside the
// caller's: the caller's pair stays whole and the new contents survive under the fallback names.
TEST_F(LibraryTest, RunningOutOfSpaceForRealKeepsThePairWhole) {
  SmallFileSystem small(caller_.Path(), "64k");
  if (!small.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  const Bytes oldArchive(20000, 'o');
  struct Case {
    size_t newArchive;
    bool commits;
  } cases[] = {{44000, false}, {16000, true}};
  for (const Case& c : cases) {
    MakeLibrary(kOldCatalog, oldArchive);
    EngineStatus word;
    int handle = OpenLibrary(2, word);
    ASSERT_GT(handle, 0);
    const Bytes newArchive(c.newArchive, 'n');
    testing::WriteFile(library_.State().workingArchivePath, newArchive);
    EXPECT_EQ(library_.Close(word), c.commits) << c.newArchive;
    EXPECT_EQ(caller_.Names(), (std::vector<std::string>{"PARTS.CLB", "PARTS.CLH"})) << c.newArchive;
    EXPECT_EQ(testing::ReadFile(Archive()), c.commits ? newArchive : oldArchive);
    EXPECT_EQ(testing::ReadFile(Catalog()), kOldCatalog);
    if (!c.commits) {
      EXPECT_EQ(ConditionOf(word), StatusCondition::Full) << std::hex << word;
      EXPECT_EQ(work_.Names(), (std::vector<std::string>{"PARTS~LB", "PARTS~LH"}));
      EXPECT_EQ(testing::ReadFile(work_ / "PARTS~LH"), newArchive);
      for (const std::string& name : work_.Names()) unlink((work_ / name).c_str());
    }
    EXPECT_TRUE(work_.Names().empty());
  }
  for (const std::string& name : caller_.Names()) unlink((caller_ / name).c_str());
}

// On the caller's file system both working copies are renamed into place, so the commit needs no
// room beyond them: it commits on a file system filled to the last byte.
TEST_F(LibraryTest, OnAFullFileSystemTheWorkingCopiesAreRenamedIntoPlace) {
  testing::ScratchDirectory mount;
  SmallFileSystem small(mount.Path(), "256k");
  if (!small.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  ASSERT_EQ(mkdir((mount / "tmp").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((mount / "libs").c_str(), 0755), 0);
  testing::TemporaryDirectoryOverride temporary(mount / "tmp");
  const std::string catalog = mount / "libs/PARTS.CLB";
  testing::WriteFile(catalog, kOldCatalog);
  testing::WriteFile(mount / "libs/PARTS.CLH", Bytes(20000, 'o'));
  EngineStatus word;
  uint32_t count = 0;
  int handle = library_.Open(catalog.c_str(), 2, count, word);
  ASSERT_GT(handle, 0);
  EntryContent data{0, nullptr, 0, nullptr, 9};
  ASSERT_TRUE(AppendRecord(space_, handle, "C", data, word));
  testing::WriteFile(library_.State().workingArchivePath, Bytes(30000, 'n'));
  struct stat working[2];
  ASSERT_EQ(stat(library_.State().workingCatalogPath.c_str(), &working[0]), 0);
  ASSERT_EQ(stat(library_.State().workingArchivePath.c_str(), &working[1]), 0);
  {
    // Fill what is left.
    int filler = open((mount / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const Bytes block(4096, 'f');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(write(filler, block.data(), 1), -1);
    close(filler);
  }
  ASSERT_TRUE(library_.Close(word)) << std::hex << word;
  EXPECT_EQ(testing::ReadFile(catalog), testing::Concat({kOldCatalog, Record("C", {}, {}, 9)}));
  EXPECT_EQ(testing::ReadFile(mount / "libs/PARTS.CLH"), Bytes(30000, 'n'));
  const std::string placed[2] = {catalog, mount / "libs/PARTS.CLH"};
  for (int i = 0; i < 2; ++i) {
    struct stat info;
    ASSERT_EQ(stat(placed[i].c_str(), &info), 0);
    EXPECT_TRUE(info.st_dev == working[i].st_dev && info.st_ino == working[i].st_ino) << placed[i];
  }
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(mount / "libs")) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"PARTS.CLB", "PARTS.CLH"}));
}

INSTANTIATE_TEST_SUITE_P(WorkingCopies, CommitTest,
                         ::testing::Values(WorkingCopies{"/tmp", true}, WorkingCopies{"/tmp", false},
                                           WorkingCopies{"/dev/shm", true}, WorkingCopies{"/dev/shm", false}),
                         [](const auto& param) {
                           return std::string(std::string(param.param.parent) == "/tmp" ? "SameFileSystem"
                                                                                        : "RamDisk") +
                                  (param.param.anonymous ? "" : "Named");
                         });

}  // namespace
}  // namespace daruze::library
