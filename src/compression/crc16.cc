/*
 * Chains the one-byte table step, so data split across calls gives the same CRC.
 */
#include "compression/crc16.h"

namespace daruze::compression {

uint16_t UpdateCrc16(uint16_t crc, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) crc = UpdateCrc16(crc, bytes[i]);
  return crc;
}

}  // namespace daruze::compression
