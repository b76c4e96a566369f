// The Windows platform on the system itself: what the library relies on of each call, as the POSIX
// platform gives it (positions, locks, anonymous files, renames over files, errors as errno values).
// Run under Wine in CI; where Wine does not do what Windows does, the case says so and is skipped
// there only.
#include "runtime/windows/windows_platform.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../scratch_folder.h"
#include "runtime/file_names.h"

namespace daruze::runtime {
namespace {

// Wine names itself to programs through ntdll's wine_get_version.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class WindowsPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeScratchFolder("windows_platform");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(dir_ / "ro.bin", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }
  // A path of UTF-8 as the library takes it (std::filesystem takes a char string in a code page of
  // its own here).
  std::string Path(const std::string& name) const { return dir_.string() + "\\" + name; }
  FileHandle Make(const std::string& name, const std::string& bytes) {
    FileHandle file = platform_.Open(Path(name).c_str(), kOpenReadWrite | kOpenCreate | kOpenTruncate, 0666);
    EXPECT_GT(file, 0) << name;
    EXPECT_EQ(platform_.Write(file, bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
    return file;
  }
  std::string Read(const std::string& name) {
    FileHandle file = platform_.Open(Path(name).c_str(), kOpenRead, 0);
    if (file <= 0) return "(absent)";
    std::string bytes(4096, '\0');
    int64_t got = platform_.Read(file, bytes.data(), bytes.size());
    platform_.Close(file);
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return bytes;
  }

  WindowsPlatform platform_;
  std::filesystem::path dir_;
};

TEST_F(WindowsPlatformTest, PositionsAndReadsAtOffsets) {
  FileHandle file = Make("a.bin", "0123456789");
  EXPECT_EQ(platform_.Seek(file, 2, SeekFrom::Start), 2);
  char four[4];
  // A read at an offset leaves the position where it was.
  EXPECT_EQ(platform_.ReadAt(file, four, 4, 6), 4);
  EXPECT_EQ(std::string(four, 4), "6789");
  EXPECT_EQ(platform_.Read(file, four, 4), 4);
  EXPECT_EQ(std::string(four, 4), "2345");
  EXPECT_EQ(platform_.Seek(file, 0, SeekFrom::Current), 6);
  EXPECT_EQ(platform_.Seek(file, -1, SeekFrom::End), 9);
  EXPECT_EQ(platform_.Read(file, four, 4), 1);  // short only at the end
  EXPECT_EQ(platform_.Seek(file, -20, SeekFrom::End), -1);
  EXPECT_EQ(errno, EINVAL);
  // Past the end a write leaves a hole of zeros, and Truncate cuts or grows to a length.
  EXPECT_EQ(platform_.Seek(file, 12, SeekFrom::Start), 12);
  EXPECT_EQ(platform_.Write(file, "X", 1), 1);
  EXPECT_EQ(platform_.Truncate(file, 14), 0);
  FileInfo info;
  ASSERT_EQ(platform_.FileStat(file, info), 0);
  EXPECT_EQ(info.size, 14);
  EXPECT_TRUE(info.IsRegular());
  EXPECT_EQ(platform_.Sync(file), 0);
  EXPECT_EQ(platform_.Close(file), 0);
  EXPECT_EQ(Read("a.bin"), std::string("0123456789\0\0X\0", 14));
  EXPECT_EQ(platform_.Close(file), -1);
  EXPECT_EQ(errno, EBADF);

  FileHandle appending = platform_.Open(Path("a.bin").c_str(), kOpenWrite | kOpenAppend, 0);
  ASSERT_GT(appending, 0);
  EXPECT_EQ(platform_.Write(appending, "YZ", 2), 2);
  platform_.Close(appending);
  EXPECT_EQ(Read("a.bin").substr(14), "YZ");
}

TEST_F(WindowsPlatformTest, ErrorsAreThoseOfThePosixPlatform) {
  EXPECT_EQ(platform_.Open(Path("missing").c_str(), kOpenRead, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(platform_.Open(Path("no/such/folder/file").c_str(), kOpenReadWrite | kOpenCreate, 0666), -1);
  EXPECT_EQ(errno, ENOENT);
  platform_.Close(Make("there", "x"));
  EXPECT_EQ(platform_.Open(Path("there").c_str(), kOpenReadWrite | kOpenCreate | kOpenExclusive, 0666), -1);
  EXPECT_EQ(errno, EEXIST);
  std::filesystem::create_directory(dir_ / "folder");
  EXPECT_EQ(platform_.Open(Path("folder").c_str(), kOpenWrite, 0), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(platform_.Open(Path("there").c_str(), kOpenRead | kOpenFolder, 0), -1);
  EXPECT_EQ(errno, ENOTDIR);
  FileInfo info;
  EXPECT_EQ(platform_.Stat(Path("missing").c_str(), info), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(platform_.Unlink(Path("missing").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(platform_.Rename(Path("missing").c_str(), Path("other").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  // A name longer than any file system here holds makes the path too long, as NAME_MAX does.
  const std::string longName(256, 'n');
  EXPECT_EQ(platform_.Open(Path(longName).c_str(), kOpenReadWrite | kOpenCreate, 0666), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(platform_.Stat(Path(longName).c_str(), info), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  FileHandle folder = platform_.OpenDirectory(dir_.string().c_str());
  ASSERT_GT(folder, 0);
  EXPECT_EQ(platform_.StatIn(folder, longName.c_str(), info), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  platform_.Close(folder);
  platform_.Close(Make(std::string(255, 'n'), "x"));
  EXPECT_EQ(platform_.Stat(Path(std::string(255, 'n')).c_str(), info), 0);
  // A path past the old limit of 260 characters reaches its file.
  std::string deep = dir_.string();
  while (deep.size() < 300) {
    deep += "\\a-folder-name-of-some-length";
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + std::filesystem::path(deep).wstring()).c_str(), nullptr));
  }
  FileHandle distant = platform_.Open((deep + "/file").c_str(), kOpenReadWrite | kOpenCreate, 0666);
  EXPECT_GT(distant, 0) << errno;
  if (distant > 0) platform_.Close(distant);
  EXPECT_EQ(platform_.Stat((deep + "/file").c_str(), info), 0);
  EXPECT_EQ(platform_.Unlink((deep + "/file").c_str()), 0);
  // Another process's file that shares nothing is in use: "read-only or in use", as EACCES.
  HANDLE alone = CreateFileW((dir_ / "alone").wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(alone, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform_.Open(Path("alone").c_str(), kOpenRead, 0), -1);
  EXPECT_EQ(errno, EACCES);
  CloseHandle(alone);
  EXPECT_EQ(ErrnoOf(ERROR_DISK_FULL), ENOSPC);
  EXPECT_EQ(ErrnoOf(ERROR_HANDLE_DISK_FULL), ENOSPC);
  EXPECT_EQ(ErrnoOf(ERROR_TOO_MANY_OPEN_FILES), EMFILE);
  EXPECT_EQ(ErrnoOf(ERROR_FILENAME_EXCED_RANGE), ENAMETOOLONG);
  EXPECT_EQ(ErrnoOf(ERROR_NOT_SAME_DEVICE), EXDEV);
  EXPECT_EQ(ErrnoOf(ERROR_WRITE_PROTECT), EROFS);
  EXPECT_EQ(ErrnoOf(ERROR_SHARING_VIOLATION), EACCES);
}

TEST_F(WindowsPlatformTest, LocksAreTheHandlesOwn) {
  platform_.Close(Make("lib.clb", "catalog"));
  const int64_t beyond = int64_t{1} << 62;
  FileHandle one = platform_.Open(Path("lib.clb").c_str(), kOpenReadWrite, 0);
  FileHandle two = platform_.Open(Path("lib.clb").c_str(), kOpenRead, 0);
  ASSERT_GT(one, 0);
  ASSERT_GT(two, 0);
  // Shared with shared; exclusive with nothing, even in one process.
  EXPECT_EQ(platform_.LockRange(one, LockKind::Shared, beyond, 1, false), 0);
  EXPECT_EQ(platform_.LockRange(two, LockKind::Shared, beyond, 1, false), 0);
  EXPECT_EQ(platform_.LockRange(two, LockKind::Exclusive, beyond + 1, 1, false), 0);
  EXPECT_EQ(platform_.LockRange(one, LockKind::Shared, beyond + 1, 1, false), -1);
  EXPECT_EQ(errno, EAGAIN);
  // Taken again by the same handle, a lock replaces the one it held there.
  EXPECT_EQ(platform_.LockRange(two, LockKind::Shared, beyond + 1, 1, false), 0);
  EXPECT_EQ(platform_.LockRange(one, LockKind::Shared, beyond + 1, 1, false), 0);
  EXPECT_EQ(platform_.LockRange(two, LockKind::Unlock, beyond, 1, false), 0);
  EXPECT_EQ(platform_.LockRange(one, LockKind::Exclusive, beyond, 1, false), 0);
  // The bytes locked lie far beyond the file's end: reading and writing it are not held up.
  char bytes[7];
  EXPECT_EQ(platform_.ReadAt(two, bytes, 7, 0), 7);
  // Closing a handle lets its locks go, and no other handle's.
  EXPECT_EQ(platform_.Close(one), 0);
  EXPECT_EQ(platform_.LockRange(two, LockKind::Exclusive, beyond, 1, false), 0);
  EXPECT_EQ(platform_.LockRange(two, LockKind::Exclusive, beyond + 1, 1, true), 0);
  EXPECT_EQ(platform_.Close(two), 0);
}

TEST_F(WindowsPlatformTest, AnonymousFilesGoWithTheirHandleUnlessNamed) {
  std::string path;
  FileHandle kept = platform_.OpenAnonymous(dir_.string().c_str(), 0600, path);
  // Wine tells of no hard links on its drives (NTFS has them), so there the library names its files
  // itself and this is not run.
  if (kept < 0 && errno == EOPNOTSUPP && UnderWine()) GTEST_SKIP() << "Wine tells of no hard links";
  ASSERT_GT(kept, 0);
  EXPECT_EQ(platform_.Write(kept, "kept", 4), 4);
  EXPECT_EQ(platform_.Link(path.c_str(), Path("named").c_str()), 0);
  EXPECT_EQ(platform_.Link(path.c_str(), Path("named").c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  platform_.Close(kept);
  std::string other;
  FileHandle dropped = platform_.OpenAnonymous(dir_.string().c_str(), 0600, other);
  ASSERT_GT(dropped, 0);
  platform_.Close(dropped);
  std::vector<std::string> names;
  ASSERT_EQ(platform_.ListDirectory(dir_.string().c_str(), names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"named"});
  EXPECT_EQ(Read("named"), "kept");
}

TEST_F(WindowsPlatformTest, RenameReplacesInOneStepEvenAReadOnlyFile) {
  platform_.Close(Make("new.bin", "new"));
  platform_.Close(Make("ro.bin", "old"));
  ASSERT_EQ(platform_.ChangeMode(Path("ro.bin").c_str(), 0444), 0);
  FileInfo info;
  ASSERT_EQ(platform_.Stat(Path("ro.bin").c_str(), info), 0);
  EXPECT_EQ(info.permissions, 0444u);
  EXPECT_EQ(platform_.Rename(Path("new.bin").c_str(), Path("ro.bin").c_str()), 0);
  EXPECT_EQ(Read("ro.bin"), "new");
  EXPECT_EQ(Read("new.bin"), "(absent)");
  // A file open elsewhere (with every sharing, as the platform opens them) is replaced too.
  FileHandle open = platform_.Open(Path("ro.bin").c_str(), kOpenRead, 0);
  platform_.Close(Make("newer.bin", "newer"));
  EXPECT_EQ(platform_.Rename(Path("newer.bin").c_str(), Path("ro.bin").c_str()), 0) << errno;
  platform_.Close(open);
  EXPECT_EQ(Read("ro.bin"), "newer");
  // A read-only file goes as unlink(2) lets it go.
  ASSERT_EQ(platform_.ChangeMode(Path("ro.bin").c_str(), 0444), 0);
  EXPECT_EQ(platform_.Unlink(Path("ro.bin").c_str()), 0);
}

TEST_F(WindowsPlatformTest, NamesAreUtf8AndDevicesAreNeverMade) {
  const std::string name = "ring\xC3\xA9-\xE2\x82\xAC.bmp";  // é and €
  platform_.Close(Make(name, "utf-8"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / std::filesystem::path(u8"ring\u00e9-\u20ac.bmp")));
  std::vector<std::string> names;
  ASSERT_EQ(platform_.ListDirectory(dir_.string().c_str(), names), 0);
  EXPECT_EQ(names, std::vector<std::string>{name});
  for (const char* device : {"CON", "nul", "COM1", "AUX.BMP", "NAME.", "NAME ", "A?B"}) {
    EXPECT_FALSE(IsFileNameHere(device)) << device;
    EXPECT_EQ(platform_.Open(Path(device).c_str(), kOpenWrite | kOpenCreate | kOpenTruncate, 0666), -1) << device;
    EXPECT_EQ(errno, EINVAL) << device;
    EXPECT_EQ(platform_.Rename(Path(name).c_str(), Path(device).c_str()), -1) << device;
  }
  FileHandle folder = platform_.OpenDirectory(dir_.string().c_str());
  ASSERT_GT(folder, 0);
  EXPECT_EQ(platform_.OpenIn(folder, "AUX.BMP", kOpenWrite | kOpenCreate, 0666), -1);
  EXPECT_EQ(errno, EINVAL);
  platform_.Close(folder);
  ASSERT_EQ(platform_.ListDirectory(dir_.string().c_str(), names), 0);
  EXPECT_EQ(names, std::vector<std::string>{name});
}

TEST_F(WindowsPlatformTest, CallsOnAnOpenFolder) {
  std::filesystem::create_directory(dir_ / "out");
  FileHandle folder = platform_.OpenDirectory(Path("out").c_str());
  ASSERT_GT(folder, 0);
  // While it is open the folder keeps its name.
  EXPECT_FALSE(MoveFileExW((dir_ / "out").wstring().c_str(), (dir_ / "moved").wstring().c_str(), 0));
  FileHandle anonymous = platform_.OpenAnonymousIn(folder, 0666);
  if (anonymous < 0 && errno == EOPNOTSUPP) {
    // Wine tells of no hard links on its drives; NTFS has them. The library names its files itself
    // then, as here.
    ASSERT_TRUE(UnderWine());
    anonymous = platform_.OpenIn(folder, "PHOTO.BMP", kOpenReadWrite | kOpenCreate | kOpenExclusive, 0666);
    ASSERT_GT(anonymous, 0);
    EXPECT_EQ(platform_.Write(anonymous, "image", 5), 5);
  } else {
    ASSERT_GT(anonymous, 0);
    EXPECT_EQ(platform_.Write(anonymous, "image", 5), 5);
    EXPECT_EQ(platform_.LinkIn(anonymous, folder, "PHOTO.BMP"), 0);
  }
  platform_.Close(anonymous);
  FileInfo info;
  EXPECT_EQ(platform_.StatIn(folder, "PHOTO.BMP", info), 0);
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(platform_.RenameIn(folder, "PHOTO.BMP", "OTHER.BMP"), 0);
  EXPECT_EQ(platform_.MakeDirectoryIn(folder, "SUB", 0777), 0);
  EXPECT_EQ(platform_.StatIn(folder, "SUB", info), 0);
  EXPECT_TRUE(info.IsFolder());
  FileHandle made = platform_.OpenIn(folder, "NEW.BMP", kOpenWrite | kOpenCreate | kOpenExclusive, 0666);
  ASSERT_GT(made, 0);
  EXPECT_EQ(platform_.FileChangeMode(made, 0444), 0);
  platform_.Close(made);
  EXPECT_EQ(platform_.StatIn(folder, "NEW.BMP", info), 0);
  EXPECT_EQ(info.permissions, 0444u);
  EXPECT_EQ(platform_.UnlinkIn(folder, "NEW.BMP"), 0);
  EXPECT_EQ(platform_.UnlinkIn(folder, "../escape"), -1);
  platform_.Close(folder);
  std::vector<std::string> names;
  ASSERT_EQ(platform_.ListDirectory(Path("out").c_str(), names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"OTHER.BMP", "SUB"}));
}

TEST_F(WindowsPlatformTest, SpaceTimesAndTheTemporaryFolder) {
  SpaceInfo space;
  ASSERT_EQ(platform_.FileSystemStat(dir_.string().c_str(), space), 0);
  EXPECT_GT(space.total, 0u);
  EXPECT_LE(space.available, space.total);
  FileHandle file = Make("t.bin", "t");
  ASSERT_EQ(platform_.SetFileTimes(file, 1592224496), 0);
  FileInfo info;
  ASSERT_EQ(platform_.FileStat(file, info), 0);
  EXPECT_EQ(info.modified.seconds, 1592224496);
  platform_.Close(file);
  ASSERT_EQ(platform_.FileSystemStat(Path("t.bin").c_str(), space), 0);
  testing::UseTemporaryFolder(dir_);
  EXPECT_EQ(std::filesystem::path(WindowsTemporaryDirectory()), dir_);
  testing::UseTemporaryFolder({});
  EXPECT_FALSE(WindowsTemporaryDirectory().empty());
}

}  // namespace
}  // namespace daruze::runtime
