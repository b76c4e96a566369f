// The member header of a level-0 archive, as it lies on disk and in the one header block the member
// archive keeps in memory. Offsets count from the member's first byte; numbers of two or four bytes
// are unsigned little-endian. The header size H (offset 0) counts the bytes from offset 2 to the end
// of the header, so a header of name length n has H = 22 + n and is H + 2 bytes long; the member's
// packed data follows it directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/little_endian.h"

namespace daruze::archive {

inline constexpr size_t kHeaderSizeAt = 0;
inline constexpr size_t kChecksumAt = 1;
inline constexpr size_t kMethodAt = 2;           // five characters, "-lh1-" or "-lh0-"
inline constexpr size_t kMethodCharacterAt = 5;  // the one character a reader looks at
inline constexpr size_t kPackedSizeAt = 7;
inline constexpr size_t kOriginalSizeAt = 11;
inline constexpr size_t kTimeAt = 15;
inline constexpr size_t kDateAt = 17;
inline constexpr size_t kAttributeAt = 19;
inline constexpr size_t kLevelAt = 20;
inline constexpr size_t kNameLengthAt = 21;
inline constexpr size_t kNameAt = 22;

// H of a header whose name is empty: the fixed fields from offset 2 and the CRC-16 field.
inline constexpr size_t kFixedHeaderSize = 22;
// The block a new member's header is built in; it bounds a new member's name to 19 bytes.
inline constexpr size_t kNewHeaderBlock = 43;
inline constexpr size_t kLongestNewName = kNewHeaderBlock - kFixedHeaderSize - 2;

inline constexpr char kCompressedMethod[] = "-lh1-";
inline constexpr char kCompressedCharacter = '1';
inline constexpr char kStoredCharacter = '0';
inline constexpr uint8_t kEndOfArchive = 0;

// A view of a header block (at least H + 2 bytes, laid out as on disk).
class MemberHeader {
 public:
  explicit MemberHeader(uint8_t* bytes) : bytes_(bytes) {}

  uint8_t* Bytes() const { return bytes_; }
  uint8_t HeaderSize() const { return bytes_[kHeaderSizeAt]; }
  size_t BlockSize() const { return size_t{HeaderSize()} + 2; }
  uint8_t Checksum() const { return bytes_[kChecksumAt]; }
  char MethodCharacter() const { return static_cast<char>(bytes_[kMethodCharacterAt]); }
  uint32_t PackedSize() const { return Load32(kPackedSizeAt); }
  uint32_t OriginalSize() const { return Load32(kOriginalSizeAt); }
  uint16_t Time() const { return Load16(kTimeAt); }
  uint16_t Date() const { return Load16(kDateAt); }
  uint8_t Attribute() const { return bytes_[kAttributeAt]; }
  uint8_t Level() const { return bytes_[kLevelAt]; }
  uint8_t NameLength() const { return bytes_[kNameLengthAt]; }
  const uint8_t* Name() const { return bytes_ + kNameAt; }
  // The CRC-16 field stands right behind the name.
  uint16_t Crc() const { return Load16(kNameAt + NameLength()); }
  // Whether the name and the CRC-16 field lie inside the header: H >= 22 and n <= H - 22.
  bool FieldsFit() const {
    return HeaderSize() >= kFixedHeaderSize && NameLength() <= HeaderSize() - kFixedHeaderSize;
  }

  void SetPackedSize(uint32_t value) { Store32(kPackedSizeAt, value); }
  void SetOriginalSize(uint32_t value) { Store32(kOriginalSizeAt, value); }
  void SetCrc(uint16_t value) { Store16(kNameAt + NameLength(), value); }
  void SetChecksum(uint8_t value) { bytes_[kChecksumAt] = value; }
  // Time, date and attribute of the source file, and header level 0.
  void SetStamp(uint16_t time, uint16_t date, uint8_t attribute) {
    Store16(kTimeAt, time);
    Store16(kDateAt, date);
    bytes_[kAttributeAt] = attribute;
    bytes_[kLevelAt] = 0;
  }

 private:
  uint16_t Load16(size_t at) const { return format::Load16(bytes_ + at); }
  uint32_t Load32(size_t at) const { return format::Load32(bytes_ + at); }
  void Store16(size_t at, uint16_t value) { format::Store16(bytes_ + at, value); }
  void Store32(size_t at, uint32_t value) { format::Store32(bytes_ + at, value); }

  uint8_t* bytes_;
};

// The sum modulo 256 of the H bytes at offsets 2 to H + 1 (the CRC-16 field included).
uint8_t HeaderChecksum(const uint8_t* header);

// The text after the last "/", "\" or ":" of the path; the whole path when it holds none of them.
const char* LastComponent(const char* path);

// Whether a stored name of `length` bytes equals `name` (NUL-terminated), ignoring the case of the
// letters A to Z only; every other byte must match exactly.
bool NamesMatch(const uint8_t* stored, size_t length, const char* name);

}  // namespace daruze::archive
