// Two processes on one library. A session (an open in update or direct mode, or a create) keeps
// every other session out until it closes; readers are kept out only by a direct-mode session and
// by a commit while it puts the files in place, and are never held up by an update-mode session
// before that. Each refusal is immediate, with the word of a file in use (0x2128) and errno
// EAGAIN. The locks leave nothing behind and go with a process that dies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "archive/member_archive.h"
#include "compression/stream_coder.h"
#include "library/change_session.h"
#include "library/capi/module.h"
#include "library/capi/word.h"
#include "library_scenario.h"
#include "runtime/testing/fault_platform.h"

namespace daruze::hardening {
namespace {

constexpr StatusWord kInUse = 0x2128;

// A child process running `body`, which may stop at a point of its choosing (Pause) until the test
// lets it go on. Its exit status is the body's result.
class Child {
 public:
  explicit Child(const std::function<int(Child&)>& body) {
    if (pipe2(ready_, O_CLOEXEC) != 0 || pipe2(go_, O_CLOEXEC) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready_[0]);
      close(go_[1]);
      _exit(body(*this));
    }
    close(ready_[1]);
    close(go_[0]);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(ready_[0]);
    close(go_[1]);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // In the child: tells the test it has got here and waits to be let go on.
  void Pause() {
    char signal = 1;
    if (write(ready_[1], &signal, 1) != 1 || read(go_[0], &signal, 1) != 1) _exit(90);
  }
  // In the test: waits until the child pauses; false when it ended first.
  bool AwaitPause() {
    char signal;
    return read(ready_[0], &signal, 1) == 1;
  }
  void Resume() {
    char signal = 1;
    if (write(go_[1], &signal, 1) != 1) abort();
  }
  void Kill() { kill(pid_, SIGKILL); }
  // The child's exit status (128 + the signal when one ended it).
  int Finish() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = 0;
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
};

// Pauses the child once, before the first call for which `at` holds.
class PausingPlatform final : public runtime::HookedPlatform {
 public:
  PausingPlatform(runtime::Platform& real, Child& child, std::function<bool(const runtime::CallSite&)> at)
      : HookedPlatform(real), child_(child), at_(std::move(at)) {}

 private:
  int Before(const runtime::CallSite& site) override {
    if (!paused_ && at_(site)) {
      paused_ = true;
      child_.Pause();
    }
    return 0;
  }

  Child& child_;
  std::function<bool(const runtime::CallSite&)> at_;
  bool paused_ = false;
};

enum class Session { Update, Direct, Create };
const char* Name(Session session) {
  return session == Session::Update ? "update" : session == Session::Direct ? "direct" : "create";
}

// Begins a session through the exported functions; the handle, or 0 with the word filled.
int Begin(Session session, const LibraryFolder& folder, StatusWord& word) {
  uint16_t count = 0;
  if (session == Session::Create) return DARUZE_CREATE(folder.catalog.c_str(), &word);
  return DARUZE_OPEN(folder.catalog.c_str(), session == Session::Update ? 2 : 1, &count, &word);
}

// Replaces entry B from its (changed) image file.
bool ChangeEntry(const LibraryFolder& folder, int handle) {
  static const uint8_t block[] = {0x02, 0x00};
  EntryData data{sizeof block, block, 0, nullptr, 0};
  StatusWord word = 0;
  return DARUZE_ENTRYUPDATE(handle, &data, folder.caller.c_str(), "B.BMP", &word) == 1;
}

class LockTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Usable());
    Scenarios()[2].prepare(folder_);  // a library of A, B and C, and new bytes for B
    out_ = folder_.temporary + "/../out";
    ASSERT_EQ(mkdir(out_.c_str(), 0700), 0);
    ResetModule(nullptr);
  }
  void TearDown() override {
    ResetModule(nullptr);
    // The locks leave nothing behind.
    std::vector<std::string> names = ListNames(folder_.caller);
    EXPECT_EQ(names, (std::vector<std::string>{"A.BMP", "B.BMP", "C.BMP", "D.BMP", "LIB.CLB", "LIB.CLH"}));
    EXPECT_EQ(ListNames(folder_.temporary), std::vector<std::string>{});
  }

  // EntryExtract of B; the result, with the word and errno of a refusal.
  int16_t Extract(StatusWord& word, int& error) {
    word = 0;
    errno = 0;
    int16_t result = DARUZE_ENTRYEXTRACT(folder_.catalog.c_str(), out_.c_str(), "B.BMP", &word);
    error = errno;
    return result;
  }

  // Runs `session` in a child that pauses while it is open (after changing entry B), then closes it
  // (DARUZE_CLOSE) when let go on. Exits 0 when all went well.
  std::function<int(Child&)> HoldSession(Session session) {
    return [this, session](Child& child) {
      ResetModule(nullptr);
      StatusWord word = 0;
      int handle = Begin(session, folder_, word);
      if (handle == 0) return 1;
      if (session != Session::Create && !ChangeEntry(folder_, handle)) return 2;
      child.Pause();
      return DARUZE_CLOSE(handle, &word) == 1 ? 0 : 3;
    };
  }

  LibraryFolder folder_{false};
  std::string out_;
};

TEST_F(LockTest, ASecondSessionIsRefusedAtOnceWhileTheFirstIsOpen) {
  for (Session first : {Session::Update, Session::Direct, Session::Create}) {
    for (Session second : {Session::Update, Session::Direct, Session::Create}) {
      SCOPED_TRACE(std::string(Name(first)) + " then " + Name(second));
      Child child(HoldSession(first));
      ASSERT_TRUE(child.AwaitPause());
      StatusWord word = 0;
      errno = 0;
      EXPECT_EQ(Begin(second, folder_, word), 0);
      EXPECT_EQ(word, kInUse) << std::hex << word;
      EXPECT_EQ(errno, EAGAIN);
      child.Resume();
      EXPECT_EQ(child.Finish(), 0);
      // Once the first is closed, the second may begin.
      word = 0;
      int handle = Begin(second, folder_, word);
      ASSERT_NE(handle, 0) << std::hex << word;
      EXPECT_EQ(DARUZE_CLOSEABORT(handle, &word), 1);
    }
  }
}

// A reader is not held up by an update-mode session before its commit, and reads the committed
// library; a direct-mode session keeps readers out for as long as it is open.
TEST_F(LockTest, ReadersMeetOnlyDirectModeSessions) {
  for (Session session : {Session::Update, Session::Direct}) {
    SCOPED_TRACE(Name(session));
    const std::optional<Bytes> before = ReadFileBytes(folder_.caller + "/B.BMP");
    Child child(HoldSession(session));
    ASSERT_TRUE(child.AwaitPause());
    StatusWord word = 0;
    int error = 0;
    if (session == Session::Update) {
      EXPECT_EQ(Extract(word, error), 1) << std::hex << word;
    } else {
      EXPECT_EQ(Extract(word, error), 0);
      EXPECT_EQ(word, kInUse) << std::hex << word;
      EXPECT_EQ(error, EAGAIN);
    }
    child.Resume();
    EXPECT_EQ(child.Finish(), 0);
    EXPECT_EQ(Extract(word, error), 1) << std::hex << word;
    EXPECT_EQ(ReadFileBytes(out_ + "/B.BMP"), before);  // B's new bytes, now in the archive
    unlink((out_ + "/B.BMP").c_str());
  }
}

// A commit stopped between its two renames, and again once both files are in place but before it has
// ended: readers and sessions are refused, so none sees the new catalog beside the old archive, and
// none locks the new catalog while the commit still holds the old one.
TEST_F(LockTest, ACommitInProgressKeepsEveryoneOut) {
  const std::string archive = folder_.archive;
  std::vector<std::pair<const char*, std::function<bool(const runtime::CallSite&)>>> points = {
      {"between the renames",
       [archive](const runtime::CallSite& site) {
         return site.call == runtime::Call::Rename && site.target != nullptr && archive == site.target;
       }},
      {"after the renames", [archive, renamed = false](const runtime::CallSite& site) mutable {
         if (site.call == runtime::Call::Rename && site.target != nullptr && archive == site.target) {
           renamed = true;
           return false;
         }
         return renamed;
       }},
  };
  for (auto& [where, at] : points) {
    SCOPED_TRACE(where);
    Child child([&](Child& self) {
      runtime::Platform& machine = runtime::SystemPlatform();
      PausingPlatform pausing(machine, self, at);
      ResetModule(&pausing);
      StatusWord word = 0;
      uint16_t count = 0;
      int handle = DARUZE_OPEN(folder_.catalog.c_str(), 2, &count, &word);
      if (handle == 0 || !ChangeEntry(folder_, handle)) return 1;
      return DARUZE_CLOSE(handle, &word) == 1 ? 0 : 2;
    });
    ASSERT_TRUE(child.AwaitPause());
    StatusWord word = 0;
    int error = 0;
    EXPECT_EQ(Extract(word, error), 0);
    EXPECT_EQ(word, kInUse) << std::hex << word;
    EXPECT_EQ(error, EAGAIN);
    for (Session session : {Session::Update, Session::Direct, Session::Create}) {
      word = 0;
      EXPECT_EQ(Begin(session, folder_, word), 0) << Name(session);
      EXPECT_EQ(word, kInUse) << Name(session);
    }
    child.Resume();
    EXPECT_EQ(child.Finish(), 0);
    EXPECT_EQ(Extract(word, error), 1) << std::hex << word;
    RestorePair(folder_, ReadPair(folder_));
  }
}

// A session opens the catalog, and before it has locked it another process commits a whole session
// over it. The first session's lock then lands on a file the path no longer names: it must take the
// lock again on the new catalog, so that a third process is still refused.
TEST_F(LockTest, ALockOnACatalogRenamedOverIsTakenAgain) {
  class CommitFirst final : public runtime::HookedPlatform {
   public:
    CommitFirst(runtime::Platform& real, const LibraryFolder& folder) : HookedPlatform(real), folder_(folder) {}
    bool committed = false;

   private:
    int Before(const runtime::CallSite& site) override {
      if (site.call == runtime::Call::LockRange && !done_) {
        done_ = true;
        Child other([this](Child&) {
          ResetModule(nullptr);
          StatusWord word = 0;
          uint16_t count = 0;
          int handle = DARUZE_OPEN(folder_.catalog.c_str(), 2, &count, &word);
          return handle != 0 && ChangeEntry(folder_, handle) && DARUZE_CLOSE(handle, &word) == 1 ? 0 : 1;
        });
        committed = other.Finish() == 0;
      }
      return 0;
    }

    const LibraryFolder& folder_;
    bool done_ = false;
  };
  runtime::Platform& machine = runtime::SystemPlatform();
  CommitFirst platform(machine, folder_);
  ResetModule(&platform);
  struct stat old;
  ASSERT_EQ(stat(folder_.catalog.c_str(), &old), 0);
  StatusWord word = 0;
  uint16_t count = 0;
  int handle = DARUZE_OPEN(folder_.catalog.c_str(), 2, &count, &word);
  ASSERT_NE(handle, 0) << std::hex << word;
  ASSERT_TRUE(platform.committed);
  struct stat now;
  ASSERT_EQ(stat(folder_.catalog.c_str(), &now), 0);
  ASSERT_NE(now.st_ino, old.st_ino) << "the other process did not replace the catalog";
  Child third([this](Child&) {
    ResetModule(nullptr);
    StatusWord refused = 0;
    uint16_t records = 0;
    return DARUZE_OPEN(folder_.catalog.c_str(), 2, &records, &refused) == 0 && refused == kInUse ? 0 : 1;
  });
  EXPECT_EQ(third.Finish(), 0) << "a third session was let in";
  EXPECT_EQ(DARUZE_CLOSEABORT(handle, &word), 1);
}

TEST_F(LockTest, AProcessThatDiesReleasesItsLocks) {
  for (Session session : {Session::Update, Session::Direct, Session::Create}) {
    SCOPED_TRACE(Name(session));
    const FilePair before = ReadPair(folder_);
    Child child(HoldSession(session));
    ASSERT_TRUE(child.AwaitPause());
    child.Kill();
    EXPECT_EQ(child.Finish(), 128 + SIGKILL);
    StatusWord word = 0;
    int handle = Begin(Session::Update, folder_, word);
    ASSERT_NE(handle, 0) << std::hex << word;
    EXPECT_EQ(DARUZE_CLOSEABORT(handle, &word), 1);
    if (session != Session::Direct) {
      EXPECT_EQ(ReadPair(folder_), before);
    }
    RestorePair(folder_, before);
  }
}

// Two libraries of one process on one catalog exclude each other as two processes do.
TEST_F(LockTest, TwoLibrariesOfOneProcessExcludeEachOther) {
  runtime::Platform& machine = runtime::SystemPlatform();
  compression::StreamCoder coders[2] = {compression::StreamCoder(machine), compression::StreamCoder(machine)};
  archive::MemberArchive archives[2] = {archive::MemberArchive(machine, coders[0]),
                                        archive::MemberArchive(machine, coders[1])};
  library::ChangeSession first(machine, archives[0]);
  library::ChangeSession second(machine, archives[1]);
  library::EngineStatus word;
  uint32_t count = 0;
  int handle = first.Open(folder_.catalog.c_str(), 1, count, word);
  ASSERT_GT(handle, 0);
  word = {};
  EXPECT_EQ(second.Open(folder_.catalog.c_str(), 2, count, word), 0);
  EXPECT_EQ(capi::WordOf(word), kInUse);
  word = {};
  EXPECT_FALSE(second.EntryExtract(folder_.catalog.c_str(), out_.c_str(), "A.BMP", word));
  EXPECT_EQ(capi::WordOf(word), kInUse);
  // The direct-mode session's own library reads its catalog's archive.
  word = {};
  EXPECT_TRUE(first.EntryExtract(folder_.catalog.c_str(), out_.c_str(), "A.BMP", word))
      << std::hex << capi::WordOf(word);
  EXPECT_TRUE(first.CloseAbort(word));
  handle = second.Open(folder_.catalog.c_str(), 2, count, word);
  EXPECT_GT(handle, 0);
  EXPECT_TRUE(second.CloseAbort(word));
}

}  // namespace
}  // namespace daruze::hardening
