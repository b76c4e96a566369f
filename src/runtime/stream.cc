/*
 * Puts one 64 KiB buffer in front of a file descriptor, a span of bytes or a growing vector. A
 * byte or block request works on the buffer and, when that runs empty or full, goes through Settle
 * to the Back calls, which pick the backing. The buffer is in read mode, in write mode or in
 * neither, and the logical position is bufferStart_ plus the offset into the buffer. Settle ends
 * either mode with the backing placed at that position, so it has to run before a call that reads,
 * writes or moves the backing.
 */
#include "runtime/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace daruze::runtime {

bool Stream::Open(const char* path, Style style) {
  Abandon();
  OpenFlags flags = kOpenRead;
  if (style == Style::Update) flags = kOpenReadWrite;
  if (style == Style::Create) flags = kOpenReadWrite | kOpenCreate | kOpenTruncate;
  int fd = platform_.Open(path, flags, 0666);
  if (fd < 0) return false;
  Begin(Backing::File, style != Style::Read);
  fd_ = fd;
  return true;
}

bool Stream::Adopt(FileHandle fd, Style style) {
  Abandon();
  // A refused handle stays with the caller. An accepted one has to stand at offset 0, because
  // Begin sets bufferStart_ to 0 without asking the descriptor.
  if (fd <= 0) return false;
  Begin(Backing::File, style != Style::Read);
  fd_ = fd;
  return true;
}

bool Stream::OpenBytes(std::span<const uint8_t> bytes) {
  Abandon();
  Begin(Backing::Bytes, false);
  bytes_ = bytes;
  return true;
}

bool Stream::OpenSink(std::vector<uint8_t>* sink) {
  Abandon();
  Begin(Backing::Sink, true);
  sink_ = sink;
  if (sink_ != nullptr) sink_->clear();
  return true;
}

void Stream::Begin(Backing backing, bool writable) {
  backing_ = backing;
  writable_ = writable;
  atEnd_ = failed_ = false;
  bufferStart_ = 0;
  memoryAt_ = 0;
  readAhead_ = kBufferSize;
  knownLength_ = -1;
  readAt_ = readEnd_ = writeAt_ = writeEnd_ = nullptr;
}

void Stream::Abandon() {
  if (backing_ == Backing::File) platform_.Close(fd_);
  fd_ = -1;
  backing_ = Backing::None;
  readAt_ = readEnd_ = writeAt_ = writeEnd_ = nullptr;
}

bool Stream::Close() {
  if (!IsOpen()) return true;
  // Flush comes first and its result is kept apart, so the handle is closed even when the last
  // write fails.
  bool flushed = Flush();
  bool closed = backing_ != Backing::File || platform_.Close(fd_) == 0;
  fd_ = -1;
  backing_ = Backing::None;
  readAt_ = readEnd_ = writeAt_ = writeEnd_ = nullptr;
  return flushed && closed;
}

int64_t Stream::BackRead(void* out, size_t count) {
  if (backing_ == Backing::File) return platform_.Read(fd_, out, count);
  size_t size = backing_ == Backing::Bytes ? bytes_.size() : sink_ != nullptr ? sink_->size() : 0;
  const uint8_t* from = backing_ == Backing::Bytes ? bytes_.data() : sink_ != nullptr ? sink_->data() : nullptr;
  // A position at or past the end gives 0, which the callers take as the end of the file. With 10
  // bytes, position 7 and count 8, 3 bytes are copied.
  size_t take = memoryAt_ >= size ? 0 : std::min(count, size - memoryAt_);
  if (take > 0) std::memcpy(out, from + memoryAt_, take);
  memoryAt_ += take;
  return static_cast<int64_t>(take);
}

int64_t Stream::BackWrite(const void* in, size_t count) {
  if (backing_ == Backing::File) return platform_.Write(fd_, in, count);
  if (backing_ == Backing::Bytes) {
    errno = EBADF;
    return -1;
  }
  if (sink_ != nullptr) {
    // Writing past the end fills the gap with zeros: a sink of 4 bytes written at 10 with 2 bytes
    // grows to 12, and bytes 4 to 9 are 0.
    if (sink_->size() < memoryAt_ + count) sink_->resize(memoryAt_ + count);
    std::memcpy(sink_->data() + memoryAt_, in, count);
  }
  memoryAt_ += count;
  return static_cast<int64_t>(count);
}

int64_t Stream::BackSeek(int64_t offset, int whence) {
  if (backing_ == Backing::File) {
    SeekFrom from = whence == SEEK_SET ? SeekFrom::Start : whence == SEEK_CUR ? SeekFrom::Current : SeekFrom::End;
    return platform_.Seek(fd_, offset, from);
  }
  // A null sink has no size, so its end is taken to be the current position. In memory, a whence
  // other than SEEK_END counts as absolute; Settle and Seek pass only SEEK_SET and SEEK_END.
  size_t size = backing_ == Backing::Bytes ? bytes_.size() : sink_ != nullptr ? sink_->size() : memoryAt_;
  memoryAt_ = static_cast<size_t>(whence == SEEK_END ? static_cast<int64_t>(size) + offset : offset);
  return static_cast<int64_t>(memoryAt_);
}

int Stream::BackTruncate(int64_t length) {
  if (backing_ == Backing::File) return platform_.Truncate(fd_, length);
  if (backing_ == Backing::Bytes) {
    errno = EBADF;
    return -1;
  }
  if (sink_ != nullptr) sink_->resize(static_cast<size_t>(length));
  return 0;
}

bool Stream::Settle() {
  if (writeEnd_ != nullptr) {
    size_t pending = static_cast<size_t>(writeAt_ - buffer_);
    int64_t start = bufferStart_;
    // The mode ends before the write is tried, and bufferStart_ moves past the pending bytes
    // either way: with 30 pending at 100 it becomes 130, even if they are lost.
    writeAt_ = writeEnd_ = nullptr;
    bufferStart_ = start + static_cast<int64_t>(pending);
    if (pending != 0 && BackWrite(buffer_, pending) != static_cast<int64_t>(pending)) {
      failed_ = true;
      // Keep the descriptor at the logical position so later writes land where they belong.
      BackSeek(bufferStart_, SEEK_SET);
      return false;
    }
    return true;
  }
  if (readEnd_ != nullptr) {
    int64_t logical = bufferStart_ + (readAt_ - buffer_);
    // The descriptor stands at the end of the read-ahead. Only unread bytes make a seek back
    // necessary: after 10 of 65536 bytes from offset 0 it returns to 10.
    bool behind = readAt_ != readEnd_;
    readAt_ = readEnd_ = nullptr;
    bufferStart_ = logical;
    if (behind && BackSeek(logical, SEEK_SET) < 0) {
      failed_ = true;
      return false;
    }
  }
  return true;
}

int Stream::RefillAndGet() {
  if (!IsOpen()) return -1;
  if (!Settle()) return -1;
  int64_t n = BackRead(buffer_, readAhead_);
  if (n <= 0) {
    if (n < 0) {
      failed_ = true;
    } else {
      // No buffer is active here, so the next GetByte asks the backing again.
      atEnd_ = true;
    }
    return -1;
  }
  readAt_ = buffer_;
  readEnd_ = buffer_ + n;
  return *readAt_++;
}

bool Stream::FlushAndPut(uint8_t byte) {
  if (!IsOpen() || !writable_) {
    failed_ = true;
    return false;
  }
  // Coming from read mode, this puts the descriptor back at the logical position, so the new bytes
  // land there and not after the read-ahead.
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
      if (!IsOpen() || !Settle()) return done;
      int64_t n = BackRead(out + done, count - done);
      if (n < 0) {
        failed_ = true;
        return done;
      }
      // Settle left no buffer active, so bufferStart_ is itself the position and has to follow the
      // direct read.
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
    // Reached with a full buffer or none. Writing 150000 bytes to a fresh stream flushes 65536
    // twice and leaves 18928 pending.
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
  if (!IsOpen()) return false;
  if (writeEnd_ == nullptr) return true;
  return Settle();
}

bool Stream::Seek(int64_t offset, int whence) {
  if (!IsOpen()) return false;
  int64_t logical = Tell();
  // A target among the bytes read ahead is reached without the machine: walks that pass over
  // short members keep their buffer.
  if (readEnd_ != nullptr && whence != SEEK_END) {
    int64_t target = whence == SEEK_SET ? offset : logical + offset;
    // The end of the buffer counts as inside: with 500 bytes at 1000, targets 1000 to 1500
    // qualify, and at 1500 the next read refills.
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
    int64_t end = BackSeek(0, SEEK_END);
    if (end < 0) return false;
    target = end + offset;
  }
  if (target < 0) {
    errno = EINVAL;
    return false;
  }
  if (BackSeek(target, SEEK_SET) < 0) return false;
  bufferStart_ = target;
  atEnd_ = failed_ = false;
  return true;
}

int64_t Stream::Tell() {
  if (!IsOpen()) return -1;
  if (writeEnd_ != nullptr) return bufferStart_ + (writeAt_ - buffer_);
  if (readEnd_ != nullptr) return bufferStart_ + (readAt_ - buffer_);
  return bufferStart_;
}

int64_t Stream::Length() {
  int64_t length = 0;
  switch (backing_) {
    case Backing::None:
      errno = EBADF;
      return -1;
    case Backing::Bytes: length = static_cast<int64_t>(bytes_.size()); break;
    case Backing::Sink: length = static_cast<int64_t>(sink_ != nullptr ? sink_->size() : memoryAt_); break;
    case Backing::File: {
      if (knownLength_ >= 0) return knownLength_;
      FileInfo info;
      if (platform_.FileStat(fd_, info) != 0) return -1;
      length = info.size;
      // Only a stream that cannot write may keep the length, since its own writes would make it
      // stale.
      if (!writable_) knownLength_ = length;
      break;
    }
  }
  // What the stream has written and not flushed yet lies beyond the end too.
  if (writeAt_ != nullptr) length = std::max<int64_t>(length, bufferStart_ + (writeAt_ - buffer_));
  return length;
}

bool Stream::Truncate(int64_t length) {
  if (!IsOpen()) return false;
  // Pending bytes must reach the file before the cut, and read-ahead beyond the new end must be
  // forgotten.
  if (!Settle()) return false;
  if (BackTruncate(length) != 0) return false;
  // The descriptor stands at bufferStart_ already; the position is unchanged.
  return true;
}

}  // namespace daruze::runtime
