/*
 * Serves small sequential reads out of a buffered block of the file. Start or StartAt must come
 * first, because it sets the length that Read checks every request against. Read goes to Fill for
 * bytes the buffer lacks, and Read16 and Read32 decode what Read copies out.
 */
#include "library/catalog_cursor.h"

#include <cerrno>
#include <cstring>

#include "format/little_endian.h"
#include "library/checked_file.h"

namespace daruze::library {
namespace {

constexpr FailedStep kReading = FailureKind(StatusOperation::Reading, StatusMedium::File);
constexpr size_t kLargestRead = 64 * 1024;

}  // namespace

bool CatalogCursor::Start(EngineStatus& word) {
  int64_t position = 0;
  return CheckedTell(platform_, handle_, position, word) && StartAt(position, word);
}

bool CatalogCursor::StartAt(int64_t position, EngineStatus& word) {
  // Bytes buffered before this start may no longer match the file, so they are dropped. nextRead_
  // keeps the size it has grown to.
  buffer_.clear();
  position_ = position;
  return CheckedLength(platform_, handle_, length_, word);
}

bool CatalogCursor::Fill(size_t count, EngineStatus& word) {
  const int64_t end = position_ + static_cast<int64_t>(count);
  if (position_ >= bufferStart_ && end <= bufferStart_ + static_cast<int64_t>(buffer_.size())) return true;
  // The fetch is the larger of the need and nextRead_, cut at the file's end: at position 900 of
  // 1000 with nextRead_ at 512, a 4-byte read fetches 100 bytes.
  size_t want = count > nextRead_ ? count : nextRead_;
  if (static_cast<int64_t>(want) > length_ - position_) want = static_cast<size_t>(length_ - position_);
  // Seven fetches take 512 to 65536, where the doubling stops.
  if (nextRead_ < kLargestRead) nextRead_ *= 2;
  buffer_.resize(want);
  bufferStart_ = position_;
  int64_t got = platform_.ReadAt(handle_, buffer_.data(), want, static_cast<int64_t>(position_));
  if (got < 0) {
    buffer_.clear();
    RecordFailure(kReading, word, errno);
    return false;
  }
  buffer_.resize(static_cast<size_t>(got));
  if (static_cast<size_t>(got) < count) {
    // The file is shorter than it was said to be: the read ends where it does.
    length_ = position_ + got;
    position_ = length_;
    RecordFailure(kReading, word, 0);
    return false;
  }
  return true;
}

bool CatalogCursor::Read(void* out, size_t count, EngineStatus& word) {
  // With length 100 and position 98, a 4-byte read fails here and moves the position to 100. A
  // position already beyond the end stays put.
  if (position_ + static_cast<int64_t>(count) > length_) {
    // A short read at the end of the file sets no error number of its own.
    if (position_ < length_) position_ = length_;
    RecordFailure(kReading, word, 0);
    return false;
  }
  if (count == 0) return true;
  if (!Fill(count, word)) return false;
  std::memcpy(out, buffer_.data() + (position_ - bufferStart_), count);
  position_ += static_cast<int64_t>(count);
  return true;
}

bool CatalogCursor::Read16(uint16_t& value, EngineStatus& word) {
  uint8_t bytes[2];
  if (!Read(bytes, sizeof bytes, word)) return false;
  value = format::Load16(bytes);
  return true;
}

bool CatalogCursor::Read32(uint32_t& value, EngineStatus& word) {
  uint8_t bytes[4];
  if (!Read(bytes, sizeof bytes, word)) return false;
  value = format::Load32(bytes);
  return true;
}

bool CatalogCursor::Skip(int64_t offset, EngineStatus& word) {
  if (position_ + offset < 0) {
    RecordFailure(kReading, word, EINVAL);
    return false;
  }
  position_ += offset;
  return true;
}

bool CatalogCursor::Settle(EngineStatus& word) {
  return CheckedSeek(platform_, handle_, position_, SeekOrigin::Start, word);
}

}  // namespace daruze::library
