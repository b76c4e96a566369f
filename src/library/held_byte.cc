#include "library/held_byte.h"

#include <cerrno>

namespace daruze::library {

using runtime::FileHandle;

void HeldByte::Hold(const runtime::FileInfo& identity, int64_t offset, uint8_t onDisk) {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = true;
  device_ = identity.device;
  file_ = identity.file;
  offset_ = offset;
  value_ = onDisk;
  descriptors_.clear();
}

void HeldByte::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = false;
  descriptors_.clear();
}

bool HeldByte::Holding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return holding_;
}

uint8_t HeldByte::Value() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_;
}

bool HeldByte::Held(FileHandle file) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return holding_ && descriptors_.count(file) != 0;
}

FileHandle HeldByte::Open(const char* path, runtime::OpenFlags flags, runtime::Permissions permissions) {
  const FileHandle file = Target().Open(path, flags, permissions);
  if (file <= 0 || !Holding()) return file;
  // A file that cannot be told apart from the held one is not opened: its reads could miss the byte.
  runtime::FileInfo info;
  if (Target().FileStat(file, info) != 0) {
    const int error = errno;
    Target().Close(file);
    errno = error;
    return -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (holding_ && info.device == device_ && info.file == file_) descriptors_.insert(file);
  return file;
}

int HeldByte::Close(FileHandle file) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    descriptors_.erase(file);
  }
  return Target().Close(file);
}

void HeldByte::Patch(void* buffer, int64_t got, int64_t at) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (got > 0 && offset_ >= at && offset_ < at + got) static_cast<uint8_t*>(buffer)[offset_ - at] = value_;
}

int64_t HeldByte::Read(FileHandle file, void* buffer, size_t count) {
  if (!Held(file)) return Target().Read(file, buffer, count);
  const int64_t at = Target().Seek(file, 0, runtime::SeekFrom::Current);
  if (at < 0) return -1;
  const int64_t got = Target().Read(file, buffer, count);
  Patch(buffer, got, at);
  return got;
}

int64_t HeldByte::ReadAt(FileHandle file, void* buffer, size_t count, int64_t offset) {
  const int64_t got = Target().ReadAt(file, buffer, count, offset);
  if (Held(file)) Patch(buffer, got, offset);
  return got;
}

int64_t HeldByte::Write(FileHandle file, const void* buffer, size_t count) {
  if (!Held(file)) return Target().Write(file, buffer, count);
  const int64_t at = Target().Seek(file, 0, runtime::SeekFrom::Current);
  if (at < 0) return -1;
  int64_t held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held = offset_;
  }
  if (held < at || held >= at + static_cast<int64_t>(count)) return Target().Write(file, buffer, count);
  // The bytes in front of the held one go to the disk, the held one is kept, the rest go behind it.
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  const auto front = static_cast<size_t>(held - at);
  if (front > 0 && Target().Write(file, bytes, front) < 0) return -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = bytes[front];
  }
  if (Target().Seek(file, held + 1, runtime::SeekFrom::Start) < 0) return -1;
  if (front + 1 < count && Target().Write(file, bytes + front + 1, count - front - 1) < 0) return -1;
  return static_cast<int64_t>(count);
}

// A copy in the system would pass the byte by: the held file is copied through Read and Write.
int64_t HeldByte::CopyRange(FileHandle destination, FileHandle source, int64_t count) {
  if (Held(destination) || Held(source)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return Target().CopyRange(destination, source, count);
}

int HeldByte::Truncate(FileHandle file, int64_t length) {
  if (!Held(file)) return Target().Truncate(file, length);
  int64_t held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held = offset_;
  }
  // Nothing in front of the held byte is the session's to cut. Cut right at it, the archive ends
  // where it did: the end-of-archive byte stays on the disk, and is what readers see.
  if (length < held) {
    errno = EIO;
    return -1;
  }
  if (length == held) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = 0;
    length = held + 1;
  }
  return Target().Truncate(file, length);
}

}  // namespace daruze::library
