/*
 * Wraps platform file calls so that callers get a bool and, on failure, a record in the status
 * word they pass. Arguments are checked first: a bad handle or null path gets its errno set by
 * hand and never reaches the platform. Otherwise the platform is called and its result judged, and
 * nearly all failures end in Fail or BadHandle. errno is the state shared between the failing step
 * and the recording one, so no call that could change it may come between them.
 */
#include "library/checked_file.h"

#include <cerrno>

#include "runtime/files.h"

namespace daruze::library {
namespace {

// kReading also stands for failed seeks, position and length queries, and existence tests, not
// just for reads.
constexpr runtime::FailedStep kOpening = FailureKind(StatusOperation::Opening, StatusMedium::File);
constexpr runtime::FailedStep kCreating = FailureKind(StatusOperation::Creating, StatusMedium::File);
constexpr runtime::FailedStep kReading = FailureKind(StatusOperation::Reading, StatusMedium::File);
constexpr runtime::FailedStep kWriting = FailureKind(StatusOperation::Writing, StatusMedium::File);
constexpr runtime::FailedStep kClosing = FailureKind(StatusOperation::Closing, StatusMedium::File);
constexpr runtime::FailedStep kDeleting = FailureKind(StatusOperation::Deleting, StatusMedium::File);
constexpr runtime::FailedStep kRenaming = FailureKind(StatusOperation::Renaming, StatusMedium::File);
constexpr runtime::FailedStep kAccessingDisk = FailureKind(StatusOperation::Accessing, StatusMedium::Disk);

// Returns false so that callers can record and leave in one statement.
bool Fail(runtime::FailedStep kind, EngineStatus& word) {
  RecordFailure(kind, word, errno);
  return false;
}

// True means bad, the reverse of the primitives' own results, so callers return false on it. The 0
// that a failed open leaves behind is caught here.
bool BadHandle(int handle, runtime::FailedStep kind, EngineStatus& word) {
  if (handle > 0) return false;
  errno = EBADF;
  RecordFailure(kind, word, errno);
  return true;
}

// A regular file at the path; other kinds of entry count as not found.
bool StatRegular(runtime::Platform& platform, const char* path, runtime::FileInfo& info) {
  if (path == nullptr) {
    errno = EFAULT;
    return false;
  }
  if (platform.Stat(path, info) != 0) return false;
  // The stat itself succeeded, so errno says nothing about this case and has to be set for the
  // caller's Fail.
  if (!info.IsRegular()) {
    errno = ENOENT;
    return false;
  }
  return true;
}

bool OpenWith(runtime::Platform& platform, const char* path, runtime::OpenFlags flags, runtime::FailedStep kind, int& handle,
              EngineStatus& word) {
  MarkFileMedium(word);
  // Cleared before the first check, so that no failure path leaves an old descriptor with the
  // caller.
  handle = 0;
  if (path == nullptr) {
    errno = EFAULT;
    return Fail(kind, word);
  }
  int fd = platform.Open(path, flags, 0666);
  if (fd <= 0) return Fail(kind, word);
  handle = fd;
  return true;
}

}  // namespace

bool CheckedOpen(runtime::Platform& platform, const char* path, OpenMode mode, int& handle,
                 EngineStatus& word) {
  return OpenWith(platform, path, mode == OpenMode::ReadWrite ? runtime::kOpenReadWrite : runtime::kOpenRead, kOpening, handle,
                  word);
}

bool CheckedCreate(runtime::Platform& platform, const char* path, int& handle, EngineStatus& word) {
  // An existing file loses its contents here, before anything new is written.
  return OpenWith(platform, path, runtime::kOpenReadWrite | runtime::kOpenCreate | runtime::kOpenTruncate, kCreating, handle, word);
}

bool CheckedSeek(runtime::Platform& platform, int handle, int64_t offset, SeekOrigin origin,
                 EngineStatus& word) {
  if (BadHandle(handle, kReading, word)) return false;
  // Any value other than Start and Current counts as End.
  runtime::SeekFrom from = origin == SeekOrigin::Start     ? runtime::SeekFrom::Start
                           : origin == SeekOrigin::Current ? runtime::SeekFrom::Current
                                                           : runtime::SeekFrom::End;
  if (platform.Seek(handle, offset, from) < 0) return Fail(kReading, word);
  return true;
}

bool CheckedRead(runtime::Platform& platform, int handle, void* buffer, size_t count, EngineStatus& word) {
  if (BadHandle(handle, kReading, word)) return false;
  int64_t got = platform.Read(handle, buffer, count);
  // Must come before the cast: -1 as size_t is a huge number, which would pass for a short read
  // and lose the error number.
  if (got < 0) return Fail(kReading, word);
  // With 10 bytes left and a count of 16, got is 10: no error, yet a failure here. The 10 bytes
  // are already in the buffer.
  if (static_cast<size_t>(got) != count) {
    // A short read at the end of the file sets no error number of its own.
    RecordFailure(kReading, word, 0);
    return false;
  }
  return true;
}

bool CheckedWrite(runtime::Platform& platform, int handle, const void* buffer, size_t count,
                  EngineStatus& word) {
  if (BadHandle(handle, kWriting, word)) return false;
  // Placed after the handle check, so a bad handle fails even when there is nothing to write.
  if (count == 0) return true;
  if (platform.Write(handle, buffer, count) != static_cast<int64_t>(count)) return Fail(kWriting, word);
  return true;
}

bool CheckedAtEnd(runtime::Platform& platform, int handle, EngineStatus& word) {
  if (BadHandle(handle, kReading, word)) return false;
  // Moving by 0 from the current position reports it without changing it.
  int64_t position = platform.Seek(handle, 0, runtime::SeekFrom::Current);
  if (position < 0) return Fail(kReading, word);
  runtime::FileInfo info;
  if (platform.FileStat(handle, info) != 0) return Fail(kReading, word);
  // After the last byte of a 100-byte file is read, position and size are both 100 and this is
  // true; no further read is needed to notice the end.
  return position == info.size;
}

bool CheckedSetSize(runtime::Platform& platform, int handle, int64_t length, EngineStatus& word) {
  if (BadHandle(handle, kWriting, word)) return false;
  if (platform.Truncate(handle, length) != 0) return Fail(kWriting, word);
  return true;
}

bool CheckedLength(runtime::Platform& platform, int handle, int64_t& length, EngineStatus& word) {
  if (BadHandle(handle, kReading, word)) return false;
  runtime::FileInfo info;
  if (platform.FileStat(handle, info) != 0) return Fail(kReading, word);
  length = info.size;
  return true;
}

bool CheckedTell(runtime::Platform& platform, int handle, int64_t& position, EngineStatus& word) {
  // Set ahead of the handle check, so a bad handle gives -1 too.
  position = -1;
  if (BadHandle(handle, kReading, word)) return false;
  int64_t at = platform.Seek(handle, 0, runtime::SeekFrom::Current);
  if (at < 0) return Fail(kReading, word);
  position = at;
  return true;
}

bool CheckedClose(runtime::Platform& platform, int handle, EngineStatus& word) {
  // BadHandle is not used because it records unconditionally and could replace an earlier failure;
  // this path shares the guarded record below.
  if (handle <= 0) {
    errno = EBADF;
  } else if (platform.Close(handle) == 0) {
    return true;
  }
  if (!HasFailure(word)) RecordFailure(kClosing, word, errno);
  return false;
}

bool CheckedExists(runtime::Platform& platform, const char* path, EngineStatus& word) {
  runtime::FileInfo info;
  // A missing file is recorded as a failure too, so a caller for whom absence is normal should
  // pass a separate word, as MeasureSpace does with its probe.
  if (!StatRegular(platform, path, info)) return Fail(kReading, word);
  return true;
}

bool CheckedFileSize(runtime::Platform& platform, const char* path, int64_t& size, EngineStatus& word) {
  runtime::FileInfo info;
  if (!StatRegular(platform, path, info)) return Fail(kReading, word);
  size = info.size;
  return true;
}

bool CheckedDiskFree(runtime::Platform& platform, const char* path, uint64_t& freeBytes,
                     EngineStatus& word) {
  // A local result keeps the caller's value intact whatever a failed query leaves in it.
  uint64_t bytes = 0;
  if (path == nullptr) {
    errno = EFAULT;
    return Fail(kAccessingDisk, word);
  }
  if (!runtime::FreeBytes(platform, path, bytes)) return Fail(kAccessingDisk, word);
  freeBytes = bytes;
  return true;
}

bool CheckedRename(runtime::Platform& platform, const char* from, const char* to, EngineStatus& word) {
  if (from == nullptr || to == nullptr) {
    errno = EFAULT;
    return Fail(kRenaming, word);
  }
  // rename(2) would replace an existing file; this primitive must not.
  runtime::FileInfo info;
  // Plain Stat rather than StatRegular, so a folder of that name blocks the rename as well. Code
  // that means to replace a file calls platform.Rename directly.
  if (platform.Stat(to, info) == 0) {
    errno = EEXIST;
    return Fail(kRenaming, word);
  }
  if (platform.Rename(from, to) != 0) return Fail(kRenaming, word);
  return true;
}

bool CheckedDelete(runtime::Platform& platform, const char* path, EngineStatus& word) {
  if (path == nullptr) {
    errno = EFAULT;
    return Fail(kDeleting, word);
  }
  // Removes this one name; contents that have another hard link live on under it, which is how a
  // commit drops the old catalog's second name.
  if (platform.Unlink(path) != 0) return Fail(kDeleting, word);
  return true;
}

}  // namespace daruze::library
