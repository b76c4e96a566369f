#include "tracing_platform.h"

#include <signal.h>
#include <unistd.h>

namespace daruze::hardening {

using runtime::Call;

std::string TracingPlatform::Describe(uint64_t nth) const {
  if (nth == 0 || nth > trace_.size()) return "none";
  const Entry& entry = trace_[nth - 1];
  return std::string(runtime::CallName(entry.call)) + "(" + entry.subject + ")";
}

void TracingPlatform::Note(Call call, std::string subject) {
  trace_.push_back(Entry{call, std::move(subject)});
  if (trace_.size() == killAt_) kill(getpid(), SIGKILL);
}

int TracingPlatform::Open(const char* path, int flags, mode_t mode) {
  Note(Call::Open, path);
  return real_.Open(path, flags, mode);
}
ssize_t TracingPlatform::Read(int fd, void* buffer, size_t count) {
  Note(Call::Read, fd);
  return real_.Read(fd, buffer, count);
}
ssize_t TracingPlatform::Write(int fd, const void* buffer, size_t count) {
  Note(Call::Write, fd);
  return real_.Write(fd, buffer, count);
}
off_t TracingPlatform::Seek(int fd, off_t offset, int whence) {
  Note(Call::Seek, fd);
  return real_.Seek(fd, offset, whence);
}
int TracingPlatform::Close(int fd) {
  Note(Call::Close, fd);
  return real_.Close(fd);
}
int TracingPlatform::Stat(const char* path, struct stat* info) {
  Note(Call::Stat, path);
  return real_.Stat(path, info);
}
int TracingPlatform::FileStat(int fd, struct stat* info) {
  Note(Call::FileStat, fd);
  return real_.FileStat(fd, info);
}
int TracingPlatform::FileSystemStat(const char* path, struct statvfs* info) {
  Note(Call::FileSystemStat, path);
  return real_.FileSystemStat(path, info);
}
int TracingPlatform::Rename(const char* from, const char* to) {
  Note(Call::Rename, std::string(from) + " -> " + to);
  return real_.Rename(from, to);
}
int TracingPlatform::Unlink(const char* path) {
  Note(Call::Unlink, path);
  return real_.Unlink(path);
}
int TracingPlatform::Truncate(int fd, off_t length) {
  Note(Call::Truncate, fd);
  return real_.Truncate(fd, length);
}
int TracingPlatform::Sync(int fd) {
  Note(Call::Sync, fd);
  return real_.Sync(fd);
}
int TracingPlatform::MakeTemporary(char* pattern) {
  Note(Call::MakeTemporary, pattern);
  return real_.MakeTemporary(pattern);
}
int TracingPlatform::SetFileTimes(int fd, time_t modified) {
  Note(Call::SetFileTimes, fd);
  return real_.SetFileTimes(fd, modified);
}
int TracingPlatform::ChangeMode(const char* path, mode_t mode) {
  Note(Call::ChangeMode, path);
  return real_.ChangeMode(path, mode);
}
int TracingPlatform::ListDirectory(const char* path, std::vector<std::string>& names) {
  Note(Call::ListDirectory, path);
  return real_.ListDirectory(path, names);
}
void* TracingPlatform::Allocate(size_t size) {
  Note(Call::Allocate, std::to_string(size) + " bytes");
  return real_.Allocate(size);
}
void TracingPlatform::Release(void* block) { real_.Release(block); }
void TracingPlatform::ShowFault(const char* text, const char* caption) { real_.ShowFault(text, caption); }

}  // namespace daruze::hardening
