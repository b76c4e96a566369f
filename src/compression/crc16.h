// CRC-16/ARC: the reflected polynomial 0xA001, initial value 0, no final inversion. The archive
// header's CRC field holds this value of a member's original bytes; the coder keeps it as it reads
// or writes those bytes, and the member archive may compute it over stored data with the same table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace daruze::compression {

namespace detail {
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (unsigned n = 0; n < 256; ++n) {
    unsigned value = n;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? (value >> 1) ^ 0xA001 : value >> 1;
    table[n] = static_cast<uint16_t>(value);
  }
  return table;
}
}  // namespace detail

inline constexpr std::array<uint16_t, 256> kCrc16Table = detail::MakeCrc16Table();

constexpr uint16_t UpdateCrc16(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>(kCrc16Table[(crc ^ byte) & 0xFF] ^ (crc >> 8));
}

// The CRC of `count` more bytes, continuing from `crc` (0 for a fresh start).
uint16_t UpdateCrc16(uint16_t crc, const uint8_t* bytes, size_t count);

}  // namespace daruze::compression
