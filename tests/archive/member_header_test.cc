/*
 * Reads member headers through a MemberHeader laid over a byte buffer and compares its answers
 * with a peer fixture, its uncompressed original and a hand-built block. The two name helpers are
 * then run over tables of cases, where each failure prints the case that caused it.
 */
#include "archive/member_header.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "format/crc16.h"
#include "test_files.h"

namespace daruze::archive {
namespace {

using testing::Fixture;
using testing::ReadFile;

TEST(MemberHeader, ReadsTheFieldsOfAPeerHeader) {
  std::string bytes = ReadFile(Fixture("peer/lh1_small.txt.lzh"));
  ASSERT_GT(bytes.size(), 33u);
  MemberHeader header(reinterpret_cast<uint8_t*>(bytes.data()));
  EXPECT_EQ(header.HeaderSize(), 31);
  EXPECT_EQ(header.BlockSize(), 33u);
  EXPECT_EQ(HeaderChecksum(header.Bytes()), header.Checksum());
  EXPECT_EQ(std::string(bytes, kMethodAt, 5), "-lh1-");
  EXPECT_EQ(header.MethodCharacter(), kCompressedCharacter);
  EXPECT_EQ(header.OriginalSize(), ReadFile(Fixture("peer/small.txt")).size());
  // The file is the 33-byte header block, the packed data and one closing byte, so the rest must
  // equal the stored packed size.
  EXPECT_EQ(header.PackedSize(), bytes.size() - 33 - 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.Name()), header.NameLength()),
            "small.txt");
  EXPECT_TRUE(header.FieldsFit());
  std::string original = ReadFile(Fixture("peer/small.txt"));
  EXPECT_EQ(header.Crc(),
            format::UpdateCrc16(0, reinterpret_cast<const uint8_t*>(original.data()), original.size()));
}

TEST(MemberHeader, ChecksumCoversEverythingBehindTheChecksumByte) {
  uint8_t block[26] = {24, 0xEE, '-', 'l', 'h', '0', '-'};
  block[kNameLengthAt] = 2;
  block[kNameAt] = 'A';
  block[kNameAt + 1] = 'B';
  block[24] = 0xFF;  // CRC-16 field
  block[25] = 0x02;
  // The sum starts at byte 2, so the size 24 and the deliberately wrong 0xEE stay out: the bytes
  // add up to 740, and the low eight bits are 228.
  EXPECT_EQ(HeaderChecksum(block), ('-' + 'l' + 'h' + '0' + '-' + 2 + 'A' + 'B' + 0xFF + 2) & 0xFF);
  MemberHeader header(block);
  EXPECT_EQ(header.Crc(), 0x02FF);
  EXPECT_TRUE(header.FieldsFit());
  block[kHeaderSizeAt] = 23;  // the name would reach into the CRC-16 field
  EXPECT_FALSE(header.FieldsFit());
  // Even with an empty name, 21 is one too small: the block above needs 24 for a two-byte name, so
  // 22 is the least.
  block[kHeaderSizeAt] = 21;
  block[kNameLengthAt] = 0;
  EXPECT_FALSE(header.FieldsFit());
}

// Slash, backslash and colon all separate, also when mixed, and a path that ends in one yields an
// empty string.
TEST(LastComponent, TakesTheTextAfterTheLastSeparator) {
  struct Case {
    const char* path;
    const char* last;
  } cases[] = {
      {"img01.bmp", "img01.bmp"},         {"C:\\IMAGES\\img01.bmp", "img01.bmp"},
      {"/tmp/lib/img01.bmp", "img01.bmp"}, {"a:b", "b"},
      {"dir/sub\\x:y", "y"},              {"C:\\IMAGES\\", ""},
      {"C:", ""},                          {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(LastComponent(c.path), c.last) << c.path;
}

// '[' and '{', like 0xC4 and 0xE4, differ by 0x20 just as letter cases do, so folding by that bit
// alone would fail here.
TEST(NamesMatch, IgnoresTheCaseOfAsciiLettersOnly) {
  struct Case {
    const char* stored;
    const char* name;
    bool match;
  } cases[] = {
      {"IMG01.BMP", "img01.bmp", true},  {"img01.bmp", "IMG01.BMP", true},
      {"IMG01.BMP", "IMG01.BM", false},  {"IMG01.BM", "IMG01.BMP", false},
      {"[A]", "{a}", false},             {"\xC4.BIN", "\xE4.bin", false},
      {"\xE4.BIN", "\xE4.bin", true},    {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamesMatch(reinterpret_cast<const uint8_t*>(c.stored), std::strlen(c.stored), c.name),
              c.match)
        << c.stored << " / " << c.name;
  }
}

}  // namespace
}  // namespace daruze::archive
