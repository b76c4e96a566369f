// The POSIX behaviours the library relies on, checked on the file system in memory and on the
// machine alike: a test that passes on one means the same on the other. What only the memory can
// show (a full disk, permission bits that hold for root too, a clock that never repeats) is checked
// on the memory alone.
#include "runtime/memory_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace daruze::runtime {
namespace {

enum class Kind { Machine, Memory };

// A working directory on one platform holding "file" ("hello"), "dir" with "dir/inner", and the
// empty directory "empty".
class Files {
 public:
  explicit Files(Kind kind) {
    if (kind == Kind::Memory) {
      memory_ = std::make_unique<MemoryPlatform>();
      platform_ = memory_.get();
      root_ = "/tmp/work";
      memory_->MakeDirectory(root_.c_str());
    } else {
      platform_ = &machine_;
      char pattern[] = "/tmp/memory_platform_testXXXXXX";
      root_ = mkdtemp(pattern) != nullptr ? pattern : "";
    }
    MakeDirectory("dir");
    MakeDirectory("empty");
    Write("file", "hello");
    Write("dir/inner", "inside");
  }
  ~Files() {
    if (memory_ == nullptr && !root_.empty()) std::filesystem::remove_all(root_);
  }

  Platform& platform() { return *platform_; }
  MemoryPlatform& memory() { return *memory_; }
  std::string operator/(const std::string& name) const { return root_ + "/" + name; }

  void MakeDirectory(const std::string& name) {
    std::string path = *this / name;
    if (memory_ != nullptr) {
      ASSERT_EQ(memory_->MakeDirectory(path.c_str()), 0);
    } else {
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    }
  }
  void Write(const std::string& name, const std::string& text) {
    int fd = platform_->Open((*this / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GT(fd, 0);
    ASSERT_EQ(platform_->Write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(platform_->Close(fd), 0);
  }
  std::string Read(int fd, off_t offset, size_t count) {
    std::string text(count, '?');
    ssize_t n = platform_->ReadAt(fd, text.data(), count, offset);
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return text;
  }
  struct stat StatOf(const std::string& name) {
    struct stat info = {};
    EXPECT_EQ(platform_->Stat((*this / name).c_str(), &info), 0) << name;
    return info;
  }

 private:
  PosixPlatform machine_;
  std::unique_ptr<MemoryPlatform> memory_;
  Platform* platform_ = nullptr;
  std::string root_;
};

class MemoryAndMachine : public ::testing::TestWithParam<Kind> {
 protected:
  Files files{GetParam()};
  Platform& platform = files.platform();
};

// One call that must fail with `error`, or succeed when `error` is 0. The result is the call's.
struct ErrorCase {
  const char* name;
  std::function<long(Files&, Platform&)> call;
  int error;
};

// Opens `name` with `flags`, runs `use` on the descriptor and closes it.
long WithDescriptor(Files& files, const std::string& name, int flags, const std::function<long(int)>& use) {
  int fd = files.platform().Open((files / name).c_str(), flags, 0644);
  if (fd <= 0) return -2;  // the setup failed, which no case expects
  long result = use(fd);
  int error = errno;
  files.platform().Close(fd);
  errno = error;
  return result;
}

const std::vector<ErrorCase>& ErrorCases() {
  static const std::vector<ErrorCase> cases = {
      {"OpenMissing", [](Files& f, Platform& p) { return long{p.Open((f / "missing").c_str(), O_RDONLY, 0)}; }, ENOENT},
      {"CreateInMissingDirectory",
       [](Files& f, Platform& p) { return long{p.Open((f / "missing/new").c_str(), O_WRONLY | O_CREAT, 0644)}; }, ENOENT},
      {"FileAsDirectory", [](Files& f, Platform& p) { return long{p.Open((f / "file/x").c_str(), O_RDONLY, 0)}; }, ENOTDIR},
      {"FileWithTrailingSlash", [](Files& f, Platform& p) { struct stat s; return long{p.Stat((f / "file/").c_str(), &s)}; }, ENOTDIR},
      {"CreateExclusiveOverFile",
       [](Files& f, Platform& p) { return long{p.Open((f / "file").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644)}; }, EEXIST},
      {"OpenDirectoryForWriting", [](Files& f, Platform& p) { return long{p.Open((f / "dir").c_str(), O_RDWR, 0)}; }, EISDIR},
      {"CreateNameEndingInSlash",
       [](Files& f, Platform& p) { return long{p.Open((f / "new/").c_str(), O_RDWR | O_CREAT, 0644)}; }, EISDIR},
      {"OpenFileAsDirectory", [](Files& f, Platform& p) { return long{p.Open((f / "file").c_str(), O_RDONLY | O_DIRECTORY, 0)}; }, ENOTDIR},
      {"OpenDirectoryForSync",
       [](Files& f, Platform&) { return WithDescriptor(f, "dir", O_RDONLY | O_DIRECTORY, [&](int fd) { return long{f.platform().Sync(fd)}; }); }, 0},
      {"NameTooLong", [](Files& f, Platform& p) { struct stat s; return long{p.Stat((f / std::string(256, 'n')).c_str(), &s)}; }, ENAMETOOLONG},
      {"StatMissing", [](Files& f, Platform& p) { struct stat s; return long{p.Stat((f / "missing").c_str(), &s)}; }, ENOENT},
      {"RenameMissing", [](Files& f, Platform& p) { return long{p.Rename((f / "missing").c_str(), (f / "other").c_str())}; }, ENOENT},
      {"RenameFileOverDirectory", [](Files& f, Platform& p) { return long{p.Rename((f / "file").c_str(), (f / "empty").c_str())}; }, EISDIR},
      {"RenameDirectoryOverFile", [](Files& f, Platform& p) { return long{p.Rename((f / "empty").c_str(), (f / "file").c_str())}; }, ENOTDIR},
      {"RenameDirectoryOverFullOne", [](Files& f, Platform& p) { return long{p.Rename((f / "empty").c_str(), (f / "dir").c_str())}; }, ENOTEMPTY},
      {"RenameDirectoryOverEmptyOne", [](Files& f, Platform& p) { return long{p.Rename((f / "dir").c_str(), (f / "empty").c_str())}; }, 0},
      {"RenameDirectoryIntoItself", [](Files& f, Platform& p) { return long{p.Rename((f / "dir").c_str(), (f / "dir/below").c_str())}; }, EINVAL},
      {"RenameIntoMissingDirectory",
       [](Files& f, Platform& p) { return long{p.Rename((f / "file").c_str(), (f / "missing/file").c_str())}; }, ENOENT},
      {"RenameOntoItself", [](Files& f, Platform& p) { return long{p.Rename((f / "file").c_str(), (f / "file").c_str())}; }, 0},
      {"RenameIntoOtherDirectory", [](Files& f, Platform& p) { return long{p.Rename((f / "file").c_str(), (f / "dir/file").c_str())}; }, 0},
      {"UnlinkMissing", [](Files& f, Platform& p) { return long{p.Unlink((f / "missing").c_str())}; }, ENOENT},
      {"UnlinkDirectory", [](Files& f, Platform& p) { return long{p.Unlink((f / "dir").c_str())}; }, EISDIR},
      {"ChangeModeOfMissing", [](Files& f, Platform& p) { return long{p.ChangeMode((f / "missing").c_str(), 0644)}; }, ENOENT},
      {"ListMissing", [](Files& f, Platform& p) { std::vector<std::string> n; return long{p.ListDirectory((f / "missing").c_str(), n)}; }, ENOENT},
      {"ListFile", [](Files& f, Platform& p) { std::vector<std::string> n; return long{p.ListDirectory((f / "file").c_str(), n)}; }, ENOTDIR},
      {"FreeSpaceOfMissing", [](Files& f, Platform& p) { struct statvfs s; return long{p.FileSystemStat((f / "missing").c_str(), &s)}; }, ENOENT},
      {"TemporaryWithoutPattern", [](Files& f, Platform& p) { std::string t = f / "TOVXXXXX"; return long{p.MakeTemporary(t.data())}; }, EINVAL},
      {"TemporaryInMissingDirectory",
       [](Files& f, Platform& p) { std::string t = f / "missing/TOVXXXXXX"; return long{p.MakeTemporary(t.data())}; }, ENOENT},
      {"ReadWriteOnly", [](Files& f, Platform& p) { return WithDescriptor(f, "file", O_WRONLY, [&](int fd) { char c; return long{p.Read(fd, &c, 1)}; }); }, EBADF},
      {"WriteReadOnly", [](Files& f, Platform& p) { return WithDescriptor(f, "file", O_RDONLY, [&](int fd) { return long{p.Write(fd, "x", 1)}; }); }, EBADF},
      {"ReadDirectory", [](Files& f, Platform& p) { return WithDescriptor(f, "dir", O_RDONLY, [&](int fd) { char c; return long{p.Read(fd, &c, 1)}; }); }, EISDIR},
      {"TruncateReadOnly", [](Files& f, Platform& p) { return WithDescriptor(f, "file", O_RDONLY, [&](int fd) { return long{p.Truncate(fd, 1)}; }); }, EINVAL},
      {"TruncateNegative", [](Files& f, Platform& p) { return WithDescriptor(f, "file", O_RDWR, [&](int fd) { return long{p.Truncate(fd, -1)}; }); }, EINVAL},
      {"SeekBeforeStart", [](Files& f, Platform& p) { return WithDescriptor(f, "file", O_RDONLY, [&](int fd) { return long{p.Seek(fd, -6, SEEK_END)}; }); }, EINVAL},
      {"SeekUnknownWhence", [](Files& f, Platform& p) { return WithDescriptor(f, "file", O_RDONLY, [&](int fd) { return long{p.Seek(fd, 0, 12345)}; }); }, EINVAL},
      {"ReadAtNegative", [](Files& f, Platform& p) { return WithDescriptor(f, "file", O_RDONLY, [&](int fd) { char c; return long{p.ReadAt(fd, &c, 1, -1)}; }); }, EINVAL},
      {"CloseClosed", [](Files& f, Platform& p) { int fd = p.Open((f / "file").c_str(), O_RDONLY, 0); p.Close(fd); return long{p.Close(fd)}; }, EBADF},
      {"StatClosed", [](Files& f, Platform& p) { int fd = p.Open((f / "file").c_str(), O_RDONLY, 0); p.Close(fd); struct stat s; return long{p.FileStat(fd, &s)}; }, EBADF},
      {"SyncClosed", [](Files& f, Platform& p) { int fd = p.Open((f / "file").c_str(), O_RDONLY, 0); p.Close(fd); return long{p.Sync(fd)}; }, EBADF},
      {"LinkOverFile", [](Files& f, Platform& p) { return long{p.Link((f / "file").c_str(), (f / "dir/inner").c_str())}; }, EEXIST},
      {"LinkMissing", [](Files& f, Platform& p) { return long{p.Link((f / "missing").c_str(), (f / "other").c_str())}; }, ENOENT},
      {"LinkDirectory", [](Files& f, Platform& p) { return long{p.Link((f / "dir").c_str(), (f / "other").c_str())}; }, EPERM},
      {"LinkFile", [](Files& f, Platform& p) { return long{p.Link((f / "file").c_str(), (f / "dir/second").c_str())}; }, 0},
      {"ReadLinkOfFile", [](Files& f, Platform& p) { std::string t; return long{p.ReadLink((f / "file").c_str(), t)}; }, EINVAL},
      {"ReadLinkMissing", [](Files& f, Platform& p) { std::string t; return long{p.ReadLink((f / "missing").c_str(), t)}; }, ENOENT},
      // Open file description locks: two opens of one file conflict, one open's own locks do not.
      {"LockHeldByAnotherOpen", [](Files& f, Platform& p) {
         int a = p.Open((f / "file").c_str(), O_RDWR, 0);
         int b = p.Open((f / "file").c_str(), O_RDWR, 0);
         long result = p.LockRange(a, F_WRLCK, 100, 1, false) != 0 ? -2 : long{p.LockRange(b, F_RDLCK, 100, 1, false)};
         int error = errno;
         p.Close(a);
         p.Close(b);
         errno = error;
         return result; }, EAGAIN},
      {"LockSharedTwice", [](Files& f, Platform& p) {
         int a = p.Open((f / "file").c_str(), O_RDONLY, 0);
         int b = p.Open((f / "file").c_str(), O_RDONLY, 0);
         long result = p.LockRange(a, F_RDLCK, 7, 1, false) != 0 ? -2 : long{p.LockRange(b, F_RDLCK, 7, 1, false)};
         p.Close(a);
         p.Close(b);
         return result; }, 0},
      {"LockGoesWithItsOpen", [](Files& f, Platform& p) {
         int a = p.Open((f / "file").c_str(), O_RDWR, 0);
         int b = p.Open((f / "file").c_str(), O_RDWR, 0);
         long result = p.LockRange(a, F_WRLCK, 9, 1, false) != 0 || p.Close(a) != 0 ? -2 : long{p.LockRange(b, F_WRLCK, 9, 1, false)};
         p.Close(b);
         return result; }, 0},
      {"WriteLockThroughReadOnlyOpen", [](Files& f, Platform& p) {
         return WithDescriptor(f, "file", O_RDONLY, [&](int fd) { return long{p.LockRange(fd, F_WRLCK, 1, 1, false)}; }); }, EBADF},
  };
  return cases;
}

TEST_P(MemoryAndMachine, FailsWithTheErrorNumbersOfPosix) {
  for (const ErrorCase& test : ErrorCases()) {
    Files fresh(GetParam());
    errno = 0;
    long result = test.call(fresh, fresh.platform());
    if (test.error == 0) {
      EXPECT_GE(result, 0) << test.name << ": " << std::strerror(errno);
    } else {
      EXPECT_EQ(result, -1) << test.name;
      EXPECT_EQ(errno, test.error) << test.name << ": " << std::strerror(errno);
    }
  }
}

TEST_P(MemoryAndMachine, HolesReadAsZerosAndEachDescriptorHasItsPosition) {
  int writer = platform.Open((files / "sparse").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GT(writer, 0);
  EXPECT_EQ(platform.Seek(writer, 5, SEEK_SET), 5);
  EXPECT_EQ(platform.Write(writer, "ab", 2), 2);
  EXPECT_EQ(platform.Seek(writer, 0, SEEK_END), 7);
  EXPECT_EQ(platform.Seek(writer, 3, SEEK_END), 10);  // beyond the end: allowed, nothing written
  EXPECT_EQ(files.Read(writer, 0, 100), std::string("\0\0\0\0\0ab", 7));
  EXPECT_EQ(files.StatOf("sparse").st_size, 7);

  int reader = platform.Open((files / "sparse").c_str(), O_RDONLY, 0);
  ASSERT_GT(reader, 0);
  char two[2];
  EXPECT_EQ(platform.ReadAt(reader, two, 2, 5), 2);  // does not move the position
  EXPECT_EQ(platform.Read(reader, two, 2), 2);
  EXPECT_EQ(platform.Seek(reader, 0, SEEK_CUR), 2);
  EXPECT_EQ(platform.Seek(writer, 0, SEEK_CUR), 10);
  EXPECT_EQ(platform.Read(reader, two, 0), 0);
  EXPECT_EQ(platform.Seek(reader, 100, SEEK_SET), 100);
  EXPECT_EQ(platform.Read(reader, two, 2), 0);  // at the end: nothing, no failure

  EXPECT_EQ(platform.Truncate(writer, 3), 0);
  EXPECT_EQ(files.Read(reader, 0, 100), std::string(3, '\0'));
  EXPECT_EQ(platform.Truncate(writer, 4), 0);  // extends with zeros
  EXPECT_EQ(files.StatOf("sparse").st_size, 4);
  platform.Close(reader);
  platform.Close(writer);

  int appender = platform.Open((files / "file").c_str(), O_WRONLY | O_APPEND, 0);
  ASSERT_GT(appender, 0);
  platform.Seek(appender, 0, SEEK_SET);
  EXPECT_EQ(platform.Write(appender, "!", 1), 1);
  EXPECT_EQ(platform.Seek(appender, 0, SEEK_CUR), 6);
  platform.Close(appender);
  int emptier = platform.Open((files / "file").c_str(), O_RDWR | O_TRUNC, 0);
  ASSERT_GT(emptier, 0);
  EXPECT_EQ(files.Read(emptier, 0, 100), "");
  platform.Close(emptier);
}

TEST_P(MemoryAndMachine, RenameReplacesInOneStepAndOpenFilesOutliveTheirNames) {
  int old = platform.Open((files / "file").c_str(), O_RDONLY, 0);
  ASSERT_GT(old, 0);
  files.Write("new", "fresh bytes");
  const struct stat before = files.StatOf("new");
  ASSERT_EQ(platform.Rename((files / "new").c_str(), (files / "file").c_str()), 0);
  const struct stat after = files.StatOf("file");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, 11);
  EXPECT_EQ(files.Read(old, 0, 100), "hello");  // the replaced file, through its descriptor
  struct stat replaced;
  ASSERT_EQ(platform.FileStat(old, &replaced), 0);
  EXPECT_EQ(replaced.st_nlink, 0u);
  EXPECT_NE(replaced.st_ino, after.st_ino);
  EXPECT_EQ(replaced.st_dev, after.st_dev);
  platform.Close(old);

  int open = platform.Open((files / "file").c_str(), O_RDWR, 0);
  ASSERT_GT(open, 0);
  ASSERT_EQ(platform.Unlink((files / "file").c_str()), 0);
  struct stat info;
  EXPECT_NE(platform.Stat((files / "file").c_str(), &info), 0);
  EXPECT_EQ(platform.Write(open, "X", 1), 1);
  EXPECT_EQ(files.Read(open, 0, 100), "Xresh bytes");
  platform.Close(open);

  std::vector<std::string> names;
  ASSERT_EQ(platform.ListDirectory((files / "").c_str(), names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dir", "empty"}));
  EXPECT_EQ(files.StatOf("").st_nlink, 4u);  // its name, ".", and the ".." of two directories
}

// The calls on an open folder reach the folder that was opened, wherever it is moved afterwards.
TEST_P(MemoryAndMachine, AnOpenFolderIsReachedWhereverItMoves) {
  int folder = platform.OpenDirectory((files / "dir").c_str());
  ASSERT_GT(folder, 0);
  EXPECT_LT(platform.OpenDirectory((files / "file").c_str()), 0);
  EXPECT_EQ(errno, ENOTDIR);
  ASSERT_EQ(platform.Rename((files / "dir").c_str(), (files / "moved").c_str()), 0);
  files.MakeDirectory("dir");  // another folder of the old name

  int fd = platform.OpenIn(folder, "made", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GT(fd, 0);
  ASSERT_EQ(platform.Write(fd, "new", 3), 3);
  ASSERT_EQ(platform.FileChangeMode(fd, 0600), 0);
  ASSERT_EQ(platform.Close(fd), 0);
  EXPECT_EQ(files.StatOf("moved/made").st_mode & 07777, 0600u);
  struct stat info;
  EXPECT_NE(platform.Stat((files / "dir/made").c_str(), &info), 0);

  ASSERT_EQ(platform.RenameIn(folder, "made", "renamed"), 0);
  ASSERT_EQ(platform.StatIn(folder, "renamed", &info), 0);
  EXPECT_EQ(info.st_size, 3);
  EXPECT_EQ(platform.StatIn(folder, "made", &info), -1);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(platform.MakeDirectoryIn(folder, "sub", 0755), 0);
  EXPECT_TRUE(S_ISDIR(files.StatOf("moved/sub").st_mode));
  ASSERT_EQ(platform.UnlinkIn(folder, "renamed"), 0);
  EXPECT_NE(platform.Stat((files / "moved/renamed").c_str(), &info), 0);
  EXPECT_EQ(platform.OpenIn(fd = platform.Open((files / "file").c_str(), O_RDONLY, 0), "x", O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOTDIR);
  platform.Close(fd);
  platform.Close(folder);
}

TEST_P(MemoryAndMachine, NewFilesModesTimesAndDescriptors) {
  std::string first = files / "TOVXXXXXX";
  std::string second = first;
  int a = platform.MakeTemporary(first.data());
  int b = platform.MakeTemporary(second.data());
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(first, second);
  EXPECT_NE(first.substr(first.size() - 6), "XXXXXX");
  struct stat info;
  ASSERT_EQ(platform.FileStat(a, &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(platform.Write(a, "x", 1), 1);  // open for reading and writing
  EXPECT_EQ(files.Read(a, 0, 1), "x");

  // The lowest free descriptor comes back.
  ASSERT_EQ(platform.Close(a), 0);
  int again = platform.Open((files / "file").c_str(), O_RDONLY, 0);
  EXPECT_EQ(again, a);
  EXPECT_EQ(platform.SetFileTimes(again, 1000000000), 0);
  ASSERT_EQ(platform.FileStat(again, &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(info.st_mtim.tv_nsec, 0);
  platform.Close(again);
  platform.Close(b);

  mode_t mask = ::umask(0);
  ::umask(mask);
  int made = platform.Open((files / "made").c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GT(made, 0);
  platform.Close(made);
  EXPECT_EQ(files.StatOf("made").st_mode & 07777, 0666 & ~mask);
  ASSERT_EQ(platform.ChangeMode((files / "made").c_str(), 0440), 0);
  EXPECT_EQ(files.StatOf("made").st_mode, static_cast<mode_t>(S_IFREG | 0440));
  EXPECT_TRUE(S_ISDIR(files.StatOf("dir").st_mode));
  EXPECT_EQ(files.StatOf("dir").st_dev, files.StatOf("made").st_dev);
}

INSTANTIATE_TEST_SUITE_P(Platforms, MemoryAndMachine, ::testing::Values(Kind::Machine, Kind::Memory),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                           return param.param == Kind::Memory ? "Memory" : "Machine";
                         });

TEST(MemoryPlatform, WritesBeyondTheFreeSpaceFailHavingWrittenWhatFitted) {
  Files files(Kind::Memory);
  MemoryPlatform& memory = files.memory();
  auto freeBytes = [&] {
    struct statvfs info;
    EXPECT_EQ(memory.FileSystemStat((files / "file").c_str(), &info), 0);
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  };
  memory.SetFreeBytes(10);
  EXPECT_EQ(freeBytes(), 10u);
  int fd = memory.Open((files / "full").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GT(fd, 0);
  errno = 0;
  EXPECT_EQ(memory.Write(fd, "0123456789abcde", 15), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(files.Read(fd, 0, 100), "0123456789");
  EXPECT_EQ(freeBytes(), 0u);
  EXPECT_EQ(memory.Truncate(fd, 11), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(memory.Write(fd, "", 0), 0);

  // An unlinked file holds its space until its last descriptor closes.
  ASSERT_EQ(memory.Unlink((files / "full").c_str()), 0);
  EXPECT_EQ(freeBytes(), 0u);
  EXPECT_EQ(memory.OpenDescriptors(), 1u);
  memory.Close(fd);
  EXPECT_EQ(memory.OpenDescriptors(), 0u);
  EXPECT_EQ(freeBytes(), 10u);
  EXPECT_EQ(memory.ReadFile(files / "full"), std::nullopt);
}

TEST(MemoryPlatform, TheOwnersPermissionBitsHoldAndEveryChangeTakesANewMoment) {
  Files files(Kind::Memory);
  MemoryPlatform& memory = files.memory();
  const std::string file = files / "file";
  ASSERT_EQ(memory.ChangeMode(file.c_str(), 0444), 0);
  EXPECT_EQ(memory.Open(file.c_str(), O_RDWR, 0), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(memory.Open(file.c_str(), O_WRONLY | O_TRUNC, 0), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(memory.ReadFile(file), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  ASSERT_EQ(memory.ChangeMode(file.c_str(), 0200), 0);
  EXPECT_EQ(memory.Open(file.c_str(), O_RDONLY, 0), -1);
  EXPECT_EQ(errno, EACCES);
  ASSERT_EQ(memory.ChangeMode(file.c_str(), 0644), 0);

  auto moment = [](const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  struct stat before = files.StatOf("file");
  files.Write("file", "hello");  // the same bytes again
  struct stat written = files.StatOf("file");
  EXPECT_GT(moment(written.st_mtim), moment(before.st_mtim));
  EXPECT_GT(moment(written.st_ctim), moment(before.st_ctim));
  ASSERT_EQ(memory.Rename(file.c_str(), (files / "moved").c_str()), 0);
  struct stat moved = files.StatOf("moved");
  EXPECT_EQ(moment(moved.st_mtim), moment(written.st_mtim));
  EXPECT_GT(moment(moved.st_ctim), moment(written.st_ctim));
}

TEST(MemoryPlatform, RelativePathsResolveAgainstTheRootWhereTmpIsReady) {
  MemoryPlatform memory;
  struct stat tmp;
  ASSERT_EQ(memory.Stat("/tmp", &tmp), 0);
  EXPECT_EQ(tmp.st_mode, static_cast<mode_t>(S_IFDIR | 01777));
  ASSERT_TRUE(memory.WriteFile("/top", "x", 1));
  struct stat absolute;
  struct stat relative;
  ASSERT_EQ(memory.Stat("/top", &absolute), 0);
  for (const char* path : {"top", "./top", "tmp/../top", "//top", "/../top"}) {
    ASSERT_EQ(memory.Stat(path, &relative), 0) << path;
    EXPECT_EQ(relative.st_ino, absolute.st_ino) << path;
  }
  EXPECT_EQ(memory.Stat("", &relative), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(memory.Rename("/tmp/..", "/elsewhere"), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(memory.MakeDirectory("/tmp"), -1);
  EXPECT_EQ(errno, EEXIST);

  memory.ShowFault("ERROR", "RIRA");
  EXPECT_EQ(memory.FaultsShown(), 1u);
  auto* block = static_cast<uint8_t*>(memory.Allocate(64));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::count(block, block + 64, 0), 64);
  memory.Release(block);
}

}  // namespace
}  // namespace daruze::runtime
