// CRC-16 of member data as level-0 archives store it: CRC-16/ARC (reflected polynomial 0xA001,
// initial value 0, no final inversion). Used where the member archive copies stored members itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace daruze::archive {

// The CRC after `count` more bytes, given the CRC of the bytes before them.
uint16_t UpdateCrc16(uint16_t crc, const uint8_t* bytes, size_t count);

}  // namespace daruze::archive
