#include "library/library_lock.h"

#include <cerrno>
#include <chrono>
#include <thread>

namespace daruze::library {

using runtime::LockKind;
namespace {

constexpr int kWriter = 0;
constexpr int kGate = 1;
constexpr int kReader = 2;
// Tries before giving up on a path that keeps naming another file after each lock.
constexpr int kAttempts = 16;
// How long a writer waits for the readers of the library (the program's commands read for a moment;
// a host may hold a library open to read for longer, in this process too, where a wait without end
// would never end), and how often it looks.
constexpr int kReaderWaitMilliseconds = 10000;
constexpr int kReaderPollMilliseconds = 20;

// The file system keeps no such locks.
bool Unsupported(int error) {
  return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

// No file to lock at the path (yet), or none a lock could guard.
bool NothingToLock(int error) { return error == ENOENT || error == ENOTDIR || error == EISDIR; }

bool Refuse(EngineStatus& word, int error, StatusSubject subject = StatusSubject::YourClb) {
  if (error == EAGAIN) {
    word.Store(LibraryInUseStatus);
    errno = EAGAIN;  // EWOULDBLOCK on Linux, where the two are one; Windows has them apart
  } else {
    SetStatusSubject(subject, word);
    RecordFailure(FailureKind(StatusOperation::Opening, StatusMedium::File), word, error);
  }
  return false;
}

}  // namespace

bool LibraryLock::Take(int fd, LockKind kind, int offset, bool wait) {
  return platform_->LockRange(fd, kind, kLockBytes + offset, 1, wait) == 0;
}

bool LibraryLock::TakeFromReaders(int fd) {
  for (int waited = 0;; waited += kReaderPollMilliseconds) {
    if (Take(fd, LockKind::Exclusive, kReader, false)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    if (waited >= kReaderWaitMilliseconds) {
      errno = EAGAIN;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kReaderPollMilliseconds));
  }
}

bool LibraryLock::LockReader(const std::string& path, EngineStatus& word, StatusSubject subject) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = platform_->Open(path.c_str(), runtime::kOpenRead, 0);
    if (fd <= 0) return NothingToLock(errno) || Refuse(word, errno, subject);
    if (!(Take(fd, LockKind::Shared, kGate, false) && Take(fd, LockKind::Shared, kReader, false))) {
      int error = errno;
      platform_->Close(fd);
      return Unsupported(error) || Refuse(word, error, subject);
    }
    Take(fd, LockKind::Unlock, kGate, false);
    if (StillNamed(path.c_str(), fd)) {
      session_ = fd;
      writable_ = false;
      return true;
    }
    platform_->Close(fd);
  }
  return Refuse(word, EAGAIN, subject);
}

bool LibraryLock::StillNamed(const char* path, int fd) {
  runtime::FileInfo named;
  runtime::FileInfo held;
  return platform_->Stat(path, named) == 0 && platform_->FileStat(fd, held) == 0 &&
         named.device == held.device && named.file == held.file;
}

bool LibraryLock::SameFile(int fd, int other) {
  runtime::FileInfo a;
  runtime::FileInfo b;
  return platform_->FileStat(fd, a) == 0 && platform_->FileStat(other, b) == 0 && a.device == b.device &&
         a.file == b.file;
}

bool LibraryLock::TakeWriter(const std::string& path, bool shared, int& fd) {
  fd = 0;
  writable_ = !shared;
  int opened = shared ? -1 : platform_->Open(path.c_str(), runtime::kOpenReadWrite, 0);
  if (shared || (opened <= 0 && (errno == EACCES || errno == EROFS || errno == EPERM))) {
    writable_ = false;
    opened = platform_->Open(path.c_str(), runtime::kOpenRead, 0);
  }
  if (opened <= 0) return NothingToLock(errno);
  if (!Take(opened, writable_ ? LockKind::Exclusive : LockKind::Shared, kWriter, false)) {
    int error = errno;
    platform_->Close(opened);
    errno = error;
    return Unsupported(error);
  }
  fd = opened;
  return true;
}

bool LibraryLock::LockSession(runtime::Platform& platform, const std::string& path, bool direct,
                              EngineStatus& word, bool shared, StatusSubject subject) {
  Release();
  platform_ = &platform;
  if (shared) return LockReader(path, word, subject);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = 0;
    if (!TakeWriter(path, shared, fd)) return Refuse(word, errno, subject);
    if (fd == 0) return true;
    if (!StillNamed(path.c_str(), fd)) {
      platform_->Close(fd);
      continue;
    }
    session_ = fd;
    if (direct && writable_ && !(Take(fd, LockKind::Exclusive, kGate, true) && TakeFromReaders(fd))) {
      int error = errno;
      Release();
      return Refuse(word, error, subject);
    }
    return true;
  }
  return Refuse(word, EAGAIN);
}

bool LibraryLock::KeepReadersOut(runtime::Platform& platform, const std::string& path, EngineStatus& word) {
  platform_ = &platform;
  // A create that found no catalog, or a catalog replaced by a program that keeps no locks: the file
  // the path names now is taken as a session would take it.
  if ((session_ == 0 || !StillNamed(path.c_str(), session_)) && !LockSession(platform, path, false, word)) {
    return false;
  }
  if (session_ > 0 && writable_ && !(Take(session_, LockKind::Exclusive, kGate, true) && TakeFromReaders(session_))) {
    return Refuse(word, errno);
  }
  return true;
}

bool LibraryLock::LockCommit(runtime::Platform& platform, const std::string& path, const std::string& prepared,
                             EngineStatus& word) {
  if (!KeepReadersOut(platform, path, word)) return false;
  int fd = platform_->Open(prepared.c_str(), runtime::kOpenReadWrite, 0);
  if (fd <= 0) return Refuse(word, errno);
  if (!(Take(fd, LockKind::Exclusive, kWriter, false) && Take(fd, LockKind::Exclusive, kGate, false) &&
        Take(fd, LockKind::Exclusive, kReader, false))) {
    int error = errno;
    platform_->Close(fd);
    return Unsupported(error) || Refuse(word, error);
  }
  successor_ = fd;
  return true;
}

bool LibraryLock::LockReading(runtime::Platform& platform, const char* path, const LibraryLock& own,
                              EngineStatus& word) {
  Release();
  platform_ = &platform;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = platform_->Open(path, runtime::kOpenRead, 0);
    if (fd <= 0) return true;
    if (own.session_ > 0 && SameFile(fd, own.session_)) {
      platform_->Close(fd);
      return true;
    }
    if (!(Take(fd, LockKind::Shared, kGate, false) && Take(fd, LockKind::Shared, kReader, false))) {
      int error = errno;
      platform_->Close(fd);
      return Unsupported(error) || Refuse(word, error);
    }
    Take(fd, LockKind::Unlock, kGate, false);
    if (StillNamed(path, fd)) {
      session_ = fd;
      return true;
    }
    platform_->Close(fd);
  }
  return Refuse(word, EAGAIN);
}

void LibraryLock::Release() {
  // Closing the descriptor drops its locks, and zeroing it makes a second Release harmless.
  for (int* fd : {&session_, &successor_}) {
    if (*fd > 0) platform_->Close(*fd);
    *fd = 0;
  }
}

}  // namespace daruze::library
