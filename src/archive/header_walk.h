// The one walk over an archive's member headers (docs/format.md, "Walking the headers"). It goes
// from header to header, from offset 0 or from a header an earlier walk of the same file reached,
// reading the file in blocks with positioned reads: a walk costs a system call per block, not per
// member, and the data between the headers is read with the blocks but never looked at. Every
// reader of headers uses it: the member index, the survey a listing shows, and the start of a
// salvage search.
//
// A walk ends at the end-of-archive byte, at the end of the file, at a header it cannot read whole
// or whose fields do not fit it, behind a member whose data runs past the end of the file, and,
// when checksums are to hold, at a header whose checksum does not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/member_header.h"
#include "runtime/platform.h"

namespace daruze::archive {

// How a walk of the headers ended.
enum class Ending : uint8_t {
  EndByte,      // at an end-of-archive byte
  EndOfFile,    // at the end of the file, without an end-of-archive byte
  CutHeader,    // at a header cut short by the end of the file
  SmallHeader,  // at a header too small for its own fields
  DataPastEnd,  // behind a member whose data runs past the end of the file
  BadChecksum,  // at a header whose checksum does not hold (a walk that wants them to hold)
};

// A member header as it stands in the file: each field, and its checksum computed.
struct SurveyedMember {
  uint64_t offset = 0;
  unsigned headerSize = 0;
  unsigned storedChecksum = 0;
  unsigned checksum = 0;  // computed
  std::string method;
  uint32_t packedSize = 0;
  uint32_t originalSize = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  unsigned attribute = 0;
  unsigned level = 0;
  std::string name;
  uint16_t crc = 0;
  bool hasCrcField = false;
};

// The fields of the whole header block (H + 2 bytes, its fields inside it) that stands at `offset`.
SurveyedMember DescribeHeader(const uint8_t* block, uint64_t offset);

class HeaderWalk {
 public:
  // Walks the file open as `fd`, `fileSize` bytes long, from the header at `start`.
  // `checksumsHold`: whether a header whose checksum does not hold ends the walk.
  HeaderWalk(runtime::Platform& platform, int fd, uint64_t fileSize, bool checksumsHold, uint64_t start = 0)
      : platform_(platform), fd_(fd), fileSize_(fileSize), checksumsHold_(checksumsHold), offset_(start) {}
  HeaderWalk(const HeaderWalk&) = delete;
  HeaderWalk& operator=(const HeaderWalk&) = delete;

  // Steps to the next header: true with Header() and Offset() telling it (the bytes stay valid
  // until the next step); false when the walk has ended (Ending() and EndOffset() tell how and
  // where) or a read failed (Failed()).
  bool Next();

  format::MemberHeader Header() const { return format::MemberHeader(const_cast<uint8_t*>(header_)); }
  uint64_t Offset() const { return headerOffset_; }
  // Where the header behind the current one would begin.
  uint64_t NextOffset() const { return offset_; }
  // Whether the bytes of the next header, however long, are read already.
  bool NextIsRead() const {
    return offset_ >= bufferStart_ && offset_ + format::kLongestHeader <= bufferStart_ + bufferLength_;
  }
  bool Failed() const { return failed_; }
  // The error number of the read that failed; 0 when it came back short.
  int Error() const { return error_; }
  archive::Ending Ending() const { return ending_; }
  // Where the walk ended: the end byte, the end of the file, the header it could not take, or,
  // behind data that runs past the end of the file, where the next header would have stood.
  uint64_t EndOffset() const { return offset_; }
  uint64_t FileSize() const { return fileSize_; }

 private:
  // Makes the `count` bytes at `at` (all inside the file) lie in the buffer; false (Error() set)
  // when a read fails or comes back short.
  bool Load(uint64_t at, size_t count);
  bool End(archive::Ending ending) {
    ending_ = ending;
    return false;
  }

  runtime::Platform& platform_;
  const int fd_;
  const uint64_t fileSize_;
  const bool checksumsHold_;
  uint64_t offset_;
  uint64_t headerOffset_ = 0;
  const uint8_t* header_ = nullptr;
  bool failed_ = false;
  int error_ = 0;
  archive::Ending ending_ = archive::Ending::EndOfFile;
  // File bytes [bufferStart_, bufferStart_ + bufferLength_); reads grow from one block to many,
  // so that a walk that stops early reads little.
  std::vector<uint8_t> buffer_;
  uint64_t bufferStart_ = 0;
  size_t bufferLength_ = 0;
  size_t nextRead_ = 64 * 1024;
};

}  // namespace daruze::archive
