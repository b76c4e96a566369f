// The member header of a level-0 archive, as it lies on disk (docs/format.md, "Member headers"):
// named offsets, a view over a header block, the checksum, and the header of a new member.
#pragma once

#include <cstddef>
#include <cstdint>

#include <string_view>

#include "format/little_endian.h"

namespace daruze::format {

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
// The longest header block there can be: H is one byte.
inline constexpr size_t kLongestHeader = 255 + 2;
// The block a new member's header is built in; it bounds a new member's name to 19 bytes.
inline constexpr size_t kNewHeaderBlock = 43;
inline constexpr size_t kLongestNewName = kNewHeaderBlock - kFixedHeaderSize - 2;

inline constexpr char kCompressedMethod[] = "-lh1-";
inline constexpr char kStoredMethod[] = "-lh0-";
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
  std::string_view NameText() const {
    return std::string_view(reinterpret_cast<const char*>(Name()), NameLength());
  }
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

// Whether a stored name of `length` bytes equals `name`, as names compare (the case of the ASCII
// letters ignored, every other byte exact).
bool NamesMatch(const uint8_t* stored, size_t length, std::string_view name);

// What keeps the bytes at some offset of an archive from being a plausible member header for a
// salvage scan (docs/format.md, "Finding members"); None when they are one. The checksum is not
// looked at: a header whose sum does not hold may still describe its data.
enum class HeaderFlaw : uint8_t {
  None,
  CutShort,        // the file ends inside the header (or H is 0)
  FieldsOutside,   // H < 22 or n > H - 22
  UnknownMethod,   // the method id is neither "-lh0-" nor "-lh1-"
  OtherLevel,      // the header level is not 0
  NotAnEntryName,  // the name is not 1 to 12 bytes that can name an entry
  DataPastEnd,     // the packed size is more than the file holds behind the header
};
// `bytes` holds min(`available`, 257) bytes of the file from the offset, `available` being the bytes
// from there to the end of the file.
HeaderFlaw FlawOf(const uint8_t* bytes, uint64_t available);

// Lays out the header of a new member in `block` (kNewHeaderBlock bytes): method "-lh1-", packed
// size and checksum 0, the given original size and stamp, level 0, the name with 'a' to 'z' turned
// to upper case, and a CRC-16 field of 0. `name` holds 1 to kLongestNewName bytes. Returns H.
uint8_t LayOutNewHeader(uint8_t* block, std::string_view name, uint32_t originalSize, uint16_t time,
                        uint16_t date, uint8_t attribute);

}  // namespace daruze::format
