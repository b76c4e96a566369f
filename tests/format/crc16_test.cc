#include "format/crc16.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace daruze::format {
namespace {

// Long runs take a faster path than single bytes do where the processor allows; both must agree
// at every length around its block sizes, from any start in memory and from any running value.
TEST(Crc16, RunsAgreeWithByteByByteAtEveryLength) {
  std::vector<uint8_t> bytes(1200);
  uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245 + 12345;
    byte = static_cast<uint8_t>(state >> 16);
  }
  for (size_t count = 0; count <= 1100; ++count) {
    for (uint16_t start : {uint16_t{0}, uint16_t{0x8005}, uint16_t{0xFFFF}}) {
      size_t offset = count % 13;
      uint16_t expected = start;
      for (size_t i = 0; i < count; ++i) expected = UpdateCrc16(expected, bytes[offset + i]);
      ASSERT_EQ(UpdateCrc16(start, bytes.data() + offset, count), expected) << count << " from " << start;
    }
  }
  EXPECT_EQ(UpdateCrc16(0, reinterpret_cast<const uint8_t*>("123456789"), 9), 0xBB3D);
}

}  // namespace
}  // namespace daruze::format
