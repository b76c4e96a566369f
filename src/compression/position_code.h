// The fixed prefix code of match positions. A position 0-4095 is sent as the code of its upper six
// bits u (3 to 8 bits, canonical: each code is the previous one plus one, shifted left when the
// length grows) followed by its lower six bits, high bit first. Decoding looks the first byte of
// the code up: every byte begins with exactly one code.
#pragma once

#include <array>
#include <cstdint>

namespace daruze::compression {

struct PositionCodeTable {
  std::array<uint8_t, 64> length{};        // L(u), 3-8
  std::array<uint8_t, 64> code{};          // the code of u, right-aligned
  std::array<uint8_t, 256> upperOf{};      // the u whose code begins byte b
  std::array<uint8_t, 256> lengthOf{};     // L of that u
};

namespace detail {
constexpr PositionCodeTable MakePositionCodeTable() {
  PositionCodeTable table;
  // How many values of u take each code length 3-8.
  constexpr unsigned kCountOfLength[9] = {0, 0, 0, 1, 3, 8, 12, 24, 16};
  unsigned u = 0;
  unsigned code = 0;
  for (unsigned length = 3; length <= 8; ++length) {
    for (unsigned k = 0; k < kCountOfLength[length]; ++k, ++u, ++code) {
      table.length[u] = static_cast<uint8_t>(length);
      table.code[u] = static_cast<uint8_t>(code);
      unsigned first = code << (8 - length);
      for (unsigned b = first; b < first + (1u << (8 - length)); ++b) {
        table.upperOf[b] = static_cast<uint8_t>(u);
        table.lengthOf[b] = static_cast<uint8_t>(length);
      }
    }
    code <<= 1;
  }
  return table;
}
}  // namespace detail

inline constexpr PositionCodeTable kPositionCode = detail::MakePositionCodeTable();

}  // namespace daruze::compression
