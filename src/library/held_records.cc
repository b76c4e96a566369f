#include "library/held_records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace daruze::library {

using runtime::FileHandle;

void HeldRecords::Hold(FileHandle file, int64_t length) {
  held_.store(file);
  redirect_ = 0;
  base_ = length;
  position_ = 0;
  tail_.clear();
}

void HeldRecords::Redirect(FileHandle other) {
  redirect_ = other;
  tail_.clear();
  tail_.shrink_to_fit();
}

void HeldRecords::Release() {
  held_.store(0);
  redirect_ = 0;
  base_ = 0;
  position_ = 0;
  tail_.clear();
  tail_.shrink_to_fit();
}

int64_t HeldRecords::Gather(FileHandle file, void* buffer, size_t count, int64_t offset) {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  if (offset < base_) {
    const auto front = static_cast<size_t>(std::min<int64_t>(base_ - offset, static_cast<int64_t>(count)));
    const int64_t read = Target().ReadAt(file, out, front, offset);
    if (read < 0) return -1;
    got = static_cast<size_t>(read);
    // The file is shorter than it was at the open: nothing behind that is shown.
    if (got < front) return static_cast<int64_t>(got);
  }
  const int64_t from = offset + static_cast<int64_t>(got) - base_;
  if (got < count && from < static_cast<int64_t>(tail_.size())) {
    const size_t behind = std::min(count - got, tail_.size() - static_cast<size_t>(from));
    std::memcpy(out + got, tail_.data() + from, behind);
    got += behind;
  }
  return static_cast<int64_t>(got);
}

int64_t HeldRecords::Read(FileHandle file, void* buffer, size_t count) {
  if (!Held(file)) return Target().Read(file, buffer, count);
  if (redirect_ > 0) return Target().Read(redirect_, buffer, count);
  const int64_t got = Gather(file, buffer, count, position_);
  if (got > 0) position_ += got;
  return got;
}

int64_t HeldRecords::ReadAt(FileHandle file, void* buffer, size_t count, int64_t offset) {
  if (!Held(file)) return Target().ReadAt(file, buffer, count, offset);
  if (redirect_ > 0) return Target().ReadAt(redirect_, buffer, count, offset);
  return Gather(file, buffer, count, offset);
}

int64_t HeldRecords::Write(FileHandle file, const void* buffer, size_t count) {
  if (!Held(file)) return Target().Write(file, buffer, count);
  if (redirect_ > 0) return Target().Write(redirect_, buffer, count);
  // Only behind the old end: the records in front of it are the caller's file.
  if (position_ < base_) {
    errno = EBADF;
    return -1;
  }
  const auto at = static_cast<size_t>(position_ - base_);
  if (tail_.size() < at + count) tail_.resize(at + count);
  std::memcpy(tail_.data() + at, buffer, count);
  position_ += static_cast<int64_t>(count);
  return static_cast<int64_t>(count);
}

// A copy in the system would see neither the records nor the working copy: the held handle is
// copied through Read and Write.
int64_t HeldRecords::CopyRange(FileHandle destination, FileHandle source, int64_t count) {
  if (Held(destination) || Held(source)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return Target().CopyRange(destination, source, count);
}

int64_t HeldRecords::Seek(FileHandle file, int64_t offset, runtime::SeekFrom from) {
  if (!Held(file)) return Target().Seek(file, offset, from);
  if (redirect_ > 0) return Target().Seek(redirect_, offset, from);
  const int64_t origin = from == runtime::SeekFrom::Start ? 0 : from == runtime::SeekFrom::Current ? position_ : Size();
  if (origin + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  position_ = origin + offset;
  return position_;
}

int HeldRecords::Close(FileHandle file) {
  if (!Held(file)) return Target().Close(file);
  // The number may be handed out again at once: it is held no more. The records stay until the
  // commit has taken them.
  held_.store(0);
  const FileHandle other = std::exchange(redirect_, 0);
  if (other <= 0) return Target().Close(file);
  // The handle stands for the working copy: what its close says is the copy's. The caller's
  // catalog was only read through the handle's own descriptor.
  const int error = errno;
  Target().Close(file);
  errno = error;
  return Target().Close(other);
}

int HeldRecords::FileStat(FileHandle file, runtime::FileInfo& info) {
  if (!Held(file)) return Target().FileStat(file, info);
  if (redirect_ > 0) return Target().FileStat(redirect_, info);
  const int result = Target().FileStat(file, info);
  if (result == 0) info.size = Size();
  return result;
}

int HeldRecords::Truncate(FileHandle file, int64_t length) {
  if (!Held(file)) return Target().Truncate(file, length);
  if (redirect_ > 0) return Target().Truncate(redirect_, length);
  if (length < base_) {
    errno = EBADF;
    return -1;
  }
  tail_.resize(static_cast<size_t>(length - base_));
  return 0;
}

int HeldRecords::Sync(FileHandle file) {
  if (!Held(file)) return Target().Sync(file);
  if (redirect_ > 0) return Target().Sync(redirect_);
  // The records reach the disk at the commit.
  return 0;
}

}  // namespace daruze::library
