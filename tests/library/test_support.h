// What the library's tests share: scratch directories, whole-file helpers, catalog records built
// by hand, and a platform whose free space can be chosen.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/fault_platform.h"
#include "runtime/platform.h"

namespace daruze::testing {

using Bytes = std::vector<unsigned char>;

// A fresh directory under `parent`, removed with everything in it at the end of the test.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& parent = "/tmp");
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

// Points $TMPDIR at a directory for the life of the object.
class TemporaryDirectoryOverride {
 public:
  explicit TemporaryDirectoryOverride(const std::string& directory);
  ~TemporaryDirectoryOverride();

 private:
  std::optional<std::string> saved_;
};

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);
unsigned PermissionBits(const std::string& path);

// One catalog record as the format lays it out.
Bytes Record(const std::string& name, const Bytes& block1, const Bytes& block2, uint32_t imageSize);
Bytes Concat(const std::vector<Bytes>& parts);
// A block 1 of kind 1 with `payload` behind its 16-byte head; bytes 12-15 hold `payloadPosition`.
Bytes Kind1Block(const Bytes& payload, uint32_t payloadPosition);
// A block 1 of kind 2 with caller data behind the kind.
Bytes Kind2Block(const Bytes& data);
uint32_t Load32(const Bytes& bytes, size_t at);

// Forwards every call to another platform, but answers free-space queries with a chosen figure.
class SpacePlatform final : public runtime::Platform {
 public:
  explicit SpacePlatform(runtime::Platform& inner) : inner_(inner) {}
  // From now on every free-space query reports `bytes` available (in 1-byte fragments).
  void SetFreeBytes(uint64_t bytes) { freeBytes_ = bytes; }

  int Open(const char* path, int flags, mode_t mode) override { return inner_.Open(path, flags, mode); }
  ssize_t Read(int fd, void* buffer, size_t count) override { return inner_.Read(fd, buffer, count); }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    return inner_.Write(fd, buffer, count);
  }
  off_t Seek(int fd, off_t offset, int whence) override { return inner_.Seek(fd, offset, whence); }
  int Close(int fd) override { return inner_.Close(fd); }
  int Stat(const char* path, struct stat* info) override { return inner_.Stat(path, info); }
  int FileStat(int fd, struct stat* info) override { return inner_.FileStat(fd, info); }
  int FileSystemStat(const char* path, struct statvfs* info) override;
  int Rename(const char* from, const char* to) override { return inner_.Rename(from, to); }
  int Unlink(const char* path) override { return inner_.Unlink(path); }
  int Truncate(int fd, off_t length) override { return inner_.Truncate(fd, length); }
  int Sync(int fd) override { return inner_.Sync(fd); }
  int MakeTemporary(char* pattern) override { return inner_.MakeTemporary(pattern); }
  int SetFileTimes(int fd, time_t modified) override { return inner_.SetFileTimes(fd, modified); }
  int ChangeMode(const char* path, mode_t mode) override { return inner_.ChangeMode(path, mode); }
  int ListDirectory(const char* path, std::vector<std::string>& names) override {
    return inner_.ListDirectory(path, names);
  }
  void* Allocate(size_t size) override { return inner_.Allocate(size); }
  void Release(void* block) override { inner_.Release(block); }
  void ShowFault(const char* text, const char* caption) override { inner_.ShowFault(text, caption); }

 private:
  runtime::Platform& inner_;
  std::optional<uint64_t> freeBytes_;
};

}  // namespace daruze::testing
