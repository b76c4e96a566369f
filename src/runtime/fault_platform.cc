#include "runtime/fault_platform.h"

#include <cerrno>

namespace daruze::runtime {

const char* CallName(Call call) {
  static constexpr const char* kNames[] = {
      "Open", "Read", "Write", "Seek", "Close", "Stat", "FileStat", "FileSystemStat", "Rename",
      "Unlink", "Truncate", "Sync", "MakeTemporary", "SetFileTimes", "ChangeMode", "ListDirectory",
      "Allocate"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(Call::kCount));
  return kNames[static_cast<size_t>(call)];
}

void FaultPlatform::FailNth(Call call, uint64_t nth, int error) {
  rules_[static_cast<size_t>(call)] = Rule{nth, false, error};
}

void FaultPlatform::FailAlways(Call call, int error) {
  rules_[static_cast<size_t>(call)] = Rule{0, true, error};
}

void FaultPlatform::FailNthOfAny(uint64_t nth, int error) { anyRule_ = Rule{nth, false, error}; }

void FaultPlatform::Clear() {
  rules_ = {};
  anyRule_ = {};
  fired_ = false;
}

bool FaultPlatform::Fails(Call call) {
  ++counts_[static_cast<size_t>(call)];
  ++total_;
  int error = 0;
  Rule& rule = rules_[static_cast<size_t>(call)];
  if (rule.always) {
    error = rule.error;
  } else if (rule.nth != 0 && --rule.nth == 0) {
    error = rule.error;
  }
  if (anyRule_.nth != 0 && --anyRule_.nth == 0) error = anyRule_.error;
  if (error == 0) return false;
  fired_ = true;
  errno = error;
  return true;
}

int FaultPlatform::Open(const char* path, int flags, mode_t mode) {
  return Fails(Call::Open) ? -1 : real_.Open(path, flags, mode);
}
ssize_t FaultPlatform::Read(int fd, void* buffer, size_t count) {
  return Fails(Call::Read) ? -1 : real_.Read(fd, buffer, count);
}
ssize_t FaultPlatform::Write(int fd, const void* buffer, size_t count) {
  return Fails(Call::Write) ? -1 : real_.Write(fd, buffer, count);
}
off_t FaultPlatform::Seek(int fd, off_t offset, int whence) {
  return Fails(Call::Seek) ? -1 : real_.Seek(fd, offset, whence);
}
int FaultPlatform::Close(int fd) {
  // A failed close still releases the descriptor, as close(2) does on Linux.
  if (Fails(Call::Close)) {
    int error = errno;
    real_.Close(fd);
    errno = error;
    return -1;
  }
  return real_.Close(fd);
}
int FaultPlatform::Stat(const char* path, struct stat* info) {
  return Fails(Call::Stat) ? -1 : real_.Stat(path, info);
}
int FaultPlatform::FileStat(int fd, struct stat* info) {
  return Fails(Call::FileStat) ? -1 : real_.FileStat(fd, info);
}
int FaultPlatform::FileSystemStat(const char* path, struct statvfs* info) {
  return Fails(Call::FileSystemStat) ? -1 : real_.FileSystemStat(path, info);
}
int FaultPlatform::Rename(const char* from, const char* to) {
  return Fails(Call::Rename) ? -1 : real_.Rename(from, to);
}
int FaultPlatform::Unlink(const char* path) {
  return Fails(Call::Unlink) ? -1 : real_.Unlink(path);
}
int FaultPlatform::Truncate(int fd, off_t length) {
  return Fails(Call::Truncate) ? -1 : real_.Truncate(fd, length);
}
int FaultPlatform::Sync(int fd) { return Fails(Call::Sync) ? -1 : real_.Sync(fd); }
int FaultPlatform::MakeTemporary(char* pattern) {
  return Fails(Call::MakeTemporary) ? -1 : real_.MakeTemporary(pattern);
}
int FaultPlatform::SetFileTimes(int fd, time_t modified) {
  return Fails(Call::SetFileTimes) ? -1 : real_.SetFileTimes(fd, modified);
}
int FaultPlatform::ChangeMode(const char* path, mode_t mode) {
  return Fails(Call::ChangeMode) ? -1 : real_.ChangeMode(path, mode);
}
int FaultPlatform::ListDirectory(const char* path, std::vector<std::string>& names) {
  return Fails(Call::ListDirectory) ? -1 : real_.ListDirectory(path, names);
}
void* FaultPlatform::Allocate(size_t size) {
  if (Fails(Call::Allocate)) return nullptr;
  void* block = real_.Allocate(size);
  if (block != nullptr) ++outstandingBlocks_;
  return block;
}
void FaultPlatform::Release(void* block) {
  if (block != nullptr) --outstandingBlocks_;
  real_.Release(block);
}
void FaultPlatform::ShowFault(const char* text, const char* caption) {
  ++faultsShown_;
  (void)text;
  (void)caption;
}

}  // namespace daruze::runtime
