// A platform that passes every call to another one and lets a subclass act before each call that
// can fail (and make it fail) and after each that failed. Each call is counted the same way
// everywhere: Release and ShowFault, which cannot fail, are not hooked.
#pragma once

#include <cerrno>
#include <cstdint>

#include "runtime/platform.h"

namespace daruze::runtime {

enum class Call : uint8_t {
  Open, Read, ReadAt, Write, Seek, Close, Stat, FileStat, FileSystemStat, Rename, Link, Unlink, ReadLink,
  Truncate, Sync, MakeTemporary, OpenAnonymous, LockRange, SetFileTimes, ChangeMode, ListDirectory, Allocate,
  OpenDirectory, OpenIn, StatIn, RenameIn, UnlinkIn, MakeDirectoryIn, OpenAnonymousIn, LinkIn, FileChangeMode,
  PathInFolder, CopyRange,
  kCount
};

const char* CallName(Call call);

// One call as the hook sees it.
struct CallSite {
  Call call;
  const char* path = nullptr;    // the path the call names first (a name in a folder for the calls
                                 // on an open folder); null for calls on a descriptor
  const char* target = nullptr;  // the second path of Rename and Link, the second name of RenameIn
  int64_t fd = -1;               // the descriptor (the open folder's for the calls in one), -1 for
                                 // calls on a path; for Allocate the size
};

class HookedPlatform : public PlatformWrapper {
 public:
  explicit HookedPlatform(Platform& real) : PlatformWrapper(real) {}

  FileHandle Open(const char* path, OpenFlags flags, Permissions permissions) override;
  int64_t Read(FileHandle fd, void* buffer, size_t count) override;
  int64_t ReadAt(FileHandle fd, void* buffer, size_t count, int64_t offset) override;
  int64_t Write(FileHandle fd, const void* buffer, size_t count) override;
  int64_t CopyRange(FileHandle destination, FileHandle source, int64_t count) override;
  int64_t Seek(FileHandle fd, int64_t offset, SeekFrom from) override;
  int Close(FileHandle fd) override;
  int Stat(const char* path, FileInfo& info) override;
  int FileStat(FileHandle fd, FileInfo& info) override;
  int FileSystemStat(const char* path, SpaceInfo& info) override;
  int Rename(const char* from, const char* to) override;
  int Link(const char* from, const char* to) override;
  int Unlink(const char* path) override;
  int ReadLink(const char* path, std::string& target) override;
  int Truncate(FileHandle fd, int64_t length) override;
  int Sync(FileHandle fd) override;
  FileHandle MakeTemporary(char* pattern) override;
  FileHandle OpenAnonymous(const char* directory, Permissions permissions, std::string& path) override;
  int LockRange(FileHandle fd, LockKind kind, int64_t start, int64_t length, bool wait) override;
  int SetFileTimes(FileHandle fd, int64_t modified) override;
  int ChangeMode(const char* path, Permissions permissions) override;
  int ListDirectory(const char* path, std::vector<std::string>& names) override;
  void* Allocate(size_t size) override;
  FileHandle OpenDirectory(const char* path) override;
  FileHandle OpenIn(FileHandle directory, const char* name, OpenFlags flags, Permissions permissions) override;
  int StatIn(FileHandle directory, const char* name, FileInfo& info) override;
  int RenameIn(FileHandle directory, const char* from, const char* to) override;
  int UnlinkIn(FileHandle directory, const char* name) override;
  int MakeDirectoryIn(FileHandle directory, const char* name, Permissions permissions) override;
  FileHandle OpenAnonymousIn(FileHandle directory, Permissions permissions) override;
  int LinkIn(FileHandle fd, FileHandle directory, const char* name) override;
  int FileChangeMode(FileHandle fd, Permissions permissions) override;
  int PathInFolder(FileHandle directory, const char* name, std::string& path) override;

 protected:
  // The error number the call is to fail with, or 0 to make it.
  virtual int Before(const CallSite& site) {
    (void)site;
    return 0;
  }
  // Right after a call that failed, with its error number.
  virtual void AfterFailure(Call call, int error) { (void)call, (void)error; }

 private:
  // True (errno set) when the call is to fail.
  bool Fails(const CallSite& site);
  // Passes a call's result on, telling AfterFailure of a failure (a negative result).
  template <typename Result>
  Result Made(Call call, Result result) {
    if (result < 0) AfterFailure(call, errno);
    return result;
  }
};

}  // namespace daruze::runtime
