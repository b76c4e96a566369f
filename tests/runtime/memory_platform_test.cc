// The POSIX behaviours the library relies on, checked on the file system in memory and on the
// machine alike: a test that passes on one means the same on the other. What only the memory can
// show (a full disk, permission bits that hold for root too, a clock that never repeats) is checked
// on the memory alone.
#include "runtime/testing/memory_platform.h"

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

// Runs the same file system checks against two implementations of Platform, one that calls the
// machine and one that lives in memory. Each parameterised test gets a small tree of its own,
// built for the Kind under test, and drives it through the common Platform interface, reading
// errno straight after a call that should fail. Error cases sit in a table of closures and each
// runs on another fresh tree, because some of them rename or add files. The plain tests at the end
// use the platform in memory alone, with its extra controls over free space and its counts of
// descriptors and faults.
enum class Kind { Machine, Memory };

// A working directory on one platform holding "file" ("hello"), "dir" with "dir/inner", and the
// empty directory "empty".
class Files {
 public:
  // The platform and the root are settled first, since the helpers called at the end of the
  // constructor go through both. An ASSERT that fails inside a helper leaves only that helper, so
  // the constructor still runs on to its end.
  explicit Files(Kind kind) {
    if (kind == Kind::Memory) {
      memory_ = std::make_unique<MemoryPlatform>();
      platform_ = memory_.get();
      root_ = "/tmp/work";
      // Only the last folder is made here, because a new platform in memory already has "/tmp".
      memory_->MakeDirectory(root_.c_str());
    } else {
      platform_ = &machine_;
      // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
      // pointer to a literal.
      char pattern[] = "/tmp/memory_platform_testXXXXXX";
      root_ = mkdtemp(pattern) != nullptr ? pattern : "";
    }
    MakeDirectory("dir");
    MakeDirectory("empty");
    Write("file", "hello");
    Write("dir/inner", "inside");
  }
  ~Files() {
    // The tree in memory goes away with memory_, so only the machine's folder has to be deleted.
    // An empty root means mkdtemp failed, and then there is nothing of ours to remove.
    if (memory_ == nullptr && !root_.empty()) std::filesystem::remove_all(root_);
  }

  Platform& platform() { return *platform_; }
  // Valid only for Kind::Memory; for the machine memory_ is null and must not be dereferenced.
  MemoryPlatform& memory() { return *memory_; }
  // Returns a temporary, so its c_str() lasts just to the end of the full expression; that is why
  // callers build the path inside the call that uses it. An empty name gives the root with a
  // trailing slash, which names the root folder itself.
  std::string operator/(const std::string& name) const { return root_ + "/" + name; }

  void MakeDirectory(const std::string& name) {
    std::string path = *this / name;
    if (memory_ != nullptr) {
      ASSERT_EQ(memory_->MakeDirectory(path.c_str()), 0);
    } else {
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    }
  }
  // Truncating on open lets a test write an existing name again and get exactly the new text. The
  // mode counts only when the file is created.
  void Write(const std::string& name, const std::string& text) {
    int fd = platform_->Open((*this / name).c_str(), kOpenWrite | kOpenCreate | kOpenTruncate, 0644);
    ASSERT_GT(fd, 0);
    ASSERT_EQ(platform_->Write(fd, text.data(), text.size()), static_cast<int64_t>(text.size()));
    ASSERT_EQ(platform_->Close(fd), 0);
  }
  // Reads by offset, so the descriptor's own position plays no part and tests can look at a file
  // between checks of that position. Asking for 100 bytes of a file holding "hello" gives those 5.
  // A failed read gives an empty string, just like a read at the end. The '?' filling would show
  // up if the platform reported more bytes than it stored.
  std::string Read(int fd, int64_t offset, size_t count) {
    std::string text(count, '?');
    int64_t n = platform_->ReadAt(fd, text.data(), count, offset);
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return text;
  }
  FileInfo StatOf(const std::string& name) {
    FileInfo info;
    // EXPECT is used because ASSERT needs a function returning void. After a failure the caller
    // still gets an info, so its own comparisons run and may fail too.
    EXPECT_EQ(platform_->Stat((*this / name).c_str(), info), 0) << name;
    return info;
  }

 private:
  Platform& machine_ = SystemPlatform();
  std::unique_ptr<MemoryPlatform> memory_;
  // Points at either *memory_ or machine_ and owns neither; it is set once in the constructor.
  Platform* platform_ = nullptr;
  std::string root_;
};

class MemoryAndMachine : public ::testing::TestWithParam<Kind> {
 protected:
  Files files{GetParam()};
  // Must stay below files: members are initialised in the order they are declared, and this
  // reference is taken from the finished tree.
  Platform& platform = files.platform();
};

// One call that must fail with `error`, or succeed when `error` is 0. The result is the call's.
struct ErrorCase {
  const char* name;
  // The two arguments belong together: the platform is the one the tree was built on. The closures
  // wrap results in long{...}, which takes descriptors, counts and positions alike and refuses a
  // narrowing conversion at compile time.
  std::function<long(Files&, Platform&)> call;
  int error;
};

// Opens `name` with `flags`, runs `use` on the descriptor and closes it.
long WithDescriptor(Files& files, const std::string& name, OpenFlags flags, const std::function<long(int)>& use) {
  int fd = files.platform().Open((files / name).c_str(), flags, 0644);
  // -2 satisfies neither check of the table's test, which wants exactly -1 for a failure and at
  // least 0 for a success.
  if (fd <= 0) return -2;  // the setup failed, which no case expects
  long result = use(fd);
  // Close may overwrite errno, and the table's test compares errno only after this function has
  // returned, so the value left by `use` is kept across the close.
  int error = errno;
  files.platform().Close(fd);
  errno = error;
  return result;
}

// The table is built on the first call and shared by both platforms. That works because the outer
// closures capture nothing and take the tree and platform as arguments. A new case may change its
// tree freely, but must close what it opens and leave errno as the tested call set it.
const std::vector<ErrorCase>& ErrorCases() {
  // Several inputs sit just past a limit. A name of 256 bytes is one more than the usual 255,
  // "TOVXXXXX" has five X's where the pattern needs six, and seeking -6 from the end of the 5
  // bytes of "file" would land at -1. Unlinking a folder expects Linux's EISDIR, where POSIX names
  // EPERM.
  static const std::vector<ErrorCase> cases = {
      {"OpenMissing", [](Files& f, Platform& p) { return long{p.Open((f / "missing").c_str(), kOpenRead, 0)}; }, ENOENT},
      {"CreateInMissingDirectory",
       [](Files& f, Platform& p) { return long{p.Open((f / "missing/new").c_str(), kOpenWrite | kOpenCreate, 0644)}; }, ENOENT},
      {"FileAsDirectory", [](Files& f, Platform& p) { return long{p.Open((f / "file/x").c_str(), kOpenRead, 0)}; }, ENOTDIR},
      {"FileWithTrailingSlash", [](Files& f, Platform& p) { FileInfo s; return long{p.Stat((f / "file/").c_str(), s)}; }, ENOTDIR},
      {"CreateExclusiveOverFile",
       [](Files& f, Platform& p) { return long{p.Open((f / "file").c_str(), kOpenReadWrite | kOpenCreate | kOpenExclusive, 0644)}; }, EEXIST},
      {"OpenDirectoryForWriting", [](Files& f, Platform& p) { return long{p.Open((f / "dir").c_str(), kOpenReadWrite, 0)}; }, EISDIR},
      {"CreateNameEndingInSlash",
       [](Files& f, Platform& p) { return long{p.Open((f / "new/").c_str(), kOpenReadWrite | kOpenCreate, 0644)}; }, EISDIR},
      {"OpenFileAsDirectory", [](Files& f, Platform& p) { return long{p.Open((f / "file").c_str(), kOpenRead | kOpenFolder, 0)}; }, ENOTDIR},
      {"OpenDirectoryForSync",
       [](Files& f, Platform&) { return WithDescriptor(f, "dir", kOpenRead | kOpenFolder, [&](int fd) { return long{f.platform().Sync(fd)}; }); }, 0},
      {"NameTooLong", [](Files& f, Platform& p) { FileInfo s; return long{p.Stat((f / std::string(256, 'n')).c_str(), s)}; }, ENAMETOOLONG},
      {"StatMissing", [](Files& f, Platform& p) { FileInfo s; return long{p.Stat((f / "missing").c_str(), s)}; }, ENOENT},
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
      {"FreeSpaceOfMissing", [](Files& f, Platform& p) { SpaceInfo s; return long{p.FileSystemStat((f / "missing").c_str(), s)}; }, ENOENT},
      {"TemporaryWithoutPattern", [](Files& f, Platform& p) { std::string t = f / "TOVXXXXX"; return long{p.MakeTemporary(t.data())}; }, EINVAL},
      {"TemporaryInMissingDirectory",
       [](Files& f, Platform& p) { std::string t = f / "missing/TOVXXXXXX"; return long{p.MakeTemporary(t.data())}; }, ENOENT},
      {"ReadWriteOnly", [](Files& f, Platform& p) { return WithDescriptor(f, "file", kOpenWrite, [&](int fd) { char c; return long{p.Read(fd, &c, 1)}; }); }, EBADF},
      {"WriteReadOnly", [](Files& f, Platform& p) { return WithDescriptor(f, "file", kOpenRead, [&](int fd) { return long{p.Write(fd, "x", 1)}; }); }, EBADF},
      {"ReadDirectory", [](Files& f, Platform& p) { return WithDescriptor(f, "dir", kOpenRead, [&](int fd) { char c; return long{p.Read(fd, &c, 1)}; }); }, EISDIR},
      {"TruncateReadOnly", [](Files& f, Platform& p) { return WithDescriptor(f, "file", kOpenRead, [&](int fd) { return long{p.Truncate(fd, 1)}; }); }, EINVAL},
      {"TruncateNegative", [](Files& f, Platform& p) { return WithDescriptor(f, "file", kOpenReadWrite, [&](int fd) { return long{p.Truncate(fd, -1)}; }); }, EINVAL},
      {"SeekBeforeStart", [](Files& f, Platform& p) { return WithDescriptor(f, "file", kOpenRead, [&](int fd) { return long{p.Seek(fd, -6, SeekFrom::End)}; }); }, EINVAL},
      {"ReadAtNegative", [](Files& f, Platform& p) { return WithDescriptor(f, "file", kOpenRead, [&](int fd) { char c; return long{p.ReadAt(fd, &c, 1, -1)}; }); }, EINVAL},
      {"CloseClosed", [](Files& f, Platform& p) { int fd = p.Open((f / "file").c_str(), kOpenRead, 0); p.Close(fd); return long{p.Close(fd)}; }, EBADF},
      {"StatClosed", [](Files& f, Platform& p) { int fd = p.Open((f / "file").c_str(), kOpenRead, 0); p.Close(fd); FileInfo s; return long{p.FileStat(fd, s)}; }, EBADF},
      {"SyncClosed", [](Files& f, Platform& p) { int fd = p.Open((f / "file").c_str(), kOpenRead, 0); p.Close(fd); return long{p.Sync(fd)}; }, EBADF},
      {"LinkOverFile", [](Files& f, Platform& p) { return long{p.Link((f / "file").c_str(), (f / "dir/inner").c_str())}; }, EEXIST},
      {"LinkMissing", [](Files& f, Platform& p) { return long{p.Link((f / "missing").c_str(), (f / "other").c_str())}; }, ENOENT},
      {"LinkDirectory", [](Files& f, Platform& p) { return long{p.Link((f / "dir").c_str(), (f / "other").c_str())}; }, EPERM},
      {"LinkFile", [](Files& f, Platform& p) { return long{p.Link((f / "file").c_str(), (f / "dir/second").c_str())}; }, 0},
      {"ReadLinkOfFile", [](Files& f, Platform& p) { std::string t; return long{p.ReadLink((f / "file").c_str(), t)}; }, EINVAL},
      {"ReadLinkMissing", [](Files& f, Platform& p) { std::string t; return long{p.ReadLink((f / "missing").c_str(), t)}; }, ENOENT},
      // Open file description locks: two opens of one file conflict, one open's own locks do not.
      {"LockHeldByAnotherOpen", [](Files& f, Platform& p) {
         // Both descriptors are in one process, where classic POSIX record locks would not
         // conflict; only locks tied to the open make the second request fail. Byte 100 lies past
         // the end of the 5-byte file, which a lock may do.
         int a = p.Open((f / "file").c_str(), kOpenReadWrite, 0);
         int b = p.Open((f / "file").c_str(), kOpenReadWrite, 0);
         // If the first lock cannot be taken the case yields -2 and the second is not tried.
         // EAGAIN from the second shows that it gives up at once instead of waiting for the
         // holder.
         long result = p.LockRange(a, LockKind::Exclusive, 100, 1, false) != 0 ? -2 : long{p.LockRange(b, LockKind::Shared, 100, 1, false)};
         // Two closes follow, and either could replace the error number the test is about to
         // compare.
         int error = errno;
         p.Close(a);
         p.Close(b);
         errno = error;
         return result; }, EAGAIN},
      {"LockSharedTwice", [](Files& f, Platform& p) {
         // Opening for reading is enough for a shared lock, in contrast to the exclusive one in
         // the last case of the table.
         int a = p.Open((f / "file").c_str(), kOpenRead, 0);
         int b = p.Open((f / "file").c_str(), kOpenRead, 0);
         long result = p.LockRange(a, LockKind::Shared, 7, 1, false) != 0 ? -2 : long{p.LockRange(b, LockKind::Shared, 7, 1, false)};
         p.Close(a);
         p.Close(b);
         return result; }, 0},
      {"LockGoesWithItsOpen", [](Files& f, Platform& p) {
         int a = p.Open((f / "file").c_str(), kOpenReadWrite, 0);
         int b = p.Open((f / "file").c_str(), kOpenReadWrite, 0);
         // The order of evaluation is the test: a takes the lock, a is closed, and only then does
         // b ask for the same byte. Since b was open all along, it can succeed only if closing a
         // released the lock.
         long result = p.LockRange(a, LockKind::Exclusive, 9, 1, false) != 0 || p.Close(a) != 0 ? -2 : long{p.LockRange(b, LockKind::Exclusive, 9, 1, false)};
         p.Close(b);
         return result; }, 0},
      {"MakeDirectory", [](Files& f, Platform& p) { return long{p.MakeDirectory((f / "new").c_str(), 0755)}; }, 0},
      {"MakeDirectoryOverAFile", [](Files& f, Platform& p) { return long{p.MakeDirectory((f / "file").c_str(), 0755)}; }, EEXIST},
      {"MakeDirectoryInMissing", [](Files& f, Platform& p) { return long{p.MakeDirectory((f / "missing/new").c_str(), 0755)}; }, ENOENT},
      {"FolderWritable", [](Files& f, Platform& p) { return long{p.CheckFolderWritable((f / "dir").c_str())}; }, 0},
      {"MissingWritableFolder", [](Files& f, Platform& p) { return long{p.CheckFolderWritable((f / "missing").c_str())}; }, ENOENT},
      {"WriteLockThroughReadOnlyOpen", [](Files& f, Platform& p) {
         // An exclusive lock needs a descriptor open for writing, so the refusal concerns the
         // access mode (EBADF) and not a conflict (EAGAIN).
         return WithDescriptor(f, "file", kOpenRead, [&](int fd) { return long{p.LockRange(fd, LockKind::Exclusive, 1, 1, false)}; }); }, EBADF},
  };
  return cases;
}

// EXPECT is used throughout, so one wrong error number does not hide the cases after it; the
// case's name is printed to tell them apart.
TEST_P(MemoryAndMachine, FailsWithTheErrorNumbersOfPosix) {
  for (const ErrorCase& test : ErrorCases()) {
    // A new tree for each case keeps the cases independent of their order.
    // RenameDirectoryOverEmptyOne, for instance, moves "dir" away, while LinkOverFile further down
    // needs "dir/inner" to exist.
    Files fresh(GetParam());
    // Clears what building the tree may have left, so that a call failing without setting errno
    // cannot pass on a stale number.
    errno = 0;
    long result = test.call(fresh, fresh.platform());
    // Success is any result from 0 up, as some calls return a count or a descriptor instead of 0.
    if (test.error == 0) {
      EXPECT_GE(result, 0) << test.name << ": " << std::strerror(errno);
    } else {
      EXPECT_EQ(result, -1) << test.name;
      EXPECT_EQ(errno, test.error) << test.name << ": " << std::strerror(errno);
    }
  }
}

TEST_P(MemoryAndMachine, HolesReadAsZerosAndEachDescriptorHasItsPosition) {
  int writer = platform.Open((files / "sparse").c_str(), kOpenReadWrite | kOpenCreate | kOpenTruncate, 0644);
  ASSERT_GT(writer, 0);
  // Skipping 5 bytes before writing 2 leaves a hole at 0 to 4 and a size of 7, which the seek to
  // the end confirms.
  EXPECT_EQ(platform.Seek(writer, 5, SeekFrom::Start), 5);
  EXPECT_EQ(platform.Write(writer, "ab", 2), 2);
  EXPECT_EQ(platform.Seek(writer, 0, SeekFrom::End), 7);
  EXPECT_EQ(platform.Seek(writer, 3, SeekFrom::End), 10);  // beyond the end: allowed, nothing written
  // The length is given because the literal starts with a zero byte; without it the string would
  // be empty.
  EXPECT_EQ(files.Read(writer, 0, 100), std::string("\0\0\0\0\0ab", 7));
  EXPECT_EQ(files.StatOf("sparse").size, 7);

  int reader = platform.Open((files / "sparse").c_str(), kOpenRead, 0);
  ASSERT_GT(reader, 0);
  char two[2];
  // Reading at offset 5 must leave the position at 0. The plain read after it then takes bytes 0
  // and 1 and ends at 2, while the writer still stands at 10.
  EXPECT_EQ(platform.ReadAt(reader, two, 2, 5), 2);  // does not move the position
  EXPECT_EQ(platform.Read(reader, two, 2), 2);
  EXPECT_EQ(platform.Seek(reader, 0, SeekFrom::Current), 2);
  EXPECT_EQ(platform.Seek(writer, 0, SeekFrom::Current), 10);
  EXPECT_EQ(platform.Read(reader, two, 0), 0);
  EXPECT_EQ(platform.Seek(reader, 100, SeekFrom::Start), 100);
  EXPECT_EQ(platform.Read(reader, two, 2), 0);  // at the end: nothing, no failure

  EXPECT_EQ(platform.Truncate(writer, 3), 0);
  // The reader sees the writer's truncation at once: the descriptors have separate positions but
  // share one file.
  EXPECT_EQ(files.Read(reader, 0, 100), std::string(3, '\0'));
  EXPECT_EQ(platform.Truncate(writer, 4), 0);  // extends with zeros
  EXPECT_EQ(files.StatOf("sparse").size, 4);
  platform.Close(reader);
  platform.Close(writer);

  // Appending ignores the position: after the seek to 0 the "!" still goes behind the 5 bytes of
  // "hello", leaving the position at 6. Were it written at the start, the position would be 1.
  int appender = platform.Open((files / "file").c_str(), kOpenWrite | kOpenAppend, 0);
  ASSERT_GT(appender, 0);
  platform.Seek(appender, 0, SeekFrom::Start);
  EXPECT_EQ(platform.Write(appender, "!", 1), 1);
  EXPECT_EQ(platform.Seek(appender, 0, SeekFrom::Current), 6);
  platform.Close(appender);
  // The open alone empties the file; nothing is written before the check.
  int emptier = platform.Open((files / "file").c_str(), kOpenReadWrite | kOpenTruncate, 0);
  ASSERT_GT(emptier, 0);
  EXPECT_EQ(files.Read(emptier, 0, 100), "");
  platform.Close(emptier);
}

TEST_P(MemoryAndMachine, CopyRangeCopiesFromPositionToPositionAndMovesBoth) {
  auto open = [&](const char* name, OpenFlags flags) {
    int fd = platform.Open((files / name).c_str(), flags, 0644);
    EXPECT_GT(fd, 0) << name;
    return fd;
  };
  // A whole file into an empty one (a clone where the file system shares blocks).
  int source = open("file", kOpenRead);
  int whole = open("whole", kOpenReadWrite | kOpenCreate | kOpenTruncate);
  // The destination comes first, then the source. Asking for 100 bytes of a 5-byte file returns 5,
  // so callers have to go by the returned count. errno is looked at directly afterwards, before
  // another call can change it.
  const int64_t copied = platform.CopyRange(whole, source, 100);
  if (copied < 0 && errno == EOPNOTSUPP) {
    // A platform that copies nothing within the system (the portable build, Windows): the library
    // copies through memory there.
    for (int fd : {source, whole}) platform.Close(fd);
    GTEST_SKIP() << "this platform copies nothing within the system";
  }
  EXPECT_EQ(copied, 5);
  EXPECT_EQ(platform.Seek(whole, 0, SeekFrom::Current), 5);
  EXPECT_EQ(platform.Seek(source, 0, SeekFrom::Current), 5);
  EXPECT_EQ(platform.CopyRange(whole, source, 100), 0);  // at the end of the source
  EXPECT_EQ(files.Read(whole, 0, 100), "hello");

  // A part, from the middle of one to the middle of the other; the rest; then the end.
  int part = open("part", kOpenReadWrite | kOpenCreate | kOpenTruncate);
  // With the source at 1 and the target at 2, three bytes "ell" land at 2 to 4, moving the
  // positions to 4 and 5. The next request for 10 finds only "o" and returns 1, and the one after
  // returns 0. Two zeros from the hole and "ello" make 6 bytes.
  platform.Seek(source, 1, SeekFrom::Start);
  platform.Seek(part, 2, SeekFrom::Start);
  EXPECT_EQ(platform.CopyRange(part, source, 3), 3);
  EXPECT_EQ(platform.Seek(source, 0, SeekFrom::Current), 4);
  EXPECT_EQ(platform.Seek(part, 0, SeekFrom::Current), 5);
  EXPECT_EQ(platform.CopyRange(part, source, 10), 1);
  EXPECT_EQ(platform.CopyRange(part, source, 10), 0);
  EXPECT_EQ(files.Read(part, 0, 100), std::string("\0\0ello", 6));

  // Into a file open only for reading.
  platform.Seek(source, 0, SeekFrom::Start);
  // The source has been rewound so that there are bytes to copy; at its end the copy could return
  // 0 and the access mode would not be tested.
  int reader = open("whole", kOpenRead);
  EXPECT_EQ(platform.CopyRange(reader, source, 5), -1);
  EXPECT_EQ(errno, EBADF);
  for (int fd : {source, whole, part, reader}) platform.Close(fd);
}

TEST_P(MemoryAndMachine, RenameReplacesInOneStepAndOpenFilesOutliveTheirNames) {
  // Opened before the rename, this descriptor keeps the first file alive once its name passes to
  // another.
  int old = platform.Open((files / "file").c_str(), kOpenRead, 0);
  ASSERT_GT(old, 0);
  files.Write("new", "fresh bytes");
  const FileInfo before = files.StatOf("new");
  ASSERT_EQ(platform.Rename((files / "new").c_str(), (files / "file").c_str()), 0);
  const FileInfo after = files.StatOf("file");
  // The same file number under the new name shows that the rename moved the file itself and did
  // not copy its bytes.
  EXPECT_EQ(after.file, before.file);
  EXPECT_EQ(after.size, 11);
  EXPECT_EQ(files.Read(old, 0, 100), "hello");  // the replaced file, through its descriptor
  FileInfo replaced;
  ASSERT_EQ(platform.FileStat(old, replaced), 0);
  // No name is left, so the link count is 0, yet the content stays readable while the descriptor
  // is open.
  EXPECT_EQ(replaced.links, 0u);
  EXPECT_NE(replaced.file, after.file);
  EXPECT_EQ(replaced.device, after.device);
  platform.Close(old);

  int open = platform.Open((files / "file").c_str(), kOpenReadWrite, 0);
  ASSERT_GT(open, 0);
  ASSERT_EQ(platform.Unlink((files / "file").c_str()), 0);
  FileInfo info;
  EXPECT_NE(platform.Stat((files / "file").c_str(), info), 0);
  // The first write of this descriptor goes to position 0 and replaces the "f" of "fresh bytes",
  // although the file has no name any more.
  EXPECT_EQ(platform.Write(open, "X", 1), 1);
  EXPECT_EQ(files.Read(open, 0, 100), "Xresh bytes");
  platform.Close(open);

  std::vector<std::string> names;
  ASSERT_EQ(platform.ListDirectory((files / "").c_str(), names), 0);
  // A listing comes in no fixed order, so it is sorted before comparing. "new" became "file" and
  // "file" was unlinked, which leaves the two folders; "." and ".." are not listed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dir", "empty"}));
  EXPECT_EQ(files.StatOf("").links, 4u);  // its name, ".", and the ".." of two directories
}

// The calls on an open folder reach the folder that was opened, wherever it is moved afterwards.
TEST_P(MemoryAndMachine, AnOpenFolderIsReachedWhereverItMoves) {
  int folder = platform.OpenDirectory((files / "dir").c_str());
  ASSERT_GT(folder, 0);
  EXPECT_LT(platform.OpenDirectory((files / "file").c_str()), 0);
  EXPECT_EQ(errno, ENOTDIR);
  ASSERT_EQ(platform.Rename((files / "dir").c_str(), (files / "moved").c_str()), 0);
  files.MakeDirectory("dir");  // another folder of the old name

  // With a new "dir" at the old path, a platform that remembered the path instead of the folder
  // would create the file there. The checks below expect it at "moved/made" and not at "dir/made".
  int fd = platform.OpenIn(folder, "made", kOpenWrite | kOpenCreate | kOpenExclusive, 0644);
  ASSERT_GT(fd, 0);
  ASSERT_EQ(platform.Write(fd, "new", 3), 3);
  ASSERT_EQ(platform.FileChangeMode(fd, 0600), 0);
  ASSERT_EQ(platform.Close(fd), 0);
  EXPECT_EQ(files.StatOf("moved/made").permissions, 0600u);
  FileInfo info;
  EXPECT_NE(platform.Stat((files / "dir/made").c_str(), info), 0);

  ASSERT_EQ(platform.RenameIn(folder, "made", "renamed"), 0);
  // The size of 3 shows that the renamed entry is the file written above, not a new empty one.
  ASSERT_EQ(platform.StatIn(folder, "renamed", info), 0);
  EXPECT_EQ(info.size, 3);
  EXPECT_EQ(platform.StatIn(folder, "made", info), -1);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(platform.MakeDirectoryIn(folder, "sub", 0755), 0);
  EXPECT_TRUE(files.StatOf("moved/sub").IsFolder());
  ASSERT_EQ(platform.UnlinkIn(folder, "renamed"), 0);
  EXPECT_NE(platform.Stat((files / "moved/renamed").c_str(), info), 0);
  // The descriptor is assigned inside the argument so that the close below can release it. It
  // belongs to a regular file, and a lookup relative to it has to fail with ENOTDIR.
  EXPECT_EQ(platform.OpenIn(fd = platform.Open((files / "file").c_str(), kOpenRead, 0), "x", kOpenRead, 0), -1);
  EXPECT_EQ(errno, ENOTDIR);
  platform.Close(fd);
  platform.Close(folder);
}

TEST_P(MemoryAndMachine, NewFilesModesTimesAndDescriptors) {
  // MakeTemporary writes the name it chose into the buffer it is given. Each call therefore needs
  // its own copy of the pattern, and the strings hold the real paths afterwards.
  std::string first = files / "TOVXXXXXX";
  std::string second = first;
  int a = platform.MakeTemporary(first.data());
  int b = platform.MakeTemporary(second.data());
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(first, second);
  EXPECT_NE(first.substr(first.size() - 6), "XXXXXX");
  FileInfo info;
  ASSERT_EQ(platform.FileStat(a, info), 0);
  EXPECT_TRUE(info.IsRegular());
  EXPECT_EQ(info.permissions, 0600u);
  EXPECT_EQ(info.size, 0);
  EXPECT_EQ(platform.Write(a, "x", 1), 1);  // open for reading and writing
  EXPECT_EQ(files.Read(a, 0, 1), "x");

  // The lowest free descriptor comes back.
  ASSERT_EQ(platform.Close(a), 0);
  // Equality with `a` relies on nothing else in the process opening or closing a descriptor since
  // that close; `b` stays open meanwhile.
  int again = platform.Open((files / "file").c_str(), kOpenRead, 0);
  EXPECT_EQ(again, a);
  EXPECT_EQ(platform.SetFileTimes(again, 1000000000), 0);
  ASSERT_EQ(platform.FileStat(again, info), 0);
  EXPECT_EQ(info.modified.seconds, 1000000000);
  EXPECT_EQ(info.modified.nanoseconds, 0);
  platform.Close(again);
  platform.Close(b);

  // The process's mask can be read only by setting it, so it is put to 0 and restored at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  int made = platform.Open((files / "made").c_str(), kOpenWrite | kOpenCreate, 0666);
  ASSERT_GT(made, 0);
  platform.Close(made);
  // New files lose the bits in the mask on both platforms: a mask of 022 turns 0666 into 0644.
  // ChangeMode below sets its bits exactly, without the mask.
  EXPECT_EQ(files.StatOf("made").permissions, 0666 & ~mask);
  ASSERT_EQ(platform.ChangeMode((files / "made").c_str(), 0440), 0);
  EXPECT_EQ(files.StatOf("made").permissions, 0440u);
  EXPECT_TRUE(files.StatOf("made").IsRegular());
  EXPECT_TRUE(files.StatOf("dir").IsFolder());
  EXPECT_EQ(files.StatOf("dir").device, files.StatOf("made").device);
}

INSTANTIATE_TEST_SUITE_P(Platforms, MemoryAndMachine, ::testing::Values(Kind::Machine, Kind::Memory),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                           // The returned text becomes the suffix of the test's name, so a failure
                           // shows which platform it happened on. Google Test requires these names
                           // to be unique and alphanumeric.
                           return param.param == Kind::Memory ? "Memory" : "Machine";
                         });

TEST(MemoryPlatform, WritesBeyondTheFreeSpaceFailHavingWrittenWhatFitted) {
  Files files(Kind::Memory);
  MemoryPlatform& memory = files.memory();
  // Asks through "file", which exists to the end of the test, because "full" is unlinked halfway.
  auto freeBytes = [&] {
    SpaceInfo info;
    EXPECT_EQ(memory.FileSystemStat((files / "file").c_str(), info), 0);
    return info.available;
  };
  // Set after the tree is built, so the 10 bytes are what remains for "full" alone.
  memory.SetFreeBytes(10);
  EXPECT_EQ(freeBytes(), 10u);
  int fd = memory.Open((files / "full").c_str(), kOpenReadWrite | kOpenCreate, 0644);
  ASSERT_GT(fd, 0);
  errno = 0;
  // Ten of the 15 bytes are stored, yet the call returns -1 and not 10. A caller cannot conclude
  // from the failure that the file is unchanged.
  EXPECT_EQ(memory.Write(fd, "0123456789abcde", 15), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(files.Read(fd, 0, 100), "0123456789");
  EXPECT_EQ(freeBytes(), 0u);
  // Growing from 10 to 11 bytes needs one more than is free, so extending with zeros counts
  // against the space like a write.
  EXPECT_EQ(memory.Truncate(fd, 11), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(memory.Write(fd, "", 0), 0);

  // An unlinked file holds its space until its last descriptor closes.
  ASSERT_EQ(memory.Unlink((files / "full").c_str()), 0);
  EXPECT_EQ(freeBytes(), 0u);
  // The one descriptor is `fd`; those used to build the tree were closed by the helper.
  EXPECT_EQ(memory.OpenDescriptors(), 1u);
  memory.Close(fd);
  EXPECT_EQ(memory.OpenDescriptors(), 0u);
  EXPECT_EQ(freeBytes(), 10u);
  EXPECT_EQ(memory.ReadFile(files / "full"), std::nullopt);
}

TEST(MemoryPlatform, ACopyBeyondTheFreeSpaceIsShortThenFails) {
  Files files(Kind::Memory);
  MemoryPlatform& memory = files.memory();
  int source = memory.Open((files / "file").c_str(), kOpenRead, 0);
  int full = memory.Open((files / "full").c_str(), kOpenReadWrite | kOpenCreate, 0644);
  ASSERT_GT(source, 0);
  ASSERT_GT(full, 0);
  memory.SetFreeBytes(3);
  // Unlike Write, a copy that partly fits reports the 3 bytes it moved. The error comes only with
  // the next call, when nothing fits, so a copying loop must go on until it sees 0 or -1.
  EXPECT_EQ(memory.CopyRange(full, source, 5), 3);
  EXPECT_EQ(memory.CopyRange(full, source, 2), -1);
  EXPECT_EQ(errno, ENOSPC);
  // Neither position moved with the failed copy.
  EXPECT_EQ(memory.Seek(source, 0, SeekFrom::Current), 3);
  EXPECT_EQ(memory.Seek(full, 0, SeekFrom::Current), 3);
  EXPECT_EQ(files.Read(full, 0, 100), "hel");
  memory.Close(source);
  memory.Close(full);
}

TEST(MemoryPlatform, TheOwnersPermissionBitsHoldAndEveryChangeTakesANewMoment) {
  Files files(Kind::Memory);
  MemoryPlatform& memory = files.memory();
  const std::string file = files / "file";
  ASSERT_EQ(memory.ChangeMode(file.c_str(), 0444), 0);
  EXPECT_EQ(memory.Open(file.c_str(), kOpenReadWrite, 0), -1);
  EXPECT_EQ(errno, EACCES);
  // A refused open must not truncate either; reading back "hello" below proves that the permission
  // is checked before the file is emptied.
  EXPECT_EQ(memory.Open(file.c_str(), kOpenWrite | kOpenTruncate, 0), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(memory.ReadFile(file), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  // Write permission alone does not allow reading, even for the owner.
  ASSERT_EQ(memory.ChangeMode(file.c_str(), 0200), 0);
  EXPECT_EQ(memory.Open(file.c_str(), kOpenRead, 0), -1);
  EXPECT_EQ(errno, EACCES);
  // Restored because the test writes this file again further down.
  ASSERT_EQ(memory.ChangeMode(file.c_str(), 0644), 0);
  const std::string folder = files / "dir";
  ASSERT_EQ(memory.ChangeMode(folder.c_str(), 0555), 0);
  EXPECT_EQ(memory.CheckFolderWritable(folder.c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  ASSERT_EQ(memory.ChangeMode(folder.c_str(), 0755), 0);
  EXPECT_EQ(memory.CheckFolderWritable(folder.c_str()), 0);

  // Folds a time into one count of nanoseconds so that two can be compared directly: 2 s and 5 ns
  // become 2000000005.
  auto moment = [](const FileTime& t) { return t.seconds * 1000000000 + t.nanoseconds; };
  FileInfo before = files.StatOf("file");
  // With the content unchanged, only the times can reveal that a write took place. They must be
  // strictly later, however quickly the calls follow each other.
  files.Write("file", "hello");  // the same bytes again
  FileInfo written = files.StatOf("file");
  EXPECT_GT(moment(written.modified), moment(before.modified));
  EXPECT_GT(moment(written.changed), moment(before.changed));
  // Renaming alters the entry and not the content, so the time of modification stays while the
  // time of change moves on.
  ASSERT_EQ(memory.Rename(file.c_str(), (files / "moved").c_str()), 0);
  FileInfo moved = files.StatOf("moved");
  EXPECT_EQ(moment(moved.modified), moment(written.modified));
  EXPECT_GT(moment(moved.changed), moment(written.changed));
}

TEST(MemoryPlatform, RelativePathsResolveAgainstTheRootWhereTmpIsReady) {
  MemoryPlatform memory;
  FileInfo tmp;
  ASSERT_EQ(memory.Stat("/tmp", tmp), 0);
  EXPECT_TRUE(tmp.IsFolder());
  // The leading 1 is the sticky bit, so permissions carries more than the nine read, write and
  // execute bits.
  EXPECT_EQ(tmp.permissions, 01777u);
  ASSERT_TRUE(memory.WriteFile("/top", "x", 1));
  FileInfo absolute;
  FileInfo relative;
  ASSERT_EQ(memory.Stat("/top", absolute), 0);
  // Each spelling must reach the same file number. "top" has no folder of its own to start from
  // and begins at the root, doubled slashes count as one, and the parent of the root is the root,
  // so "/../top" is "/top".
  for (const char* path : {"top", "./top", "tmp/../top", "//top", "/../top"}) {
    ASSERT_EQ(memory.Stat(path, relative), 0) << path;
    EXPECT_EQ(relative.file, absolute.file) << path;
  }
  EXPECT_EQ(memory.Stat("", relative), -1);
  EXPECT_EQ(errno, ENOENT);
  // "/tmp/.." leads back to the root, which cannot be renamed.
  EXPECT_EQ(memory.Rename("/tmp/..", "/elsewhere"), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(memory.MakeDirectory("/tmp"), -1);
  EXPECT_EQ(errno, EEXIST);

  // The platform counts the faults it is asked to show, so a test can check that one was reported.
  memory.ShowFault("ERROR", "RIRA");
  EXPECT_EQ(memory.FaultsShown(), 1u);
  auto* block = static_cast<uint8_t*>(memory.Allocate(64));
  ASSERT_NE(block, nullptr);
  // Allocated memory arrives zeroed: all 64 bytes are counted as 0 before the block is given back.
  EXPECT_EQ(std::count(block, block + 64, 0), 64);
  memory.Release(block);
}

}  // namespace
}  // namespace daruze::runtime
