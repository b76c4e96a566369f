// The machine's calls that the library's commit and locks rest on: anonymous files and their names,
// links, and open file description locks.
#include "runtime/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace daruze::runtime {
namespace {

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/daruze_platformXXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  size_t Names() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                             std::filesystem::directory_iterator()));
  }

  Platform& posix_ = SystemPlatform();
  std::string dir_;
};

TEST_F(PlatformTest, AnAnonymousFileHasANameOnlyOnceLinked) {
  std::string path;
  int fd = posix_.OpenAnonymous(dir_.c_str(), 0640, path);
  if (fd < 0 && errno == EOPNOTSUPP) GTEST_SKIP() << "no anonymous files here";
  ASSERT_GT(fd, 0);
  ASSERT_EQ(posix_.Write(fd, "bytes", 5), 5);
  EXPECT_EQ(Names(), 0u);
  // The path reaches the file for calls that take one.
  FileInfo info;
  ASSERT_EQ(posix_.Stat(path.c_str(), info), 0);
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(info.permissions, 0640u);
  int again = posix_.Open(path.c_str(), kOpenRead, 0);
  ASSERT_GT(again, 0);
  char read[5];
  EXPECT_EQ(posix_.Read(again, read, 5), 5);
  posix_.Close(again);

  const std::string named = dir_ + "/NAMED";
  ASSERT_EQ(posix_.Link(path.c_str(), named.c_str()), 0);
  EXPECT_EQ(posix_.Link(path.c_str(), named.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  posix_.Close(fd);
  ASSERT_EQ(posix_.Stat(named.c_str(), info), 0);
  EXPECT_EQ(info.size, 5);

  // Unlinked, it goes with its descriptor.
  fd = posix_.OpenAnonymous(dir_.c_str(), 0600, path);
  ASSERT_GT(fd, 0);
  posix_.Close(fd);
  EXPECT_EQ(Names(), 1u);

  EXPECT_EQ(posix_.OpenAnonymous((dir_ + "/missing").c_str(), 0600, path), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformTest, ReadLinkGivesTheTargetOrSaysItIsNoLink) {
  const std::string target(300, 'x');  // longer than a first guess at the size
  const std::string link = dir_ + "/LINK";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string read;
  ASSERT_EQ(posix_.ReadLink(link.c_str(), read), 0);
  EXPECT_EQ(read, target);
  EXPECT_EQ(posix_.ReadLink(dir_.c_str(), read), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(posix_.ReadLink((dir_ + "/missing").c_str(), read), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A link at a name in an open folder is never followed, and an anonymous file made in the folder
// takes its name there.
TEST_F(PlatformTest, CallsInAnOpenFolderFollowNoLinkAtTheName) {
  Platform& platform = posix_;
  const std::string folder = dir_ + "/folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir_ + "/outside").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("../outside/target", (folder + "/link").c_str()), 0);
  int directory = platform.OpenDirectory(folder.c_str());
  ASSERT_GT(directory, 0);
  EXPECT_EQ(platform.OpenIn(directory, "link", kOpenWrite | kOpenCreate, 0644), -1);
  EXPECT_EQ(errno, ELOOP);
  FileInfo link;
  ASSERT_EQ(platform.StatIn(directory, "link", link), 0);
  EXPECT_EQ(link.kind, FileKind::Link);
  EXPECT_NE(::access((dir_ + "/outside/target").c_str(), F_OK), 0);

  int fd = platform.OpenAnonymousIn(directory, 0644);
  if (fd < 0 && errno == EOPNOTSUPP) GTEST_SKIP() << "no anonymous files here";
  ASSERT_GT(fd, 0);
  ASSERT_EQ(platform.Write(fd, "x", 1), 1);
  ASSERT_EQ(platform.LinkIn(fd, directory, "named"), 0);
  EXPECT_EQ(platform.LinkIn(fd, directory, "link"), -1);
  EXPECT_EQ(errno, EEXIST);
  platform.Close(fd);
  struct stat info;
  ASSERT_EQ(::stat((folder + "/named").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 1);
  platform.Close(directory);
}

// Locks belong to the open handle: two opens of one file in one process exclude each
// other, and closing a handle releases its locks.
TEST_F(PlatformTest, LocksOfTwoOpensOfOneFileConflict) {
  const std::string file = dir_ + "/FILE";
  int first = posix_.Open(file.c_str(), kOpenReadWrite | kOpenCreate, 0600);
  int second = posix_.Open(file.c_str(), kOpenReadWrite, 0);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  const int64_t far = int64_t{1} << 40;  // beyond the file's end: the file itself does not change
  ASSERT_EQ(posix_.LockRange(first, LockKind::Exclusive, far, 1, false), 0);
  EXPECT_EQ(posix_.LockRange(second, LockKind::Shared, far, 1, false), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(posix_.LockRange(second, LockKind::Exclusive, far + 1, 1, false), 0);  // another byte is free
  ASSERT_EQ(posix_.LockRange(first, LockKind::Shared, far, 1, false), 0);      // exclusive to shared
  EXPECT_EQ(posix_.LockRange(second, LockKind::Shared, far, 1, false), 0);
  EXPECT_EQ(posix_.LockRange(first, LockKind::Exclusive, far, 1, false), -1);
  posix_.Close(second);
  EXPECT_EQ(posix_.LockRange(first, LockKind::Exclusive, far, 1, true), 0);
  posix_.Close(first);
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
}

// Whether another process finds the byte at `offset` of `file` held: it tries to lock it itself.
bool HeldForOthers(const std::string& file, int64_t offset) {
  pid_t child = fork();
  if (child == 0) {
    int fd = ::open(file.c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = 1;
    _exit(fd >= 0 && ::fcntl(fd, F_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A lock goes with its own handle only: other handles of the file open and close meanwhile, and the
// lock holds against other processes until its handle lets it go or closes.
TEST_F(PlatformTest, ALockOutlivesTheCloseOfAnotherHandleOfItsFile) {
  const std::string file = dir_ + "/FILE";
  const int64_t far = int64_t{1} << 40;
  int holder = posix_.Open(file.c_str(), kOpenReadWrite | kOpenCreate, 0600);
  ASSERT_GT(holder, 0);
  ASSERT_EQ(posix_.LockRange(holder, LockKind::Exclusive, far, 1, false), 0);
  for (OpenFlags access : {kOpenRead, kOpenReadWrite}) {
    int other = posix_.Open(file.c_str(), access, 0);
    ASSERT_GT(other, 0);
    EXPECT_EQ(posix_.LockRange(other, LockKind::Shared, far, 1, false), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(posix_.Close(other), 0);
    EXPECT_TRUE(HeldForOthers(file, far));
  }
  // Shared by two handles: the first to go leaves the other's.
  int reader = posix_.Open(file.c_str(), kOpenRead, 0);
  ASSERT_EQ(posix_.LockRange(holder, LockKind::Shared, far, 1, false), 0);
  ASSERT_EQ(posix_.LockRange(reader, LockKind::Shared, far, 1, false), 0);
  ASSERT_EQ(posix_.Close(holder), 0);
  EXPECT_TRUE(HeldForOthers(file, far));
  ASSERT_EQ(posix_.LockRange(reader, LockKind::Unlock, far, 1, false), 0);
  EXPECT_FALSE(HeldForOthers(file, far));
  ASSERT_EQ(posix_.Close(reader), 0);
  EXPECT_FALSE(HeldForOthers(file, far));
}

}  // namespace
}  // namespace daruze::runtime
