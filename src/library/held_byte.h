// A platform that keeps one byte of one file back from the disk while an appending session of an
// update-mode library runs (see appending.h): the end-of-archive byte of the caller's archive,
// behind which the session writes its new members. Every read of that file through this platform
// sees the byte the session wrote there; the disk keeps the old one (0, the end of the archive),
// so that to anyone else the archive is the one it was. The byte reaches the disk only when the
// commit writes it.
//
// While nothing is held it passes every call on unchanged. Descriptors of the held file are known
// by the file's device and inode when they are opened. Calls may come from several threads (a
// batch's workers read through it).
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

#include "runtime/platform.h"

namespace daruze::library {

class HeldByte final : public runtime::PlatformWrapper {
 public:
  explicit HeldByte(runtime::Platform& real) : PlatformWrapper(real) {}

  // Holds back the byte at `offset` of the file `identity` describes, which holds `onDisk` there.
  void Hold(const runtime::FileInfo& identity, int64_t offset, uint8_t onDisk);
  // Forgets the byte: the file is what the disk holds again.
  void Release();
  bool Holding() const;
  // The byte the file holds for readers of this platform.
  uint8_t Value() const;

  runtime::FileHandle Open(const char* path, runtime::OpenFlags flags, runtime::Permissions permissions) override;
  int Close(runtime::FileHandle file) override;
  int64_t Read(runtime::FileHandle file, void* buffer, size_t count) override;
  int64_t ReadAt(runtime::FileHandle file, void* buffer, size_t count, int64_t offset) override;
  int64_t Write(runtime::FileHandle file, const void* buffer, size_t count) override;
  int64_t CopyRange(runtime::FileHandle destination, runtime::FileHandle source, int64_t count) override;
  int Truncate(runtime::FileHandle file, int64_t length) override;

 private:
  bool Held(runtime::FileHandle file) const;
  // Puts the held byte into `buffer`, which holds the file's bytes from `at` on.
  void Patch(void* buffer, int64_t got, int64_t at) const;

  mutable std::mutex mutex_;
  bool holding_ = false;
  uint64_t device_ = 0;
  uint64_t file_ = 0;
  int64_t offset_ = 0;
  uint8_t value_ = 0;
  std::set<int> descriptors_;
};

}  // namespace daruze::library
