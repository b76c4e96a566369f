#include "runtime/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace daruze::runtime {
namespace {

// Descriptor 0 would read as "no handle" to the library: move it out of the way.
int AboveZero(int fd) {
  // Failures (-1) pass through with their errno intact.
  if (fd != 0) return fd;
  // Takes the lowest free number from 1 on. If none is to be had, the original is still closed
  // below and the caller gets -1 with this call's error.
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

// Reads until `count` bytes are in or the file ends, going on after an interrupted call: `read`
// reads into `at` the bytes from `done` on.
template <typename Read>
ssize_t ReadWhole(void* buffer, size_t count, Read read) {
  auto* at = static_cast<char*>(buffer);
  size_t done = 0;
  // With 100 bytes asked and 40 left in the file, one round brings 40 and the next 0, so the
  // result is 40. An error after some progress gives -1, and the bytes already in the buffer do
  // not count.
  while (done < count) {
    ssize_t n = read(at + done, count - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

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

}  // namespace

int PosixPlatform::Open(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? fd : AboveZero(fd);
}

ssize_t PosixPlatform::Read(int fd, void* buffer, size_t count) {
  // The kernel advances the descriptor's position itself, so the count done so far is not needed.
  return ReadWhole(buffer, count, [fd](char* at, size_t left, size_t) { return ::read(fd, at, left); });
}

ssize_t PosixPlatform::ReadAt(int fd, void* buffer, size_t count, off_t offset) {
  // Each round shifts the offset by what is already in: offset 1000 with 300 done continues at
  // 1300. The descriptor's own position does not move.
  return ReadWhole(buffer, count, [fd, offset](char* at, size_t left, size_t done) {
    return ::pread(fd, at, left, offset + static_cast<off_t>(done));
  });
}

ssize_t PosixPlatform::Write(int fd, const void* buffer, size_t count) {
  const auto* at = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, at + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // No progress and no error would keep the loop spinning, so it is reported as a full disk.
    if (n == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

off_t PosixPlatform::Seek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
// Not repeated after EINTR: Linux has released the number by then, and a second close could hit a
// file another thread has just opened.
int PosixPlatform::Close(int fd) { return ::close(fd); }
int PosixPlatform::Stat(const char* path, struct stat* info) { return ::stat(path, info); }
int PosixPlatform::FileStat(int fd, struct stat* info) { return ::fstat(fd, info); }
int PosixPlatform::FileSystemStat(const char* path, struct statvfs* info) {
  return ::statvfs(path, info);
}
int PosixPlatform::Rename(const char* from, const char* to) { return ::rename(from, to); }

int PosixPlatform::Link(const char* from, const char* to) {
  // Following the link is what lets a path from OpenAnonymous() be given a real name:
  // /proc/self/fd/N is a symbolic link, and without the flag the link itself would be the source.
  return ::linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}

int PosixPlatform::Unlink(const char* path) { return ::unlink(path); }

int PosixPlatform::ReadLink(const char* path, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlink(path, buffer.data(), buffer.size());
    if (n < 0) return -1;
    // readlink cuts silently and adds no closing zero, so a completely filled buffer is ambiguous:
    // a target of exactly 256 bytes is read again with 512.
    if (static_cast<size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(n));
      return 0;
    }
    buffer.resize(buffer.size() * 2);  // the target may have been cut short
  }
}

int PosixPlatform::Truncate(int fd, off_t length) {
  int r;
  do {
    r = ::ftruncate(fd, length);
  } while (r < 0 && errno == EINTR);
  return r;
}

int PosixPlatform::Sync(int fd) { return ::fsync(fd); }

int PosixPlatform::MakeTemporary(char* pattern) {
  int fd = ::mkostemp(pattern, O_CLOEXEC);
  return fd < 0 ? fd : AboveZero(fd);
}

int PosixPlatform::OpenAnonymous(const char* directory, mode_t mode, std::string& path) {
  int fd;
  do {
    fd = ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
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

int PosixPlatform::LockRange(int fd, short type, off_t start, off_t length, bool wait) {
  // Zeroing matters beyond tidiness: l_pid must be 0 for the open file description commands.
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  int r;
  do {
    // These locks belong to the open file description, so two opens in one process conflict, and
    // closing another descriptor of the file does not drop them.
    r = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (r < 0 && errno == EINTR);
  return r;
}

int PosixPlatform::SetFileTimes(int fd, time_t modified) {
  struct timespec times[2];
  times[0].tv_sec = modified;
  times[0].tv_nsec = 0;
  // Access and modification time get the same value, in whole seconds.
  times[1] = times[0];
  return ::futimens(fd, times);
}

int PosixPlatform::ChangeMode(const char* path, mode_t mode) { return ::chmod(path, mode); }

int PosixPlatform::ListDirectory(const char* path, std::vector<std::string>& names) {
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return -1;
  names.clear();
  // readdir returns null both at the end and on an error; only errno tells them apart, so it has
  // to start at 0.
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  // Saved before closedir, which may change it. Names gathered before an error stay in the list
  // although the call returns -1.
  int failed = errno;
  ::closedir(dir);
  errno = failed;
  return failed != 0 ? -1 : 0;
}

int PosixPlatform::OpenDirectory(const char* path) {
  return Open(path, O_RDONLY | O_DIRECTORY, 0);
}

int PosixPlatform::OpenIn(int directory, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(directory, name, flags | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? fd : AboveZero(fd);
}

int PosixPlatform::StatIn(int directory, const char* name, struct stat* info) {
  return ::fstatat(directory, name, info, AT_SYMLINK_NOFOLLOW);
}

int PosixPlatform::RenameIn(int directory, const char* from, const char* to) {
  return ::renameat(directory, from, directory, to);
}

int PosixPlatform::UnlinkIn(int directory, const char* name) { return ::unlinkat(directory, name, 0); }

int PosixPlatform::MakeDirectoryIn(int directory, const char* name, mode_t mode) {
  return ::mkdirat(directory, name, mode);
}

int PosixPlatform::OpenAnonymousIn(int directory, mode_t mode) {
  int fd;
  do {
    fd = ::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A kernel that does not know O_TMPFILE takes it for O_DIRECTORY and refuses to write.
    if (errno == EISDIR) errno = EOPNOTSUPP;
    return -1;
  }
  fd = AboveZero(fd);
  return fd > 0 && ReachableByDescriptorPath(fd) ? fd : -1;
}

int PosixPlatform::LinkIn(int fd, int directory, const char* name) {
  // The file is reached through the process's descriptor folder: linkat with AT_EMPTY_PATH needs a
  // privilege.
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, path, directory, name, AT_SYMLINK_FOLLOW);
}

int PosixPlatform::FileChangeMode(int fd, mode_t mode) { return ::fchmod(fd, mode); }

void* PosixPlatform::Allocate(size_t size) { return std::calloc(1, size); }
void PosixPlatform::Release(void* block) { std::free(block); }
void PosixPlatform::ShowFault(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
}

}  // namespace daruze::runtime
