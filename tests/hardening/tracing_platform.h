// A Platform that passes every call to another one and writes down each call it passes (its kind
// and the path or descriptor it names), counted the way FaultPlatform counts them (Release and
// ShowFault left out), so a sweep can say which call its Nth fault fell on. It can also end the
// process with SIGKILL just before a chosen call, to stand for a crash at that point.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/fault_platform.h"
#include "runtime/platform.h"

namespace daruze::hardening {

class TracingPlatform final : public runtime::Platform {
 public:
  struct Entry {
    runtime::Call call;
    std::string subject;  // the path, or "fd N"
  };

  explicit TracingPlatform(runtime::Platform& real) : real_(real) {}

  // The process is killed with SIGKILL when call number `nth` (counted from 1) is about to be made.
  void KillAt(uint64_t nth) { killAt_ = nth; }
  const std::vector<Entry>& Trace() const { return trace_; }
  // "Kind(subject)" of call number `nth`, or "none" past the end of the trace.
  std::string Describe(uint64_t nth) const;

  int Open(const char* path, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* buffer, size_t count) override;
  ssize_t Write(int fd, const void* buffer, size_t count) override;
  off_t Seek(int fd, off_t offset, int whence) override;
  int Close(int fd) override;
  int Stat(const char* path, struct stat* info) override;
  int FileStat(int fd, struct stat* info) override;
  int FileSystemStat(const char* path, struct statvfs* info) override;
  int Rename(const char* from, const char* to) override;
  int Unlink(const char* path) override;
  int Truncate(int fd, off_t length) override;
  int Sync(int fd) override;
  int MakeTemporary(char* pattern) override;
  int SetFileTimes(int fd, time_t modified) override;
  int ChangeMode(const char* path, mode_t mode) override;
  int ListDirectory(const char* path, std::vector<std::string>& names) override;
  void* Allocate(size_t size) override;
  void Release(void* block) override;
  void ShowFault(const char* text, const char* caption) override;

 private:
  void Note(runtime::Call call, std::string subject);
  void Note(runtime::Call call, int fd) { Note(call, "fd " + std::to_string(fd)); }

  runtime::Platform& real_;
  uint64_t killAt_ = 0;
  std::vector<Entry> trace_;
};

}  // namespace daruze::hardening
