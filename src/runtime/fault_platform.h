// Platforms for tests, benchmarks and fuzz targets that watch the calls passing to another platform.
//
// HookedPlatform calls Before(site) ahead of every call that can fail (each is counted; Release and
// ShowFault are not), and fails the call with the error number Before returns, or passes it on when
// that is 0. FaultPlatform makes chosen calls fail: the Nth call of one kind, every call
// of one kind, or the Nth call of any kind (for sweeps that fail each call of a scenario in turn).
#pragma once

#include <array>
#include <cstdint>

#include "runtime/platform.h"

namespace daruze::runtime {

enum class Call : uint8_t {
  Open, Read, ReadAt, Write, Seek, Close, Stat, FileStat, FileSystemStat, Rename, Link, Unlink, ReadLink,
  Truncate, Sync, MakeTemporary, OpenAnonymous, LockRange, SetFileTimes, ChangeMode, ListDirectory, Allocate,
  kCount
};

const char* CallName(Call call);

// One call as the hook sees it.
struct CallSite {
  Call call;
  const char* path = nullptr;    // the path the call names first; null for calls on a descriptor
  const char* target = nullptr;  // the second path of Rename and Link (the new name)
  int64_t fd = -1;               // the descriptor, -1 for calls on a path; for Allocate the size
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

 protected:
  // The error number the call is to fail with, or 0 to make it.
  virtual int Before(const CallSite& site) = 0;

 private:
  // True (errno set) when the call is to fail.
  bool Fails(const CallSite& site);
};

class FaultPlatform final : public HookedPlatform {
 public:
  explicit FaultPlatform(Platform& real) : HookedPlatform(real) {}

  // The `nth` call of `call` from now on (1 is the next one) fails with `error`.
  void FailNth(Call call, uint64_t nth, int error);
  // Every call of `call` fails with `error` until Clear().
  void FailAlways(Call call, int error);
  // The `nth` call of any kind from now on fails with `error` (calls to Release and ShowFault are
  // not counted: they cannot fail).
  void FailNthOfAny(uint64_t nth, int error);
  void Clear();

  uint64_t Count(Call call) const { return counts_[static_cast<size_t>(call)]; }
  uint64_t TotalCount() const { return total_; }
  // Whether an injected failure has been delivered since the last Clear().
  bool Fired() const { return fired_; }
  uint64_t FaultsShown() const { return faultsShown_; }
  // Memory obtained through Allocate and not yet released.
  int64_t OutstandingBlocks() const { return outstandingBlocks_; }

  void* Allocate(size_t size) override;
  void Release(void* block) override;
  void ShowFault(const char* text, const char* caption) override;

 private:
  int Before(const CallSite& site) override;

  struct Rule {
    uint64_t nth = 0;  // 0: no rule
    bool always = false;
    int error = 0;
  };

  std::array<Rule, static_cast<size_t>(Call::kCount)> rules_{};
  std::array<uint64_t, static_cast<size_t>(Call::kCount)> counts_{};
  Rule anyRule_{};
  uint64_t total_ = 0;
  bool fired_ = false;
  uint64_t faultsShown_ = 0;
  int64_t outstandingBlocks_ = 0;
};

}  // namespace daruze::runtime
