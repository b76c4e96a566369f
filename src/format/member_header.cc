/*
 * Checks, compares and lays out member headers as raw bytes, where the size byte H leaves out
 * itself and the checksum, so a whole block takes H + 2 bytes.
 */
#include "format/member_header.h"

#include <cstring>

#include "format/names.h"

namespace daruze::format {

uint8_t HeaderChecksum(const uint8_t* header) {
  unsigned sum = 0;
  // Widened before the addition, so an H of 255 ends at 257 and does not wrap.
  size_t end = size_t{header[kHeaderSizeAt]} + 2;
  for (size_t at = 2; at < end; ++at) sum += header[at];
  return static_cast<uint8_t>(sum);
}

bool NamesMatch(const uint8_t* stored, size_t length, std::string_view name) {
  return EqualIgnoringCase(std::string_view(reinterpret_cast<const char*>(stored), length), name);
}

HeaderFlaw FlawOf(const uint8_t* bytes, uint64_t available) {
  if (available == 0) return HeaderFlaw::CutShort;
  const size_t headerSize = bytes[kHeaderSizeAt];
  const size_t block = headerSize + 2;
  // The order of the tests matters: the whole block must be present before its fields are read,
  // and the name must fit before it is viewed.
  if (headerSize == 0 || available < block) return HeaderFlaw::CutShort;
  const size_t nameLength = bytes[kNameLengthAt];
  if (headerSize < kFixedHeaderSize || nameLength > headerSize - kFixedHeaderSize) return HeaderFlaw::FieldsOutside;
  const std::string_view method(reinterpret_cast<const char*>(bytes + kMethodAt), 5);
  if (method != kStoredMethod && method != kCompressedMethod) return HeaderFlaw::UnknownMethod;
  if (bytes[kLevelAt] != 0) return HeaderFlaw::OtherLevel;
  if (!IsValidEntryName(std::string_view(reinterpret_cast<const char*>(bytes + kNameAt), nameLength))) {
    return HeaderFlaw::NotAnEntryName;
  }
  // The subtraction cannot wrap, as a file shorter than the block has already returned CutShort.
  if (Load32(bytes + kPackedSizeAt) > available - block) return HeaderFlaw::DataPastEnd;
  return HeaderFlaw::None;
}

uint8_t LayOutNewHeader(uint8_t* block, std::string_view name, uint32_t originalSize, uint16_t time,
                        uint16_t date, uint8_t attribute) {
  std::memset(block, 0, kNewHeaderBlock);
  std::memcpy(block + kMethodAt, kCompressedMethod, 5);
  MemberHeader header(block);
  header.SetOriginalSize(originalSize);
  header.SetStamp(time, date, attribute);
  // Must be set before SetCrc, which finds the CRC field from the name length.
  block[kNameLengthAt] = static_cast<uint8_t>(name.size());
  for (size_t i = 0; i < name.size(); ++i) block[kNameAt + i] = static_cast<uint8_t>(FoldAscii(name[i]));
  header.SetCrc(0);
  // A 12-byte name gives H = 34 and a block of 36 bytes.
  block[kHeaderSizeAt] = static_cast<uint8_t>(kFixedHeaderSize + name.size());
  return block[kHeaderSizeAt];
}

}  // namespace daruze::format
