#include "format/crc16.h"

namespace daruze::format {

uint16_t UpdateCrc16(uint16_t crc, const uint8_t* bytes, size_t count) {
  const auto& t = kCrc16Tables;
  for (; count >= 8; count -= 8, bytes += 8) {
    unsigned low = (crc ^ bytes[0]) & 0xFF;
    unsigned high = ((crc >> 8) ^ bytes[1]) & 0xFF;
    crc = static_cast<uint16_t>(t[7][low] ^ t[6][high] ^ t[5][bytes[2]] ^ t[4][bytes[3]] ^
                                t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]]);
  }
  for (size_t i = 0; i < count; ++i) crc = UpdateCrc16(crc, bytes[i]);
  return crc;
}

}  // namespace daruze::format
