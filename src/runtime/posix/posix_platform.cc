#include "runtime/posix/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#if DARUZE_PORTABLE
#include "runtime/posix/lock_table.h"
#elif defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace daruze::runtime {
namespace {

// Descriptor 0 would read as "no handle" to the library: move it out of the way.
int AboveZero(int fd) {
  if (fd != 0) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

// Reads until `count` bytes are in or the file ends, going on after an interrupted call: `read`
// reads into `at` the bytes from `done` on.
template <typename Read>
int64_t ReadWhole(void* buffer, size_t count, Read read) {
  auto* at = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = read(at + done, count - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

#if !DARUZE_PORTABLE
// Whether the file without a name open at `fd` can be reached through the process's descriptor
// folder; without it the file could be neither reopened nor named. Closes it (EOPNOTSUPP) when not.
bool ReachableByDescriptorPath(int fd) {
  // Whether the folder is there is the same for every call of the process: it is looked at until it
  // has once been found.
  static std::atomic<bool> reachable{false};
  if (reachable.load(std::memory_order_relaxed)) return true;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  struct stat opened;
  struct stat reached;
  if (::fstat(fd, &opened) != 0 || ::stat(path, &reached) != 0 || opened.st_ino != reached.st_ino ||
      opened.st_dev != reached.st_dev) {
    ::close(fd);
    errno = EOPNOTSUPP;
    return false;
  }
  reachable.store(true, std::memory_order_relaxed);
  return true;
}
#endif

int SystemFlags(OpenFlags flags) {
  const unsigned access = flags & kOpenAccess;
  int system = access == kOpenWrite ? O_WRONLY : access == kOpenReadWrite ? O_RDWR : O_RDONLY;
  return system | ((flags & kOpenCreate) != 0 ? O_CREAT : 0) | ((flags & kOpenExclusive) != 0 ? O_EXCL : 0) |
         ((flags & kOpenTruncate) != 0 ? O_TRUNC : 0) | ((flags & kOpenAppend) != 0 ? O_APPEND : 0) |
         ((flags & kOpenFolder) != 0 ? O_DIRECTORY : 0) | ((flags & kOpenNonBlocking) != 0 ? O_NONBLOCK : 0);
}

FileTime TimeOf(const struct timespec& moment) {
  return FileTime{static_cast<int64_t>(moment.tv_sec), static_cast<int32_t>(moment.tv_nsec)};
}

void Describe(const struct stat& from, FileInfo& info) {
  info.kind = S_ISREG(from.st_mode)   ? FileKind::Regular
              : S_ISDIR(from.st_mode) ? FileKind::Folder
              : S_ISLNK(from.st_mode) ? FileKind::Link
                                      : FileKind::Other;
  info.size = static_cast<int64_t>(from.st_size);
  info.permissions = static_cast<Permissions>(from.st_mode & 07777);
#if defined(__APPLE__)
  info.modified = TimeOf(from.st_mtimespec);
  info.changed = TimeOf(from.st_ctimespec);
#else
  info.modified = TimeOf(from.st_mtim);
  info.changed = TimeOf(from.st_ctim);
#endif
  info.device = static_cast<uint64_t>(from.st_dev);
  info.file = static_cast<uint64_t>(from.st_ino);
  info.links = static_cast<uint32_t>(from.st_nlink);
}

}  // namespace

Platform& SystemPlatform() {
  static PosixPlatform machine;
  return machine;
}

FileHandle PosixPlatform::Open(const char* path, OpenFlags flags, Permissions permissions) {
  int fd;
  do {
    fd = ::open(path, SystemFlags(flags) | O_CLOEXEC, static_cast<mode_t>(permissions));
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? fd : AboveZero(fd);
}

int64_t PosixPlatform::Read(FileHandle fd, void* buffer, size_t count) {
  return ReadWhole(buffer, count, [fd](char* at, size_t left, size_t) { return ::read(fd, at, left); });
}

int64_t PosixPlatform::ReadAt(FileHandle fd, void* buffer, size_t count, int64_t offset) {
  return ReadWhole(buffer, count, [fd, offset](char* at, size_t left, size_t done) {
    return ::pread(fd, at, left, static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

int64_t PosixPlatform::Write(FileHandle fd, const void* buffer, size_t count) {
  const auto* at = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, at + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t PosixPlatform::CopyRange(FileHandle destination, FileHandle source, int64_t count) {
#if !DARUZE_PORTABLE && defined(__linux__)
  if (count <= 0) return 0;
#if defined(FICLONE)
  // A whole file into an empty one is a clone where the file system shares blocks between files;
  // where it does not, the ioctl fails (EOPNOTSUPP, EXDEV, EINVAL) and the kernel copies.
  struct stat from;
  struct stat to;
  if (::lseek(source, 0, SEEK_CUR) == 0 && ::lseek(destination, 0, SEEK_CUR) == 0 && ::fstat(source, &from) == 0 &&
      ::fstat(destination, &to) == 0 && S_ISREG(from.st_mode) && S_ISREG(to.st_mode) && to.st_size == 0 &&
      from.st_size > 0 && from.st_size <= count && ::ioctl(destination, FICLONE, source) == 0) {
    if (::lseek(source, from.st_size, SEEK_SET) < 0 || ::lseek(destination, from.st_size, SEEK_SET) < 0) return -1;
    return static_cast<int64_t>(from.st_size);
  }
#endif
  // One call moves at most a gigabyte, which keeps the count within what every kernel takes.
  constexpr int64_t kMostAtOnce = int64_t{1} << 30;
  const auto chunk = static_cast<size_t>(count < kMostAtOnce ? count : kMostAtOnce);
  ssize_t copied;
  do {
    copied = ::copy_file_range(source, nullptr, destination, nullptr, chunk, 0);
  } while (copied < 0 && errno == EINTR);
  return static_cast<int64_t>(copied);
#else
  (void)destination, (void)source, (void)count;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

int64_t PosixPlatform::Seek(FileHandle fd, int64_t offset, SeekFrom from) {
  int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(offset), whence));
}

int PosixPlatform::Close(FileHandle fd) {
#if DARUZE_PORTABLE
  // A close of any handle of a file drops every lock the process holds on it: the table holds the
  // handle back while others hold locks.
  return LockTable::Process().Close(fd);
#else
  return ::close(fd);
#endif
}

int PosixPlatform::Stat(const char* path, FileInfo& info) {
  struct stat found;
  if (::stat(path, &found) != 0) return -1;
  Describe(found, info);
  return 0;
}

int PosixPlatform::FileStat(FileHandle fd, FileInfo& info) {
  struct stat found;
  if (::fstat(fd, &found) != 0) return -1;
  Describe(found, info);
  return 0;
}

int PosixPlatform::FileSystemStat(const char* path, SpaceInfo& info) {
  struct statvfs found;
  if (::statvfs(path, &found) != 0) return -1;
  info.available = static_cast<uint64_t>(found.f_bavail) * static_cast<uint64_t>(found.f_frsize);
  info.total = static_cast<uint64_t>(found.f_blocks) * static_cast<uint64_t>(found.f_frsize);
  return 0;
}
int PosixPlatform::Rename(const char* from, const char* to) { return ::rename(from, to); }

int PosixPlatform::Link(const char* from, const char* to) {
  return ::linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}

int PosixPlatform::Unlink(const char* path) { return ::unlink(path); }

int PosixPlatform::ReadLink(const char* path, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlink(path, buffer.data(), buffer.size());
    if (n < 0) return -1;
    if (static_cast<size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(n));
      return 0;
    }
    buffer.resize(buffer.size() * 2);  // the target may have been cut short
  }
}

int PosixPlatform::Truncate(FileHandle fd, int64_t length) {
  int r;
  do {
    r = ::ftruncate(fd, static_cast<off_t>(length));
  } while (r < 0 && errno == EINTR);
  return r;
}

int PosixPlatform::Sync(FileHandle fd) { return ::fsync(fd); }

FileHandle PosixPlatform::MakeTemporary(char* pattern) {
#if DARUZE_PORTABLE
  int fd = ::mkstemp(pattern);
  if (fd >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    int error = errno;
    ::close(fd);
    ::unlink(pattern);
    errno = error;
    return -1;
  }
#else
  int fd = ::mkostemp(pattern, O_CLOEXEC);
#endif
  return fd < 0 ? fd : AboveZero(fd);
}

#if DARUZE_PORTABLE

// POSIX has no files without a name: the library names its files instead.
FileHandle PosixPlatform::OpenAnonymous(const char*, Permissions, std::string&) {
  errno = EOPNOTSUPP;
  return -1;
}

FileHandle PosixPlatform::OpenAnonymousIn(FileHandle, Permissions) {
  errno = EOPNOTSUPP;
  return -1;
}

int PosixPlatform::LinkIn(FileHandle, FileHandle, const char*) {
  errno = EOPNOTSUPP;
  return -1;
}

int PosixPlatform::LockRange(FileHandle fd, LockKind kind, int64_t start, int64_t length, bool wait) {
  return LockTable::Process().Lock(fd, kind, start, length, wait);
}

Permissions PosixPlatform::CreationMask() {
  // The umask cannot be read without setting it, which would change the files other threads make
  // meanwhile: a file made for the purpose shows it.
  static std::atomic<unsigned> probes{0};
  const char* folder = std::getenv("TMPDIR");
  std::string path = folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
  path += "/TOVmask" + std::to_string(::getpid()) + "." + std::to_string(probes.fetch_add(1));
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return 022;
  struct stat made;
  const bool known = ::fstat(fd, &made) == 0;
  ::unlink(path.c_str());
  ::close(fd);
  return known ? static_cast<Permissions>(~made.st_mode & 0777) : 022;
}

#else

FileHandle PosixPlatform::OpenAnonymous(const char* directory, Permissions permissions, std::string& path) {
  int fd;
  do {
    fd = ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(permissions));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A kernel that does not know O_TMPFILE takes it for O_DIRECTORY and refuses to write.
    if (errno == EISDIR) errno = EOPNOTSUPP;
    return -1;
  }
  fd = AboveZero(fd);
  if (fd < 0) return -1;
  char name[32];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  path = name;
  return ReachableByDescriptorPath(fd) ? fd : -1;
}

// An open file description lock: it belongs to the handle, as the interface asks.
int PosixPlatform::LockRange(FileHandle fd, LockKind kind, int64_t start, int64_t length, bool wait) {
  struct flock lock = {};
  lock.l_type = static_cast<short>(kind == LockKind::Shared      ? F_RDLCK
                                   : kind == LockKind::Exclusive ? F_WRLCK
                                                                 : F_UNLCK);
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  int r;
  do {
    r = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (r < 0 && errno == EINTR);
  return r;
}

#endif

int PosixPlatform::SetFileTimes(FileHandle fd, int64_t modified) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(modified);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return ::futimens(fd, times);
}

int PosixPlatform::ChangeMode(const char* path, Permissions permissions) {
  return ::chmod(path, static_cast<mode_t>(permissions));
}

int PosixPlatform::MakeDirectory(const char* path, Permissions permissions) {
  return ::mkdir(path, static_cast<mode_t>(permissions));
}

int PosixPlatform::CheckFolderWritable(const char* path) { return ::access(path, W_OK | X_OK); }

FileHandle PosixPlatform::OpenDirectory(const char* path) { return Open(path, kOpenRead | kOpenFolder, 0); }

FileHandle PosixPlatform::OpenIn(FileHandle directory, const char* name, OpenFlags flags, Permissions permissions) {
  int fd;
  do {
    fd = ::openat(directory, name, SystemFlags(flags) | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(permissions));
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? fd : AboveZero(fd);
}

int PosixPlatform::StatIn(FileHandle directory, const char* name, FileInfo& info) {
  struct stat found;
  if (::fstatat(directory, name, &found, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  Describe(found, info);
  return 0;
}

int PosixPlatform::RenameIn(FileHandle directory, const char* from, const char* to) {
  return ::renameat(directory, from, directory, to);
}

int PosixPlatform::UnlinkIn(FileHandle directory, const char* name) { return ::unlinkat(directory, name, 0); }

int PosixPlatform::MakeDirectoryIn(FileHandle directory, const char* name, Permissions permissions) {
  return ::mkdirat(directory, name, static_cast<mode_t>(permissions));
}

#if !DARUZE_PORTABLE
FileHandle PosixPlatform::OpenAnonymousIn(FileHandle directory, Permissions permissions) {
  int fd;
  do {
    fd = ::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(permissions));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A kernel that does not know O_TMPFILE takes it for O_DIRECTORY and refuses to write.
    if (errno == EISDIR) errno = EOPNOTSUPP;
    return -1;
  }
  fd = AboveZero(fd);
  return fd > 0 && ReachableByDescriptorPath(fd) ? fd : -1;
}

int PosixPlatform::LinkIn(FileHandle fd, FileHandle directory, const char* name) {
  // The file is reached through the process's descriptor folder: linkat with AT_EMPTY_PATH needs a
  // privilege.
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, path, directory, name, AT_SYMLINK_FOLLOW);
}
#endif

int PosixPlatform::PathInFolder(FileHandle directory, const char* name, std::string& path) {
#if DARUZE_PORTABLE
  // POSIX gives no path that reaches an open folder.
  (void)directory, (void)name, (void)path;
  errno = EOPNOTSUPP;
  return -1;
#else
  // The process's descriptor folder leads to the folder itself, not to where its path now leads.
  char folder[32];
  std::snprintf(folder, sizeof folder, "/proc/self/fd/%d", directory);
  struct stat opened;
  struct stat reached;
  if (::fstat(directory, &opened) != 0) return -1;
  if (::stat(folder, &reached) != 0 || opened.st_ino != reached.st_ino || opened.st_dev != reached.st_dev ||
      !S_ISDIR(reached.st_mode)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  path = std::string(folder) + "/" + name;
  return 0;
#endif
}

int PosixPlatform::FileChangeMode(FileHandle fd, Permissions permissions) {
  return ::fchmod(fd, static_cast<mode_t>(permissions));
}

int64_t PosixPlatform::Now() { return static_cast<int64_t>(std::time(nullptr)); }

#if !DARUZE_PORTABLE
Permissions PosixPlatform::CreationMask() {
  // Linux gives the umask in /proc/self/status ("Umask:\t0022"); where it does not, the usual 022.
  Permissions mask = 022;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[128];
    unsigned value = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<Permissions>(value & 0777);
        break;
      }
    }
    std::fclose(status);
  }
  return mask;
}
#endif

int PosixPlatform::ListDirectory(const char* path, std::vector<std::string>& names) {
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return -1;
  names.clear();
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  int failed = errno;
  ::closedir(dir);
  errno = failed;
  return failed != 0 ? -1 : 0;
}

void* PosixPlatform::Allocate(size_t size) { return std::calloc(1, size); }
void PosixPlatform::Release(void* block) { std::free(block); }
void PosixPlatform::ShowFault(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
}

}  // namespace daruze::runtime
