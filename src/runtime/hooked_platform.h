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

  int Open(const char* path, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* buffer, size_t count) override;
  ssize_t ReadAt(int fd, void* buffer, size_t count, off_t offset) override;
  ssize_t Write(int fd, const void* buffer, size_t count) override;
  off_t Seek(int fd, off_t offset, int whence) override;
  int Close(int fd) override;
  int Stat(const char* path, struct stat* info) override;
  int FileStat(int fd, struct stat* info) override;
  int FileSystemStat(const char* path, struct statvfs* info) override;
  int Rename(const char* from, const char* to) override;
  int Link(const char* from, const char* to) override;
  int Unlink(const char* path) override;
  int ReadLink(const char* path, std::string& target) override;
  int Truncate(int fd, off_t length) override;
  int Sync(int fd) override;
  int MakeTemporary(char* pattern) override;
  int OpenAnonymous(const char* directory, mode_t mode, std::string& path) override;
  int LockRange(int fd, short type, off_t start, off_t length, bool wait) override;
  int SetFileTimes(int fd, time_t modified) override;
  int ChangeMode(const char* path, mode_t mode) override;
  int ListDirectory(const char* path, std::vector<std::string>& names) override;
  void* Allocate(size_t size) override;
  int OpenDirectory(const char* path) override;
  int OpenIn(int directory, const char* name, int flags, mode_t mode) override;
  int StatIn(int directory, const char* name, struct stat* info) override;
  int RenameIn(int directory, const char* from, const char* to) override;
  int UnlinkIn(int directory, const char* name) override;
  int MakeDirectoryIn(int directory, const char* name, mode_t mode) override;
  int OpenAnonymousIn(int directory, mode_t mode) override;
  int LinkIn(int fd, int directory, const char* name) override;
  int FileChangeMode(int fd, mode_t mode) override;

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
