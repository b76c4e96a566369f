#include "runtime/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace daruze::runtime {

bool Stream::Open(const char* path, Style style) {
  Abandon();
  int flags = O_RDONLY;
  if (style == Style::Update) flags = O_RDWR;
  if (style == Style::Create) flags = O_RDWR | O_CREAT | O_TRUNC;
  int fd = platform_.Open(path, flags, 0666);
  if (fd < 0) return false;
  fd_ = fd;
  writable_ = style != Style::Read;
  atEnd_ = failed_ = false;
  bufferStart_ = 0;
  readAt_ = readEnd_ = writeAt_ = writeEnd_ = nullptr;
  return true;
}

void Stream::Abandon() {
  if (fd_ > 0) platform_.Close(fd_);
  fd_ = -1;
  readAt_ = readEnd_ = writeAt_ = writeEnd_ = nullptr;
}

bool Stream::Close() {
  if (fd_ <= 0) return true;
  bool flushed = Flush();
  bool closed = platform_.Close(fd_) == 0;
  fd_ = -1;
  readAt_ = readEnd_ = writeAt_ = writeEnd_ = nullptr;
  return flushed && closed;
}

bool Stream::Settle() {
  if (writeEnd_ != nullptr) {
    size_t pending = static_cast<size_t>(writeAt_ - buffer_);
    int64_t start = bufferStart_;
    writeAt_ = writeEnd_ = nullptr;
    bufferStart_ = start + static_cast<int64_t>(pending);
    if (pending != 0 && platform_.Write(fd_, buffer_, pending) != static_cast<ssize_t>(pending)) {
      failed_ = true;
      // Keep the descriptor at the logical position so later writes land where they belong.
      platform_.Seek(fd_, bufferStart_, SEEK_SET);
      return false;
    }
    return true;
  }
  if (readEnd_ != nullptr) {
    int64_t logical = bufferStart_ + (readAt_ - buffer_);
    bool behind = readAt_ != readEnd_;
    readAt_ = readEnd_ = nullptr;
    bufferStart_ = logical;
    if (behind && platform_.Seek(fd_, logical, SEEK_SET) < 0) {
      failed_ = true;
      return false;
    }
  }
  return true;
}

int Stream::RefillAndGet() {
  if (fd_ <= 0) return -1;
  if (!Settle()) return -1;
  ssize_t n = platform_.Read(fd_, buffer_, kBufferSize);
  if (n <= 0) {
    if (n < 0) {
      failed_ = true;
    } else {
      atEnd_ = true;
    }
    return -1;
  }
  readAt_ = buffer_;
  readEnd_ = buffer_ + n;
  return *readAt_++;
}

bool Stream::FlushAndPut(uint8_t byte) {
  if (fd_ <= 0 || !writable_) {
    failed_ = true;
    return false;
  }
  bool flushed = Settle();
  writeAt_ = buffer_;
  writeEnd_ = buffer_ + kBufferSize;
  *writeAt_++ = byte;
  return flushed;
}

size_t Stream::Read(void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    if (readAt_ < readEnd_) {
      size_t take = static_cast<size_t>(readEnd_ - readAt_);
      if (take > count - done) take = count - done;
      std::memcpy(out + done, readAt_, take);
      readAt_ += take;
      done += take;
      continue;
    }
    if (count - done >= kBufferSize) {
      // Large reads go straight to the caller's buffer.
      if (fd_ <= 0 || !Settle()) return done;
      ssize_t n = platform_.Read(fd_, out + done, count - done);
      if (n < 0) {
        failed_ = true;
        return done;
      }
      bufferStart_ += n;
      done += static_cast<size_t>(n);
      if (done < count) atEnd_ = true;
      return done;
    }
    int c = RefillAndGet();
    if (c < 0) return done;
    out[done++] = static_cast<uint8_t>(c);
  }
  return done;
}

size_t Stream::Write(const void* buffer, size_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    if (writeAt_ < writeEnd_) {
      size_t take = static_cast<size_t>(writeEnd_ - writeAt_);
      if (take > count - done) take = count - done;
      std::memcpy(writeAt_, in + done, take);
      writeAt_ += take;
      done += take;
      continue;
    }
    if (!PutByte(in[done])) {
      // The flush failed and the byte went into the emptied buffer: take it back, so the bytes not
      // counted as taken are not in the stream either, and a caller may retry them. A stream that
      // cannot be written has no buffer, and the byte went nowhere.
      if (writeAt_ != nullptr) --writeAt_;
      return done;
    }
    ++done;
  }
  return done;
}

bool Stream::Flush() {
  if (fd_ <= 0) return false;
  if (writeEnd_ == nullptr) return true;
  return Settle();
}

bool Stream::Seek(int64_t offset, int whence) {
  if (fd_ <= 0) return false;
  int64_t logical = Tell();
  // A target among the bytes read ahead is reached without the machine: walks that pass over
  // short members keep their buffer.
  if (readEnd_ != nullptr && whence != SEEK_END) {
    int64_t target = whence == SEEK_SET ? offset : logical + offset;
    if (target >= bufferStart_ && target <= bufferStart_ + (readEnd_ - buffer_)) {
      readAt_ = buffer_ + (target - bufferStart_);
      atEnd_ = failed_ = false;
      return true;
    }
  }
  if (!Settle()) return false;
  int64_t target;
  if (whence == SEEK_SET) {
    target = offset;
  } else if (whence == SEEK_CUR) {
    target = logical + offset;
  } else {
    off_t end = platform_.Seek(fd_, 0, SEEK_END);
    if (end < 0) return false;
    target = end + offset;
  }
  if (target < 0) {
    errno = EINVAL;
    return false;
  }
  if (platform_.Seek(fd_, target, SEEK_SET) < 0) return false;
  bufferStart_ = target;
  atEnd_ = failed_ = false;
  return true;
}

int64_t Stream::Tell() {
  if (fd_ <= 0) return -1;
  if (writeEnd_ != nullptr) return bufferStart_ + (writeAt_ - buffer_);
  if (readEnd_ != nullptr) return bufferStart_ + (readAt_ - buffer_);
  return bufferStart_;
}

bool Stream::Truncate(int64_t length) {
  if (fd_ <= 0) return false;
  if (!Settle()) return false;
  if (platform_.Truncate(fd_, length) != 0) return false;
  // The descriptor stands at bufferStart_ already; the position is unchanged.
  return true;
}

}  // namespace daruze::runtime
