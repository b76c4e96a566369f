#include "runtime/testing/anonymous_files.h"
#include "runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "runtime/testing/fault_platform.h"

namespace daruze::runtime {
namespace {

TEST(DosStamp, PacksLocalTimeAndClampsTheEnds) {
  struct tm local = {};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 22;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 31;
  local.tm_isdst = -1;
  time_t moment = mktime(&local);
  DosStamp stamp = PackDosStamp(moment);
  EXPECT_EQ(stamp.date, ((2026 - 1980) << 9) | (12 << 5) | 22);
  EXPECT_EQ(stamp.time, (13 << 11) | (45 << 5) | 15);
  EXPECT_EQ(UnpackDosStamp(stamp), moment - 1);  // two-second resolution

  EXPECT_EQ(PackDosStamp(0).date, (0 << 9) | (1 << 5) | 1);
  EXPECT_EQ(PackDosStamp(0).time, 0);
  DosStamp last = PackDosStamp(static_cast<time_t>(5000000000LL));
  EXPECT_EQ(last.date, (127 << 9) | (12 << 5) | 31);
  EXPECT_EQ(last.time, (23 << 11) | (59 << 5) | 29);
}

// An own file is anonymous where the file system allows it; elsewhere it is named "TOV" and six
// characters. Either way it is empty and private, and dropping it leaves nothing.
TEST(OwnFile, AnonymousWhereItCanBeElseNamed) {
  Platform& posix = SystemPlatform();
  FaultPlatform faults(posix);
  char dir[] = "/tmp/own_fileXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  auto names = [&] {
    return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
  };
  for (bool anonymous : {true, false}) {
    if (anonymous && !AnonymousFilesHere()) continue;
    faults.Clear();
    if (!anonymous) faults.FailAlways(Call::OpenAnonymous, EOPNOTSUPP);
    OwnFile file;
    ASSERT_TRUE(MakeOwnFile(faults, dir, file));
    EXPECT_EQ(file.Anonymous(), anonymous);
    EXPECT_EQ(names(), anonymous ? 0 : 1);
    if (!anonymous) {
      ASSERT_EQ(file.path.rfind(std::string(dir) + "/TOV", 0), 0u) << file.path;
      EXPECT_EQ(file.path.size(), std::string(dir).size() + 1 + 9);
    }
    struct stat info;
    ASSERT_EQ(stat(file.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(DropOwnFile(faults, file));
    EXPECT_EQ(names(), 0);
  }
  // A failure that would befall a named file as well is not taken for a lack of anonymous files.
  faults.Clear();
  faults.FailAlways(Call::OpenAnonymous, EACCES);
  OwnFile file;
  const uint64_t named = faults.Count(Call::MakeTemporary);
  EXPECT_FALSE(MakeOwnFile(faults, dir, file));
  EXPECT_EQ(faults.Count(Call::MakeTemporary), named);
  faults.Clear();
  faults.FailAlways(Call::OpenAnonymous, EOPNOTSUPP);
  faults.FailAlways(Call::MakeTemporary, EMFILE);
  EXPECT_FALSE(MakeOwnFile(faults, dir, file));
  EXPECT_EQ(errno, EMFILE);
  rmdir(dir);
}

// The mode a new file gets is read from the umask, which stays as it was.
TEST(NewFileMode, IsWhatACreatedFileGetsAndLeavesTheUmaskAlone) {
  const mode_t saved = umask(022);
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{0}}) {
    umask(mask);
    const std::string path = (std::filesystem::temp_directory_path() / "new_file_mode_probe").string();
    unlink(path.c_str());
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    struct stat info;
    ASSERT_EQ(fstat(fd, &info), 0);
    close(fd);
    unlink(path.c_str());
    EXPECT_EQ(NewFileMode(SystemPlatform()), info.st_mode & 0777) << std::oct << mask;
    EXPECT_EQ(umask(mask), mask);
  }
  umask(saved);
}

TEST(Attribute, ReadOnlyWhenOwnerMayNotWrite) {
  FileInfo info;
  info.kind = FileKind::Regular;
  info.permissions = 0644;
  EXPECT_EQ(DosAttributeOf(info), 0x20);
  info.permissions = 0444;
  EXPECT_EQ(DosAttributeOf(info), 0x21);
}

// A destination whose folder has gone is judged by the nearest folder above it that exists; a
// lookup that fails otherwise fails the query.
TEST(Paths, DirectoryOfAndSameFileSystem) {
  EXPECT_EQ(DirectoryOf("/a/b/c.clb"), "/a/b");
  EXPECT_EQ(DirectoryOf("/c.clb"), "/");
  EXPECT_EQ(DirectoryOf("c.clb"), ".");
  Platform& posix = SystemPlatform();
  char dir[] = "/tmp/same_fsXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/x";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  EXPECT_TRUE(SameFileSystem(posix, file, "/tmp/y"));
  EXPECT_TRUE(SameFileSystem(posix, file, std::string(dir) + "/gone/gone/y"));
  EXPECT_FALSE(SameFileSystem(posix, "/nonexistent/x", "/tmp/y"));
  struct stat shm;
  struct stat tmp;
  if (stat("/dev/shm", &shm) == 0 && stat("/tmp", &tmp) == 0 && shm.st_dev != tmp.st_dev) {
    EXPECT_FALSE(SameFileSystem(posix, file, "/dev/shm/gone/y"));
  }
  uint64_t free = 0;
  EXPECT_TRUE(FreeBytes(posix, file, free));
  EXPECT_GT(free, 0u);
  EXPECT_TRUE(FreeBytes(posix, std::string(dir) + "/gone/y", free));
  FaultPlatform faults(posix);
  faults.FailAlways(Call::Stat, EIO);
  EXPECT_FALSE(FreeBytes(faults, std::string(dir) + "/gone/y", free));
  faults.Clear();
  faults.FailNth(Call::Stat, 2, EACCES);
  EXPECT_FALSE(SameFileSystem(faults, file, std::string(dir) + "/gone/y"));
  unlink(file.c_str());
  rmdir(dir);
}

TEST(Paths, FollowLinksOfTheLastComponent) {
  Platform& posix = SystemPlatform();
  char dir[] = "/tmp/follow_linksXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  ASSERT_EQ(mkdir((base + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink("sub/B", (base + "/A").c_str()), 0);      // relative to the link's folder
  ASSERT_EQ(symlink("../C", (base + "/sub/B").c_str()), 0);
  ASSERT_EQ(symlink("LOOP", (base + "/LOOP").c_str()), 0);
  struct Case {
    std::string path;
    std::string resolved;  // empty: fails with ELOOP
  } cases[] = {
      {base + "/A", base + "/sub/../C"},  // a link to nothing resolves to its target
      {base + "/sub", base + "/sub"},     // no link
      {base + "/none", base + "/none"},   // nothing there
      {base + "/LOOP", ""},
  };
  for (const Case& c : cases) {
    std::string resolved;
    bool followed = FollowLinks(posix, c.path, resolved);
    EXPECT_EQ(followed, !c.resolved.empty()) << c.path;
    if (followed) {
      EXPECT_EQ(resolved, c.resolved);
    } else {
      EXPECT_EQ(errno, ELOOP);
    }
  }
  FaultPlatform faults(posix);
  faults.FailAlways(Call::ReadLink, EIO);
  std::string resolved;
  EXPECT_FALSE(FollowLinks(faults, base + "/A", resolved));
  EXPECT_EQ(errno, EIO);
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace daruze::runtime
