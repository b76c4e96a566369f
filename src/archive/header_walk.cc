/*
 * Describes single headers and steps through a file's headers by way of a read buffer that moves
 * forward with the walk. Each step loads the size byte, then the whole block, and checks it before
 * moving the offset past header and packed data, so the stored sizes alone decide where the next
 * header is sought.
 */
#include "archive/header_walk.h"

#include <algorithm>
#include <cerrno>

namespace daruze::archive {

using namespace format;

SurveyedMember DescribeHeader(const uint8_t* block, uint64_t offset) {
  MemberHeader header(const_cast<uint8_t*>(block));
  SurveyedMember member;
  member.offset = offset;
  member.headerSize = header.HeaderSize();
  member.storedChecksum = header.Checksum();
  member.checksum = HeaderChecksum(block);
  member.method.assign(reinterpret_cast<const char*>(block + kMethodAt), 5);
  member.packedSize = header.PackedSize();
  member.originalSize = header.OriginalSize();
  member.time = header.Time();
  member.date = header.Date();
  member.attribute = header.Attribute();
  member.level = header.Level();
  member.name = std::string(header.NameText());
  member.hasCrcField = true;
  member.crc = header.Crc();
  return member;
}

bool HeaderWalk::Load(uint64_t at, size_t count) {
  if (at >= bufferStart_ && at + count <= bufferStart_ + bufferLength_) return true;
  constexpr size_t kLargestRead = 1 << 20;
  // Reads start at 64 KiB and double at each refill until they reach 1 MiB, but stop at the end of
  // the file.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(count, nextRead_), fileSize_ - at));
  if (nextRead_ < kLargestRead) nextRead_ *= 2;
  if (buffer_.size() < want) buffer_.resize(want);
  bufferStart_ = at;
  size_t got = 0;
  while (got < want) {
    int64_t read = platform_.ReadAt(fd_, buffer_.data() + got, want - got, static_cast<int64_t>(at + got));
    if (read < 0) error_ = errno;
    if (read <= 0) break;
    got += static_cast<size_t>(read);
  }
  bufferLength_ = got;
  return got >= count;
}

bool HeaderWalk::Next() {
  if (failed_) return false;
  // In a file of 100 bytes, a 32-byte header at 60 with 20 packed bytes leads to 112, past the
  // end; with 8 it leads to 100 exactly. Testing this before Load keeps the subtraction there from
  // wrapping.
  if (offset_ > fileSize_) return End(Ending::DataPastEnd);
  if (offset_ == fileSize_) return End(Ending::EndOfFile);
  if (!Load(offset_, 1)) {
    failed_ = true;
    return false;
  }
  const uint8_t size = buffer_[static_cast<size_t>(offset_ - bufferStart_)];
  if (size == kEndOfArchive) return End(Ending::EndByte);
  const size_t whole = size_t{size} + 2;
  if (offset_ + whole > fileSize_) return End(Ending::CutHeader);
  if (!Load(offset_, whole)) {
    failed_ = true;
    return false;
  }
  // Taken only after the second Load, which may have refilled or reallocated the buffer.
  const uint8_t* block = buffer_.data() + (offset_ - bufferStart_);
  MemberHeader header(const_cast<uint8_t*>(block));
  if (!header.FieldsFit()) return End(Ending::SmallHeader);
  if (checksumsHold_ && HeaderChecksum(block) != header.Checksum()) return End(Ending::BadChecksum);
  header_ = block;
  headerOffset_ = offset_;
  offset_ += whole + header.PackedSize();
  return true;
}

}  // namespace daruze::archive
