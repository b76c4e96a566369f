/*
 * Forwards platform calls to the wrapped platform, with a hook that may make a call fail
 * beforehand and one that hears of failures. An override describes its call in a CallSite and
 * hands it to Fails; a nonzero answer from Before ends the call there, with errno set. Otherwise
 * the PlatformWrapper method runs, and Made passes its result on, reporting a negative one with
 * the errno it left. Close and Allocate depart from this pattern, the one because a descriptor
 * must still be released, the other because its failure is a null pointer.
 */
#include "runtime/hooked_platform.h"

namespace daruze::runtime {

// The enumerator's value is the index, so the names must stand in exactly the order of Call.
// Passing kCount itself would read past the table.
const char* CallName(Call call) {
  static constexpr const char* kNames[] = {
      "Open", "Read", "ReadAt", "Write", "Seek", "Close", "Stat", "FileStat", "FileSystemStat", "Rename",
      "Link", "Unlink", "ReadLink", "Truncate", "Sync", "MakeTemporary", "OpenAnonymous", "LockRange",
      "SetFileTimes", "ChangeMode", "ListDirectory", "Allocate", "OpenDirectory", "OpenIn", "StatIn", "RenameIn",
      "UnlinkIn", "MakeDirectoryIn", "OpenAnonymousIn", "LinkIn", "FileChangeMode",
      "PathInFolder", "CopyRange"};
  // Stops the build when a call is added to the enum without a name here. Only the counts are
  // compared, not the order.
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(Call::kCount));
  return kNames[static_cast<size_t>(call)];
}

bool HookedPlatform::Fails(const CallSite& site) {
  int error = Before(site);
  if (error == 0) return false;
  // The hook runs before errno is set, so nothing it does itself can change the error number the
  // caller reads.
  AfterFailure(site.call, error);
  errno = error;
  return true;
}

// The conditional evaluates only the chosen side, so a call that is to fail opens and creates
// nothing. The PlatformWrapper:: qualifier matters here and below: without it the override would
// call itself.
FileHandle HookedPlatform::Open(const char* path, OpenFlags flags, Permissions permissions) {
  return Fails({Call::Open, path}) ? -1
             : Made(Call::Open, PlatformWrapper::Open(path, flags, permissions));
}
// The two nulls stand for path and target, so that fd lands in the fourth member of CallSite. Only
// a negative count is a failure: 0 at the end of the file passes without AfterFailure.
int64_t HookedPlatform::Read(FileHandle fd, void* buffer, size_t count) {
  return Fails({Call::Read, nullptr, nullptr, fd}) ? -1
             : Made(Call::Read, PlatformWrapper::Read(fd, buffer, count));
}
int64_t HookedPlatform::ReadAt(FileHandle fd, void* buffer, size_t count, int64_t offset) {
  return Fails({Call::ReadAt, nullptr, nullptr, fd}) ? -1
             : Made(Call::ReadAt, PlatformWrapper::ReadAt(fd, buffer, count, offset));
}
int64_t HookedPlatform::Write(FileHandle fd, const void* buffer, size_t count) {
  return Fails({Call::Write, nullptr, nullptr, fd}) ? -1
             : Made(Call::Write, PlatformWrapper::Write(fd, buffer, count));
}
// Only the destination is shown to the hook: a copy from descriptor 5 to 7 arrives as fd 7.
int64_t HookedPlatform::CopyRange(FileHandle destination, FileHandle source, int64_t count) {
  return Fails({Call::CopyRange, nullptr, nullptr, destination}) ? -1
             : Made(Call::CopyRange, PlatformWrapper::CopyRange(destination, source, count));
}
int64_t HookedPlatform::Seek(FileHandle fd, int64_t offset, SeekFrom from) {
  return Fails({Call::Seek, nullptr, nullptr, fd}) ? -1
             : Made(Call::Seek, PlatformWrapper::Seek(fd, offset, from));
}
int HookedPlatform::Close(FileHandle fd) {
  // A failed close still releases the descriptor, as close(2) does on Linux.
  if (Fails({Call::Close, nullptr, nullptr, fd})) {
    // The wrapped close may set errno itself, so the error that Fails chose is kept across it; the
    // result of that close is dropped.
    int error = errno;
    PlatformWrapper::Close(fd);
    errno = error;
    return -1;
  }
  return PlatformWrapper::Close(fd);
}
int HookedPlatform::Stat(const char* path, FileInfo& info) {
  return Fails({Call::Stat, path}) ? -1 : Made(Call::Stat, PlatformWrapper::Stat(path, info));
}
int HookedPlatform::FileStat(FileHandle fd, FileInfo& info) {
  return Fails({Call::FileStat, nullptr, nullptr, fd}) ? -1
             : Made(Call::FileStat, PlatformWrapper::FileStat(fd, info));
}
int HookedPlatform::FileSystemStat(const char* path, SpaceInfo& info) {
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
int HookedPlatform::Truncate(FileHandle fd, int64_t length) {
  return Fails({Call::Truncate, nullptr, nullptr, fd}) ? -1
             : Made(Call::Truncate, PlatformWrapper::Truncate(fd, length));
}
int HookedPlatform::Sync(FileHandle fd) {
  return Fails({Call::Sync, nullptr, nullptr, fd}) ? -1 : Made(Call::Sync, PlatformWrapper::Sync(fd));
}
// The site is built before the wrapped call fills the pattern in, so Before sees the unfilled
// template.
FileHandle HookedPlatform::MakeTemporary(char* pattern) {
  return Fails({Call::MakeTemporary, pattern}) ? -1
             : Made(Call::MakeTemporary, PlatformWrapper::MakeTemporary(pattern));
}
// The site's path is the directory; `path` is only an output and stays untouched when the hook
// makes the call fail.
FileHandle HookedPlatform::OpenAnonymous(const char* directory, Permissions permissions, std::string& path) {
  return Fails({Call::OpenAnonymous, directory}) ? -1
             : Made(Call::OpenAnonymous, PlatformWrapper::OpenAnonymous(directory, permissions, path));
}
int HookedPlatform::LockRange(FileHandle fd, LockKind kind, int64_t start, int64_t length, bool wait) {
  return Fails({Call::LockRange, nullptr, nullptr, fd}) ? -1
             : Made(Call::LockRange, PlatformWrapper::LockRange(fd, kind, start, length, wait));
}
int HookedPlatform::SetFileTimes(FileHandle fd, int64_t modified) {
  return Fails({Call::SetFileTimes, nullptr, nullptr, fd}) ? -1
             : Made(Call::SetFileTimes, PlatformWrapper::SetFileTimes(fd, modified));
}
int HookedPlatform::ChangeMode(const char* path, Permissions permissions) {
  return Fails({Call::ChangeMode, path}) ? -1
             : Made(Call::ChangeMode, PlatformWrapper::ChangeMode(path, permissions));
}
int HookedPlatform::ListDirectory(const char* path, std::vector<std::string>& names) {
  return Fails({Call::ListDirectory, path}) ? -1
             : Made(Call::ListDirectory, PlatformWrapper::ListDirectory(path, names));
}
FileHandle HookedPlatform::OpenDirectory(const char* path) {
  return Fails({Call::OpenDirectory, path}) ? -1 : Made(Call::OpenDirectory, PlatformWrapper::OpenDirectory(path));
}
// Calls inside an open folder put the name in the site's path and the folder's descriptor in fd.
FileHandle HookedPlatform::OpenIn(FileHandle directory, const char* name, OpenFlags flags, Permissions permissions) {
  return Fails({Call::OpenIn, name, nullptr, directory}) ? -1
             : Made(Call::OpenIn, PlatformWrapper::OpenIn(directory, name, flags, permissions));
}
int HookedPlatform::StatIn(FileHandle directory, const char* name, FileInfo& info) {
  return Fails({Call::StatIn, name, nullptr, directory}) ? -1
             : Made(Call::StatIn, PlatformWrapper::StatIn(directory, name, info));
}
int HookedPlatform::RenameIn(FileHandle directory, const char* from, const char* to) {
  return Fails({Call::RenameIn, from, to, directory}) ? -1
             : Made(Call::RenameIn, PlatformWrapper::RenameIn(directory, from, to));
}
int HookedPlatform::UnlinkIn(FileHandle directory, const char* name) {
  return Fails({Call::UnlinkIn, name, nullptr, directory}) ? -1
             : Made(Call::UnlinkIn, PlatformWrapper::UnlinkIn(directory, name));
}
int HookedPlatform::MakeDirectoryIn(FileHandle directory, const char* name, Permissions permissions) {
  return Fails({Call::MakeDirectoryIn, name, nullptr, directory}) ? -1
             : Made(Call::MakeDirectoryIn, PlatformWrapper::MakeDirectoryIn(directory, name, permissions));
}
FileHandle HookedPlatform::OpenAnonymousIn(FileHandle directory, Permissions permissions) {
  return Fails({Call::OpenAnonymousIn, nullptr, nullptr, directory}) ? -1
             : Made(Call::OpenAnonymousIn, PlatformWrapper::OpenAnonymousIn(directory, permissions));
}
// The site's fd is the folder's, not that of the file being linked: LinkIn(9, 4, name) shows the
// hook 4.
int HookedPlatform::LinkIn(FileHandle fd, FileHandle directory, const char* name) {
  return Fails({Call::LinkIn, name, nullptr, directory}) ? -1
             : Made(Call::LinkIn, PlatformWrapper::LinkIn(fd, directory, name));
}
int HookedPlatform::PathInFolder(FileHandle directory, const char* name, std::string& path) {
  return Fails({Call::PathInFolder, name, nullptr, directory}) ? -1
             : Made(Call::PathInFolder, PlatformWrapper::PathInFolder(directory, name, path));
}
int HookedPlatform::FileChangeMode(FileHandle fd, Permissions permissions) {
  return Fails({Call::FileChangeMode, nullptr, nullptr, fd}) ? -1
             : Made(Call::FileChangeMode, PlatformWrapper::FileChangeMode(fd, permissions));
}
// Made cannot serve here, as it tests for negative results. The size travels in the site's fd, so
// a hook can refuse by size: a request for 4096 bytes arrives as fd 4096.
void* HookedPlatform::Allocate(size_t size) {
  if (Fails({Call::Allocate, nullptr, nullptr, static_cast<int64_t>(size)})) return nullptr;
  void* block = PlatformWrapper::Allocate(size);
  // AfterFailure gets ENOMEM whatever errno holds at this point.
  if (block == nullptr) AfterFailure(Call::Allocate, ENOMEM);
  return block;
}

}  // namespace daruze::runtime
