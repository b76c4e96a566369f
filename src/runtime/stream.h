// A buffered binary stream over one descriptor, in the manner of the C library's FILE but with the
// byte path inline: GetByte and PutByte test the buffer and touch the Platform only when it runs
// empty or full. The buffer lives inside the object (no allocation), and is either a read buffer
// (bytes from the file at bufferStart_) or a write buffer (bytes for the file at bufferStart_); the
// stream switches between the two on its own, so reads, writes and seeks can be mixed freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>  // SEEK_SET, SEEK_CUR, SEEK_END
#include <cstring>
#include <span>
#include <vector>

#include "runtime/platform.h"

namespace daruze::runtime {

class Stream {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  enum class Style {
    Read,    // an existing file, read only
    Update,  // an existing file, read and write
    Create,  // created, or an existing file emptied; write (and read back)
  };

  explicit Stream(Platform& platform) : platform_(platform) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { Abandon(); }

  // Opens the file; false (errno set) when it cannot be opened. A stream that was open is first
  // abandoned.
  bool Open(const char* path, Style style);
  // Takes an open descriptor over (it is closed with the stream).
  bool Adopt(FileHandle fd, Style style);
  // A stream over bytes in memory, read only; the bytes must outlive the stream.
  bool OpenBytes(std::span<const uint8_t> bytes);
  // A stream whose bytes go into `sink` (emptied first), or nowhere when it is null; writes and
  // reads back as a file would.
  bool OpenSink(std::vector<uint8_t>* sink);
  bool IsOpen() const { return backing_ != Backing::None; }
  // The descriptor of a stream over a file; -1 for one in memory.
  FileHandle Descriptor() const { return fd_; }

  // Flushes and closes. False when the flush or the close failed; the stream is closed either way.
  bool Close();
  // Closes without flushing what is pending (for error paths and destructors).
  void Abandon();

  // The next byte 0-255, or -1 at the end of the file or after a failed read (AtEnd / Failed tell
  // which).
  int GetByte() {
    if (readAt_ < readEnd_) return *readAt_++;
    return RefillAndGet();
  }

  // False when the byte could not be put because a flush of the full buffer failed; the bytes of the
  // failed flush are dropped, and this byte starts the next buffer.
  bool PutByte(uint8_t byte) {
    if (writeAt_ < writeEnd_) {
      *writeAt_++ = byte;
      return true;
    }
    return FlushAndPut(byte);
  }

  // Puts the first `count` (0-8) of the 8 bytes at `bytes` as PutByte would put them, when the
  // buffer has room for all 8: one store instead of a test per byte. False, with nothing put,
  // when it has not.
  bool PutFirst(const uint8_t* bytes, size_t count) {
    if (writeEnd_ - writeAt_ < 8) return false;
    std::memcpy(writeAt_, bytes, 8);
    writeAt_ += count;
    return true;
  }

  // Reads up to `count` bytes; returns how many were read (fewer only at the end or on failure).
  size_t Read(void* buffer, size_t count);
  // Writes `count` bytes; returns how many were taken (fewer only when a write failed: the bytes not
  // taken are not in the stream).
  size_t Write(const void* buffer, size_t count);

  // Flushes pending writes. False when the write failed (the pending bytes are then dropped).
  bool Flush();
  // whence: SEEK_SET, SEEK_CUR or SEEK_END. Clears the end-of-file flag. False when it failed.
  bool Seek(int64_t offset, int whence);
  // The logical position, or -1.
  int64_t Tell();
  // The length of what the stream stands on, or -1 (errno set). A file open to be read only is
  // asked once; the others each time.
  int64_t Length();
  // Cuts (or extends) the file to `length`; the position stays where it was.
  bool Truncate(int64_t length);

  // Each read from the file from now on asks for at most `bytes` (1 to kBufferSize) instead of a
  // whole buffer; Open and Adopt go back to whole buffers. For a read of a known, short span: a
  // whole buffer would copy bytes nobody reads, and push what the caller works on out of the cache.
  void SetReadAhead(size_t bytes) { readAhead_ = bytes < 1 ? 1 : bytes > kBufferSize ? kBufferSize : bytes; }

  // The end-of-file flag: set when a read met the end of the file, cleared by Seek.
  bool AtEnd() const { return atEnd_; }
  // Set when a read or write failed; cleared by Seek.
  bool Failed() const { return failed_; }

 private:
  enum class Backing : uint8_t { None, File, Bytes, Sink };

  void Begin(Backing backing, bool writable);
  // The calls on what the stream stands on, with the results of read, write, lseek and ftruncate;
  // memory keeps a position of its own as a descriptor does.
  int64_t BackRead(void* out, size_t count);
  int64_t BackWrite(const void* in, size_t count);
  int64_t BackSeek(int64_t offset, int whence);
  int BackTruncate(int64_t length);
  int RefillAndGet();
  bool FlushAndPut(uint8_t byte);
  // Leaves write mode: writes what is pending. Leaves read mode: forgets the read-ahead and puts
  // the descriptor at the logical position. Either way no buffer is active afterwards.
  bool Settle();

  Platform& platform_;
  Backing backing_ = Backing::None;
  FileHandle fd_ = -1;
  std::span<const uint8_t> bytes_;
  std::vector<uint8_t>* sink_ = nullptr;
  size_t memoryAt_ = 0;
  bool writable_ = false;
  bool atEnd_ = false;
  bool failed_ = false;
  // File offset of buffer_[0] in the active mode.
  int64_t bufferStart_ = 0;
  size_t readAhead_ = kBufferSize;
  int64_t knownLength_ = -1;  // a read-only file's length, once asked
  // Read mode: [buffer_, readEnd_) holds file bytes, readAt_ the next one.
  uint8_t* readAt_ = nullptr;
  uint8_t* readEnd_ = nullptr;
  // Write mode: [buffer_, writeAt_) is pending, writeEnd_ = buffer_ + kBufferSize.
  uint8_t* writeAt_ = nullptr;
  uint8_t* writeEnd_ = nullptr;
  uint8_t buffer_[kBufferSize];
};

}  // namespace daruze::runtime
