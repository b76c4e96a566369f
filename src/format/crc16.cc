#include "format/crc16.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define DARUZE_CRC16_FOLDING 1
#endif

namespace daruze::format {
namespace {

// Eight bytes a step through the tables, then byte by byte.
uint16_t UpdateByTables(uint16_t crc, const uint8_t* bytes, size_t count) {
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

#ifdef DARUZE_CRC16_FOLDING

// Folding with carry-less multiplication. The CRC of a message is its polynomial (the first bit,
// the low bit of the first byte, highest) times x^16, modulo P = x^16 + x^15 + x^2 + 1. A 16-byte
// block X that d more bits follow counts as X * x^d; with X = H * x^64 + L (H its first eight
// bytes), that is congruent to H * (x^(d + 64) mod P) + L * (x^d mod P), a polynomial below degree
// 80 that fits one block, to which the block d bits on is added.
//
// Loaded as two little-endian words, a block holds its coefficients reflected: bit i of the first
// word is the coefficient of x^(127 - i). The product of two reflected words is the reflected
// product times x, so the constants are taken one power lower.
constexpr uint32_t PowerModP(unsigned n) {
  uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if ((r & 0x10000) != 0) r ^= 0x18005;
  }
  return r;
}

// A polynomial below degree 16 as a reflected word: bit i holds the coefficient of x^(63 - i).
constexpr uint64_t Reflected(uint32_t polynomial) {
  uint64_t word = 0;
  for (unsigned d = 0; d < 16; ++d) {
    if ((polynomial >> d & 1) != 0) word |= uint64_t{1} << (63 - d);
  }
  return word;
}

// The constants that carry the first and the second half of a block over `distance` bits.
struct FoldConstants {
  uint64_t firstHalf;
  uint64_t secondHalf;
};
constexpr FoldConstants ConstantsFor(unsigned distance) {
  return {Reflected(PowerModP(distance + 64 - 1)), Reflected(PowerModP(distance - 1))};
}
constexpr FoldConstants kOverFour = ConstantsFor(512);
constexpr FoldConstants kOverOne = ConstantsFor(128);

// The first half's constant in the low half of the register, as the first half of a block is.
[[gnu::target("pclmul")]] inline __m128i Register(FoldConstants constants) {
  return _mm_set_epi64x(static_cast<long long>(constants.secondHalf),
                        static_cast<long long>(constants.firstHalf));
}

// `block` carried on as far as `constants` take it, and added to `onto`.
[[gnu::target("pclmul")]] inline __m128i Fold(__m128i block, __m128i constants, __m128i onto) {
  __m128i first = _mm_clmulepi64_si128(block, constants, 0x00);
  __m128i second = _mm_clmulepi64_si128(block, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(first, second), onto);
}

[[gnu::target("pclmul")]] inline __m128i Load(const uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Requires count >= 64. Four blocks are carried at once, each over the other three, so that the
// multiplications overlap; they then fold into one, which takes the last whole blocks.
[[gnu::target("pclmul")]] uint16_t UpdateByFolding(uint16_t crc, const uint8_t* bytes, size_t count) {
  // The register's start value enters as the first two bytes of the message would.
  __m128i blocks[4] = {_mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(crc)), Load(bytes + 16),
                       Load(bytes + 32), Load(bytes + 48)};
  size_t at = 64;
  const __m128i overFour = Register(kOverFour);
  for (; count - at >= 64; at += 64) {
    for (unsigned k = 0; k < 4; ++k) blocks[k] = Fold(blocks[k], overFour, Load(bytes + at + 16 * k));
  }
  const __m128i overOne = Register(kOverOne);
  __m128i block = Fold(Fold(Fold(blocks[0], overOne, blocks[1]), overOne, blocks[2]), overOne, blocks[3]);
  for (; count - at >= 16; at += 16) block = Fold(block, overOne, Load(bytes + at));
  uint8_t folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), block);
  return UpdateByTables(UpdateByTables(0, folded, 16), bytes + at, count - at);
}

bool CanFold() {
  // Asked of the processor once, on the first input long enough to fold (and not before main, as
  // the compiler's own feature test would: in a virtual machine each question may cost microseconds).
  static const bool supported = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_PCLMUL) != 0;
  }();
  return supported;
}

#endif

}  // namespace

uint16_t UpdateCrc16(uint16_t crc, const uint8_t* bytes, size_t count) {
#ifdef DARUZE_CRC16_FOLDING
  if (count >= 64 && CanFold()) return UpdateByFolding(crc, bytes, count);
#endif
  return UpdateByTables(crc, bytes, count);
}

}  // namespace daruze::format
