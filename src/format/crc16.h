// CRC-16/ARC: the reflected polynomial 0xA001, initial value 0, no final inversion. The archive
// header's CRC field holds this value of a member's original bytes; the coder keeps it as it reads
// or writes those bytes, and the member archive may compute it over stored data the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace daruze::format {

namespace detail {
// kCrc16Tables[n][b]: the CRC register after byte b followed by n zero bytes, for taking eight
// bytes a step.
constexpr std::array<std::array<uint16_t, 256>, 8> MakeCrc16Tables() {
  std::array<std::array<uint16_t, 256>, 8> tables{};
  for (unsigned n = 0; n < 256; ++n) {
    unsigned value = n;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? (value >> 1) ^ 0xA001 : value >> 1;
    tables[0][n] = static_cast<uint16_t>(value);
  }
  for (unsigned t = 1; t < 8; ++t) {
    for (unsigned n = 0; n < 256; ++n) {
      unsigned previous = tables[t - 1][n];
      tables[t][n] = static_cast<uint16_t>((previous >> 8) ^ tables[0][previous & 0xFF]);
    }
  }
  return tables;
}
}  // namespace detail

inline constexpr std::array<std::array<uint16_t, 256>, 8> kCrc16Tables = detail::MakeCrc16Tables();

constexpr uint16_t UpdateCrc16(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>(kCrc16Tables[0][(crc ^ byte) & 0xFF] ^ (crc >> 8));
}

// The CRC of `count` more bytes, continuing from `crc` (0 for a fresh start).
uint16_t UpdateCrc16(uint16_t crc, const uint8_t* bytes, size_t count);

}  // namespace daruze::format
