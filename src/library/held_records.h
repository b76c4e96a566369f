// A platform that keeps the records an appending session adds to its catalog back from the disk
// until the commit (see appending.h). The session's catalog handle is then a descriptor of the
// caller's catalog itself, opened to read, and every call on it through this platform sees the file
// as it stood at the open with the new records behind it, which are kept in memory: reads, writes
// behind the old end, seeks, the file's size, cutting back to the old end or further on. The
// caller's catalog is not written before the commit, so a reader beside the session finds it as it
// was. A write or a cut in front of the old end is refused (EBADF, as on a descriptor opened to
// read): the session gives the catalog a working copy (Redirect) before it changes a record.
//
// Once redirected, every call on the handle goes to the working copy's descriptor, which holds the
// same bytes; the handle's number stays the one the session returned. Calls on other descriptors
// pass unchanged; they may come from several threads (a batch's workers), the held handle's only
// from the engine's.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "runtime/platform.h"

namespace daruze::library {

class HeldRecords final : public runtime::PlatformWrapper {
 public:
  explicit HeldRecords(runtime::Platform& real) : PlatformWrapper(real) {}

  // Holds the descriptor `file`, of a file of `length` bytes, with nothing behind them yet; its
  // position is 0.
  void Hold(runtime::FileHandle file, int64_t length);
  // From now on the held descriptor stands for `other` (a descriptor of a file that holds the bytes
  // the handle shows, at the handle's position), which its Close closes too. The records are no
  // longer kept here.
  void Redirect(runtime::FileHandle other);
  // Whether a descriptor is held (open, and not redirected).
  bool Holding() const { return held_.load() > 0 && redirect_ == 0; }
  // The length of the file the records go behind, and the records, as they stand; still there
  // once the held descriptor is closed, until Release.
  int64_t Base() const { return base_; }
  const std::vector<uint8_t>& Tail() const { return tail_; }
  // Forgets the descriptor and the records.
  void Release();

  int64_t Read(runtime::FileHandle file, void* buffer, size_t count) override;
  int64_t ReadAt(runtime::FileHandle file, void* buffer, size_t count, int64_t offset) override;
  int64_t Write(runtime::FileHandle file, const void* buffer, size_t count) override;
  int64_t CopyRange(runtime::FileHandle destination, runtime::FileHandle source, int64_t count) override;
  int64_t Seek(runtime::FileHandle file, int64_t offset, runtime::SeekFrom from) override;
  int Close(runtime::FileHandle file) override;
  int FileStat(runtime::FileHandle file, runtime::FileInfo& info) override;
  int Truncate(runtime::FileHandle file, int64_t length) override;
  int Sync(runtime::FileHandle file) override;

 private:
  bool Held(runtime::FileHandle file) const { return file > 0 && file == held_.load(); }
  int64_t Size() const { return base_ + static_cast<int64_t>(tail_.size()); }
  // Reads the handle's bytes at `offset`: the file's in front of its old end, the tail's behind.
  int64_t Gather(runtime::FileHandle file, void* buffer, size_t count, int64_t offset);

  std::atomic<runtime::FileHandle> held_{0};
  runtime::FileHandle redirect_ = 0;
  int64_t base_ = 0;
  int64_t position_ = 0;
  std::vector<uint8_t> tail_;
};

}  // namespace daruze::library
