#include "runtime/hooked_platform.h"

namespace daruze::runtime {

const char* CallName(Call call) {
  static constexpr const char* kNames[] = {
      "Open", "Read", "ReadAt", "Write", "Seek", "Close", "Stat", "FileStat", "FileSystemStat", "Rename",
      "Link", "Unlink", "ReadLink", "Truncate", "Sync", "MakeTemporary", "OpenAnonymous", "LockRange",
      "SetFileTimes", "ChangeMode", "ListDirectory", "Allocate", "OpenDirectory", "OpenIn", "StatIn", "RenameIn",
      "UnlinkIn", "MakeDirectoryIn", "OpenAnonymousIn", "LinkIn", "FileChangeMode"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(Call::kCount));
  return kNames[static_cast<size_t>(call)];
}

bool HookedPlatform::Fails(const CallSite& site) {
  int error = Before(site);
  if (error == 0) return false;
  AfterFailure(site.call, error);
  errno = error;
  return true;
}

int HookedPlatform::Open(const char* path, int flags, mode_t mode) {
  return Fails({Call::Open, path}) ? -1
             : Made(Call::Open, PlatformWrapper::Open(path, flags, mode));
}
ssize_t HookedPlatform::Read(int fd, void* buffer, size_t count) {
  return Fails({Call::Read, nullptr, nullptr, fd}) ? -1
             : Made(Call::Read, PlatformWrapper::Read(fd, buffer, count));
}
ssize_t HookedPlatform::ReadAt(int fd, void* buffer, size_t count, off_t offset) {
  return Fails({Call::ReadAt, nullptr, nullptr, fd}) ? -1
             : Made(Call::ReadAt, PlatformWrapper::ReadAt(fd, buffer, count, offset));
}
ssize_t HookedPlatform::Write(int fd, const void* buffer, size_t count) {
  return Fails({Call::Write, nullptr, nullptr, fd}) ? -1
             : Made(Call::Write, PlatformWrapper::Write(fd, buffer, count));
}
off_t HookedPlatform::Seek(int fd, off_t offset, int whence) {
  return Fails({Call::Seek, nullptr, nullptr, fd}) ? -1
             : Made(Call::Seek, PlatformWrapper::Seek(fd, offset, whence));
}
int HookedPlatform::Close(int fd) {
  // A failed close still releases the descriptor, as close(2) does on Linux.
  if (Fails({Call::Close, nullptr, nullptr, fd})) {
    int error = errno;
    PlatformWrapper::Close(fd);
    errno = error;
    return -1;
  }
  return PlatformWrapper::Close(fd);
}
int HookedPlatform::Stat(const char* path, struct stat* info) {
  return Fails({Call::Stat, path}) ? -1 : Made(Call::Stat, PlatformWrapper::Stat(path, info));
}
int HookedPlatform::FileStat(int fd, struct stat* info) {
  return Fails({Call::FileStat, nullptr, nullptr, fd}) ? -1
             : Made(Call::FileStat, PlatformWrapper::FileStat(fd, info));
}
int HookedPlatform::FileSystemStat(const char* path, struct statvfs* info) {
  return Fails({Call::FileSystemStat, path}) ? -1
             : Made(Call::FileSystemStat, PlatformWrapper::FileSystemStat(path, info));
}
int HookedPlatform::Rename(const char* from, const char* to) {
  return Fails({Call::Rename, from, to}) ? -1 : Made(Call::Rename, PlatformWrapper::Rename(from, to));
}
int HookedPlatform::Link(const char* from, const char* to) {
  return Fails({Call::Link, from, to}) ? -1 : Made(Call::Link, PlatformWrapper::Link(from, to));
}
int HookedPlatform::Unlink(const char* path) {
  return Fails({Call::Unlink, path}) ? -1 : Made(Call::Unlink, PlatformWrapper::Unlink(path));
}
int HookedPlatform::ReadLink(const char* path, std::string& target) {
  return Fails({Call::ReadLink, path}) ? -1 : Made(Call::ReadLink, PlatformWrapper::ReadLink(path, target));
}
int HookedPlatform::Truncate(int fd, off_t length) {
  return Fails({Call::Truncate, nullptr, nullptr, fd}) ? -1
             : Made(Call::Truncate, PlatformWrapper::Truncate(fd, length));
}
int HookedPlatform::Sync(int fd) {
  return Fails({Call::Sync, nullptr, nullptr, fd}) ? -1 : Made(Call::Sync, PlatformWrapper::Sync(fd));
}
int HookedPlatform::MakeTemporary(char* pattern) {
  return Fails({Call::MakeTemporary, pattern}) ? -1
             : Made(Call::MakeTemporary, PlatformWrapper::MakeTemporary(pattern));
}
int HookedPlatform::OpenAnonymous(const char* directory, mode_t mode, std::string& path) {
  return Fails({Call::OpenAnonymous, directory}) ? -1
             : Made(Call::OpenAnonymous, PlatformWrapper::OpenAnonymous(directory, mode, path));
}
int HookedPlatform::LockRange(int fd, short type, off_t start, off_t length, bool wait) {
  return Fails({Call::LockRange, nullptr, nullptr, fd}) ? -1
             : Made(Call::LockRange, PlatformWrapper::LockRange(fd, type, start, length, wait));
}
int HookedPlatform::SetFileTimes(int fd, time_t modified) {
  return Fails({Call::SetFileTimes, nullptr, nullptr, fd}) ? -1
             : Made(Call::SetFileTimes, PlatformWrapper::SetFileTimes(fd, modified));
}
int HookedPlatform::ChangeMode(const char* path, mode_t mode) {
  return Fails({Call::ChangeMode, path}) ? -1
             : Made(Call::ChangeMode, PlatformWrapper::ChangeMode(path, mode));
}
int HookedPlatform::ListDirectory(const char* path, std::vector<std::string>& names) {
  return Fails({Call::ListDirectory, path}) ? -1
             : Made(Call::ListDirectory, PlatformWrapper::ListDirectory(path, names));
}
int HookedPlatform::OpenDirectory(const char* path) {
  return Fails({Call::OpenDirectory, path}) ? -1 : Made(Call::OpenDirectory, PlatformWrapper::OpenDirectory(path));
}
int HookedPlatform::OpenIn(int directory, const char* name, int flags, mode_t mode) {
  return Fails({Call::OpenIn, name, nullptr, directory}) ? -1
             : Made(Call::OpenIn, PlatformWrapper::OpenIn(directory, name, flags, mode));
}
int HookedPlatform::StatIn(int directory, const char* name, struct stat* info) {
  return Fails({Call::StatIn, name, nullptr, directory}) ? -1
             : Made(Call::StatIn, PlatformWrapper::StatIn(directory, name, info));
}
int HookedPlatform::RenameIn(int directory, const char* from, const char* to) {
  return Fails({Call::RenameIn, from, to, directory}) ? -1
             : Made(Call::RenameIn, PlatformWrapper::RenameIn(directory, from, to));
}
int HookedPlatform::UnlinkIn(int directory, const char* name) {
  return Fails({Call::UnlinkIn, name, nullptr, directory}) ? -1
             : Made(Call::UnlinkIn, PlatformWrapper::UnlinkIn(directory, name));
}
int HookedPlatform::MakeDirectoryIn(int directory, const char* name, mode_t mode) {
  return Fails({Call::MakeDirectoryIn, name, nullptr, directory}) ? -1
             : Made(Call::MakeDirectoryIn, PlatformWrapper::MakeDirectoryIn(directory, name, mode));
}
int HookedPlatform::OpenAnonymousIn(int directory, mode_t mode) {
  return Fails({Call::OpenAnonymousIn, nullptr, nullptr, directory}) ? -1
             : Made(Call::OpenAnonymousIn, PlatformWrapper::OpenAnonymousIn(directory, mode));
}
int HookedPlatform::LinkIn(int fd, int directory, const char* name) {
  return Fails({Call::LinkIn, name, nullptr, directory}) ? -1
             : Made(Call::LinkIn, PlatformWrapper::LinkIn(fd, directory, name));
}
int HookedPlatform::FileChangeMode(int fd, mode_t mode) {
  return Fails({Call::FileChangeMode, nullptr, nullptr, fd}) ? -1
             : Made(Call::FileChangeMode, PlatformWrapper::FileChangeMode(fd, mode));
}
void* HookedPlatform::Allocate(size_t size) {
  if (Fails({Call::Allocate, nullptr, nullptr, static_cast<int64_t>(size)})) return nullptr;
  void* block = PlatformWrapper::Allocate(size);
  if (block == nullptr) AfterFailure(Call::Allocate, ENOMEM);
  return block;
}

}  // namespace daruze::runtime
