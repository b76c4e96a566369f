/*
 * Builds the leading bytes of a catalog record field after field, with head.size as the running
 * write position.
 */
#include "format/catalog_record.h"

#include <cstring>

namespace daruze::format {

RecordHead EncodeRecordHead(std::string_view name, const uint8_t* block1, int32_t block1Length,
                            int64_t recordOffset) {
  RecordHead head;
  const auto nameLength = static_cast<uint16_t>(name.size() + 1);
  Store16(head.bytes, nameLength);
  std::memcpy(head.bytes + kNameLengthWidth, name.data(), name.size());
  head.bytes[kNameLengthWidth + name.size()] = '\0';
  head.size = static_cast<size_t>(Block1FieldAt(nameLength));
  Store32(head.bytes + head.size, static_cast<uint32_t>(block1Length));
  head.size += kBlockLengthWidth;
  if (block1Length > 0 && Load16(block1) == kKindPayload) {
    std::memcpy(head.bytes + head.size, block1, kPayloadStart);
    // Overwrites bytes 12 to 15 just copied from the caller's block. With recordOffset 100 and a
    // 5-byte name, nameLength is 6, the length field stands at 108 and the stored position is 128.
    Store32(head.bytes + head.size + kPayloadPositionAt,
            static_cast<uint32_t>(PayloadPosition(recordOffset + Block1FieldAt(nameLength))));
    head.size += kPayloadStart;
    head.block1Taken = kPayloadStart;
  }
  return head;
}

}  // namespace daruze::format
