/*
 * Checks that a member header is read field by field, first from an archive fixture, then from a
 * 26-byte block laid out by hand. MemberHeader looks into the caller's buffer. The second test
 * relies on that: it edits the block and asks the same object again.
 */
#include "format/member_header.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "format/crc16.h"
#include "format_fixtures.h"

namespace daruze::format {
namespace {

using testing::PeerFixture;
using testing::ReadFile;

TEST(MemberHeader, ReadsTheFieldsOfAPeerHeader) {
  std::string bytes = ReadFile(PeerFixture("lh1_small.txt.lzh"));
  ASSERT_GT(bytes.size(), 33u);
  MemberHeader header(reinterpret_cast<uint8_t*>(bytes.data()));
  EXPECT_EQ(header.HeaderSize(), 31);
  // The size byte leaves out itself and the checksum byte: 31 + 2 = 33, which is 22 bytes before
  // the name, 9 of small.txt and 2 of CRC-16.
  EXPECT_EQ(header.BlockSize(), 33u);
  EXPECT_EQ(HeaderChecksum(header.Bytes()), header.Checksum());
  EXPECT_EQ(std::string(bytes, kMethodAt, 5), "-lh1-");
  EXPECT_EQ(header.MethodCharacter(), kCompressedCharacter);
  EXPECT_EQ(header.OriginalSize(), ReadFile(PeerFixture("small.txt")).size());
  // The one byte beyond header and data is the zero that ends the archive.
  EXPECT_EQ(header.PackedSize(), bytes.size() - 33 - 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.Name()), header.NameLength()),
            "small.txt");
  EXPECT_TRUE(header.FieldsFit());
  std::string original = ReadFile(PeerFixture("small.txt"));
  EXPECT_EQ(header.Crc(),
            UpdateCrc16(0, reinterpret_cast<const uint8_t*>(original.data()), original.size()));
}

TEST(MemberHeader, ChecksumCoversEverythingBehindTheChecksumByte) {
  uint8_t block[26] = {24, 0xEE, '-', 'l', 'h', '0', '-'};
  block[kNameLengthAt] = 2;
  block[kNameAt] = 'A';
  block[kNameAt + 1] = 'B';
  block[24] = 0xFF;  // CRC-16 field
  block[25] = 0x02;
  // The sum is 740, of which the low byte 0xE4 is kept; 24 and 0xEE stay out of it.
  EXPECT_EQ(HeaderChecksum(block), ('-' + 'l' + 'h' + '0' + '-' + 2 + 'A' + 'B' + 0xFF + 2) & 0xFF);
  MemberHeader header(block);
  EXPECT_EQ(header.Crc(), 0x02FF);
  EXPECT_TRUE(header.FieldsFit());
  block[kHeaderSizeAt] = 23;  // the name would reach into the CRC-16 field
  EXPECT_FALSE(header.FieldsFit());
  // Even without a name the block needs 22 + 2 bytes, so a size of 22; 21 is one short.
  block[kHeaderSizeAt] = 21;
  block[kNameLengthAt] = 0;
  EXPECT_FALSE(header.FieldsFit());
}

}  // namespace
}  // namespace daruze::format
