/*
 * Puts a hook in front of another platform's calls so that tests can make them fail. The
 * HookedPlatform methods ask Fails, which asks the virtual Before for an error number: a number
 * other than 0 becomes errno and the method's failure value, and 0 sends the call on to
 * PlatformWrapper. FaultPlatform answers Before from its rules and counts the calls as they pass.
 * Its rules and counters are plain members, so calls from several threads need a lock outside.
 */
#include "runtime/fault_platform.h"

#include <cerrno>

namespace daruze::runtime {

const char* CallName(Call call) {
  static constexpr const char* kNames[] = {
      "Open", "Read", "ReadAt", "Write", "Seek", "Close", "Stat", "FileStat", "FileSystemStat", "Rename",
      "Unlink", "Truncate", "Sync", "MakeTemporary", "SetFileTimes", "ChangeMode", "ListDirectory",
      "Allocate"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(Call::kCount));
  return kNames[static_cast<size_t>(call)];
}

// Sets errno last, so that nothing Before does can overwrite it.
bool HookedPlatform::Fails(Call call, const char* path, int64_t fd) {
  int error = Before(call, path, fd);
  if (error == 0) return false;
  errno = error;
  return true;
}

int HookedPlatform::Open(const char* path, int flags, mode_t mode) {
  return Fails(Call::Open, path, -1) ? -1 : PlatformWrapper::Open(path, flags, mode);
}
ssize_t HookedPlatform::Read(int fd, void* buffer, size_t count) {
  return Fails(Call::Read, nullptr, fd) ? -1 : PlatformWrapper::Read(fd, buffer, count);
}
ssize_t HookedPlatform::ReadAt(int fd, void* buffer, size_t count, off_t offset) {
  return Fails(Call::ReadAt, nullptr, fd) ? -1 : PlatformWrapper::ReadAt(fd, buffer, count, offset);
}
ssize_t HookedPlatform::Write(int fd, const void* buffer, size_t count) {
  return Fails(Call::Write, nullptr, fd) ? -1 : PlatformWrapper::Write(fd, buffer, count);
}
off_t HookedPlatform::Seek(int fd, off_t offset, int whence) {
  return Fails(Call::Seek, nullptr, fd) ? -1 : PlatformWrapper::Seek(fd, offset, whence);
}
int HookedPlatform::Close(int fd) {
  // A failed close still releases the descriptor, as close(2) does on Linux.
  if (Fails(Call::Close, nullptr, fd)) {
    // The real close may change errno, so the injected error is kept across it. The real result is
    // dropped, as the call has failed already.
    int error = errno;
    PlatformWrapper::Close(fd);
    errno = error;
    return -1;
  }
  return PlatformWrapper::Close(fd);
}
int HookedPlatform::Stat(const char* path, struct stat* info) {
  return Fails(Call::Stat, path, -1) ? -1 : PlatformWrapper::Stat(path, info);
}
int HookedPlatform::FileStat(int fd, struct stat* info) {
  return Fails(Call::FileStat, nullptr, fd) ? -1 : PlatformWrapper::FileStat(fd, info);
}
int HookedPlatform::FileSystemStat(const char* path, struct statvfs* info) {
  return Fails(Call::FileSystemStat, path, -1) ? -1 : PlatformWrapper::FileSystemStat(path, info);
}
int HookedPlatform::Rename(const char* from, const char* to) {
  return Fails(Call::Rename, from, -1) ? -1 : PlatformWrapper::Rename(from, to);
}
int HookedPlatform::Unlink(const char* path) {
  return Fails(Call::Unlink, path, -1) ? -1 : PlatformWrapper::Unlink(path);
}
int HookedPlatform::Truncate(int fd, off_t length) {
  return Fails(Call::Truncate, nullptr, fd) ? -1 : PlatformWrapper::Truncate(fd, length);
}
int HookedPlatform::Sync(int fd) {
  return Fails(Call::Sync, nullptr, fd) ? -1 : PlatformWrapper::Sync(fd);
}
int HookedPlatform::MakeTemporary(char* pattern) {
  // The hook sees the pattern with its placeholders, since the name is not chosen until the call
  // is made.
  return Fails(Call::MakeTemporary, pattern, -1) ? -1 : PlatformWrapper::MakeTemporary(pattern);
}
int HookedPlatform::SetFileTimes(int fd, time_t modified) {
  return Fails(Call::SetFileTimes, nullptr, fd) ? -1 : PlatformWrapper::SetFileTimes(fd, modified);
}
int HookedPlatform::ChangeMode(const char* path, mode_t mode) {
  return Fails(Call::ChangeMode, path, -1) ? -1 : PlatformWrapper::ChangeMode(path, mode);
}
int HookedPlatform::ListDirectory(const char* path, std::vector<std::string>& names) {
  return Fails(Call::ListDirectory, path, -1) ? -1 : PlatformWrapper::ListDirectory(path, names);
}
void* HookedPlatform::Allocate(size_t size) {
  return Fails(Call::Allocate, nullptr, static_cast<int64_t>(size)) ? nullptr : PlatformWrapper::Allocate(size);
}

// Replaces the earlier rule of this kind, so a kind has one rule at a time; an `nth` of 0 takes
// the rule away.
void FaultPlatform::FailNth(Call call, uint64_t nth, int error) {
  rules_[static_cast<size_t>(call)] = Rule{nth, false, error};
}

void FaultPlatform::FailAlways(Call call, int error) {
  rules_[static_cast<size_t>(call)] = Rule{0, true, error};
}

// Kept apart from the rules of the kinds, so one of each can be armed at the same time.
void FaultPlatform::FailNthOfAny(uint64_t nth, int error) { anyRule_ = Rule{nth, false, error}; }

// The counts, the faults shown and the outstanding blocks are left as they are: they run for the
// life of the object.
void FaultPlatform::Clear() {
  rules_ = {};
  anyRule_ = {};
  fired_ = false;
}

int FaultPlatform::Before(Call call, const char*, int64_t) {
  ++counts_[static_cast<size_t>(call)];
  ++total_;
  int error = 0;
  Rule& rule = rules_[static_cast<size_t>(call)];
  // A countdown that reaches 0 also reaches the value for "no rule", so it fires once. After
  // FailNth(Call::Read, 3, EIO) `nth` goes 2, 1, 0: the third read fails and the fourth goes
  // through.
  if (rule.always) {
    error = rule.error;
  } else if (rule.nth != 0 && --rule.nth == 0) {
    error = rule.error;
  }
  // Counted down even when the kind's own rule has just fired, because it counts calls of every
  // kind. If both fire on one call, this error is the one delivered.
  if (anyRule_.nth != 0 && --anyRule_.nth == 0) error = anyRule_.error;
  if (error != 0) fired_ = true;
  return error;
}

// Only blocks really handed out are counted, so a failed allocation, injected or real, leaves the
// balance alone.
void* FaultPlatform::Allocate(size_t size) {
  void* block = HookedPlatform::Allocate(size);
  if (block != nullptr) ++outstandingBlocks_;
  return block;
}

// Releasing null changes nothing. The balance is signed, so a block released without having been
// counted shows as a negative number.
void FaultPlatform::Release(void* block) {
  if (block != nullptr) --outstandingBlocks_;
  HookedPlatform::Release(block);
}

// Counts the message without passing it on, so no test waits at a dialog.
void FaultPlatform::ShowFault(const char*, const char*) { ++faultsShown_; }

}  // namespace daruze::runtime
