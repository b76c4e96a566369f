#include "format/catalog_record.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace daruze::format {
namespace {

TEST(CatalogRecord, Block1KindRule) {
  struct Case {
    int64_t length;
    uint16_t kind;
    bool sound;
  } cases[] = {
      {0, 0, true},   {1, 0, false},  {-1, 1, false}, {2, 2, true},   {2, 1, false},
      {15, 1, false}, {16, 1, true},  {40, 1, true},  {2, 3, false},  {20, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSoundBlock1(c.length, c.kind), c.sound) << c.length << "/" << c.kind;
}

TEST(CatalogRecord, HeadOfANewRecord) {
  // Kind 1: the head takes the block's first 16 bytes, with the payload position put in.
  std::vector<uint8_t> block(20, 0xAB);
  block[0] = 1;
  block[1] = 0;
  RecordHead head = EncodeRecordHead("PHOTO.BMP", block.data(), 20, 1000);
  ASSERT_EQ(head.size, 2u + 10 + 4 + 16);
  EXPECT_EQ(head.block1Taken, 16u);
  EXPECT_EQ(Load16(head.bytes), 10);
  EXPECT_EQ(head.bytes[2 + 9], 0);  // the NUL
  EXPECT_EQ(Load32(head.bytes + 12), 20u);
  // Block 1 starts at 1000 + 2 + 10 + 4; its byte 16 is the payload.
  EXPECT_EQ(Load32(head.bytes + 16 + kPayloadPositionAt), 1000u + 2 + 10 + 4 + 16);
  EXPECT_EQ(PayloadPosition(1000 + Block1FieldAt(10)), 1000 + 2 + 10 + 4 + 16);
  EXPECT_EQ(head.bytes[16 + 2], 0xAB);

  // Kind 2 and an empty block 1: the head ends behind block 1's length field.
  block[0] = 2;
  head = EncodeRecordHead("A", block.data(), 20, 0);
  EXPECT_EQ(head.size, 2u + 2 + 4);
  EXPECT_EQ(head.block1Taken, 0u);
  head = EncodeRecordHead("A", nullptr, 0, 0);
  EXPECT_EQ(head.size, 2u + 2 + 4);
  EXPECT_EQ(RecordSize(2, 0, 0), 16);
  EXPECT_EQ(Block2FieldAt(2, 20), 2 + 2 + 4 + 20);
}

}  // namespace
}  // namespace daruze::format
