// The catalog record (docs/format.md, "Catalog records"): field widths and limits, the block-1 kind
// rule and the payload position, and the encoding of a new record. Walks that read records field
// by field (library/catalog.h) take their widths and limits from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/little_endian.h"

namespace daruze::format {

inline constexpr size_t kNameLengthWidth = 2;
inline constexpr size_t kBlockLengthWidth = 4;
inline constexpr size_t kImageSizeWidth = 4;
// The name length counts the NUL: 1 to 13.
inline constexpr uint16_t kMaxNameLength = 13;
// A record's bytes beyond its name and blocks: the four length and size fields.
inline constexpr int64_t kRecordFieldBytes = kNameLengthWidth + 2 * kBlockLengthWidth + kImageSizeWidth;
// The first name byte of a deleted record.
inline constexpr char kDeletionMark = '.';

// The kind word at the start of a block 1 that is not empty.
inline constexpr uint16_t kKindPayload = 1;  // bytes 12-15 hold the payload position
inline constexpr uint16_t kKindPlain = 2;
inline constexpr size_t kKindWidth = 2;
// Block byte where a kind-1 payload begins, and where its position is stored.
inline constexpr int32_t kPayloadStart = 16;
inline constexpr size_t kPayloadPositionAt = 12;

// The size of a record whose name length (with its NUL) and block lengths are these.
constexpr int64_t RecordSize(uint16_t nameLength, int64_t block1Length, int64_t block2Length) {
  return kRecordFieldBytes + nameLength + block1Length + block2Length;
}

// Offsets of a record's length and size fields from its start.
constexpr int64_t Block1FieldAt(uint16_t nameLength) { return kNameLengthWidth + nameLength; }
constexpr int64_t Block2FieldAt(uint16_t nameLength, int64_t block1Length) {
  return Block1FieldAt(nameLength) + kBlockLengthWidth + block1Length;
}
constexpr int64_t ImageSizeFieldAt(uint16_t nameLength, int64_t block1Length, int64_t block2Length) {
  return Block2FieldAt(nameLength, block1Length) + kBlockLengthWidth + block2Length;
}

// The payload position of a kind-1 block whose length field stands at `block1Field`: the catalog
// offset of block byte 16.
constexpr int64_t PayloadPosition(int64_t block1Field) {
  return block1Field + kBlockLengthWidth + kPayloadStart;
}

// Whether a block 1 of `length` bytes, whose first two bytes hold `kind` (when it has two), may
// stand in a record: empty, kind 1 of at least 16 bytes, or kind 2 of at least 2.
constexpr bool IsSoundBlock1(int64_t length, uint16_t kind) {
  if (length == 0) return true;
  if (length < static_cast<int64_t>(kKindWidth)) return false;
  if (kind == kKindPayload) return length >= kPayloadStart;
  return kind == kKindPlain;
}

// Whether a record could start where a salvage scan looks (docs/format.md, "Finding records"). The
// head of a record decides the most: a name field of 2 to 13 bytes whose first byte is not NUL and
// whose last is, and a block 1 of 0 or more bytes that is sound. `name` holds the name field; `kind`
// is block 1's first word when block 1 has two bytes.
constexpr bool IsPlausibleRecordHead(uint16_t nameLength, const uint8_t* name, int64_t block1Length, uint16_t kind) {
  return nameLength >= 2 && nameLength <= kMaxNameLength && name[0] != 0 && name[nameLength - 1] == 0 &&
         block1Length >= 0 && IsSoundBlock1(block1Length, kind);
}
// The whole rule: a plausible head, a block 2 of 0 or more bytes, and the whole record inside the
// `available` bytes from its start to the end of the file.
constexpr bool IsPlausibleRecord(uint16_t nameLength, const uint8_t* name, int64_t block1Length, uint16_t kind,
                                 int64_t block2Length, int64_t available) {
  return IsPlausibleRecordHead(nameLength, name, block1Length, kind) && block2Length >= 0 &&
         RecordSize(nameLength, block1Length, block2Length) <= available;
}

// The bytes of a new record in front of block 1's data and behind it, for a record that starts at
// `recordOffset`. The head holds the name length, the name with its NUL, block 1's length and, for
// a kind-1 block, its first 16 bytes with the payload position put in; block 1's data then goes on
// from `block1Taken`. The tail of a record is block 2's length, block 2, and the image size.
struct RecordHead {
  uint8_t bytes[kNameLengthWidth + kMaxNameLength + kBlockLengthWidth + kPayloadStart];
  size_t size = 0;
  size_t block1Taken = 0;
};
// `name` is a valid entry name; block 1 is sound.
RecordHead EncodeRecordHead(std::string_view name, const uint8_t* block1, int32_t block1Length,
                            int64_t recordOffset);

}  // namespace daruze::format
