// The two rules a salvage search judges offsets by: what makes a member header plausible, and what
// makes a record plausible.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "format/catalog_record.h"
#include "format/member_header.h"

namespace daruze::format {
namespace {

// A header of this library's layout for CHECKER.BMP with 10 packed bytes behind it, changed by
// `change`, judged with `extra` bytes more or fewer than the data in the file.
HeaderFlaw Judge(const std::function<void(std::vector<uint8_t>&)>& change, int extra = 0) {
  // 257 is the largest header there can be: its size byte H, at most 255, leaves 2 bytes of the
  // header uncounted.
  std::vector<uint8_t> header(257);
  LayOutNewHeader(header.data(), "CHECKER.BMP", 100, 0, 0x21, 0x20);
  MemberHeader(header.data()).SetPackedSize(10);
  // Runs after the fields are laid out, so a case can overwrite any of them, the packed size too.
  change(header);
  // Reckoned from the changed H, so raising H by 3 also lengthens the file by 3 and the data still
  // fits. The 10 is fixed: a case that sets the packed size to 0 changes only the header.
  const uint64_t available = header[kHeaderSizeAt] + 2 + 10 + extra;
  return FlawOf(header.data(), available);
}

// Changes the name, its length and H together, so that a case tests the name alone and not fields
// that fall outside the header. The checksum goes stale, which FlawOf does not mind.
void Rename(std::vector<uint8_t>& header, const std::string& name) {
  header[kNameLengthAt] = static_cast<uint8_t>(name.size());
  std::memcpy(header.data() + kNameAt, name.data(), name.size());
  header[kHeaderSizeAt] = static_cast<uint8_t>(kFixedHeaderSize + name.size());
}

TEST(PlausibilityTest, MemberHeaders) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    // 0 ends the file with the data and -1 takes the data's last byte. -11 takes all 10 data bytes
    // and one more, leaving H + 1 of the header's H + 2 bytes.
    int extra;
    HeaderFlaw flaw;
  };
  const Case cases[] = {
      {"as written, its data up to the end of the file", [](auto&) {}, 0, HeaderFlaw::None},
      {"its checksum is not looked at", [](auto& h) { h[kChecksumAt] ^= 0x5A; }, 0, HeaderFlaw::None},
      {"stored", [](auto& h) { h[kMethodCharacterAt] = '0'; }, 0, HeaderFlaw::None},
      {"a name in lower case", [](auto& h) { Rename(h, "checker.bmp"); }, 0, HeaderFlaw::None},
      {"a name of 12 bytes", [](auto& h) { Rename(h, "ABCDEFGH.BMP"); }, 0, HeaderFlaw::None},
      {"H larger than its fields", [](auto& h) { h[kHeaderSizeAt] += 3; }, 0, HeaderFlaw::None},
      {"the file ends in the header", [](auto& h) { MemberHeader(h.data()).SetPackedSize(0); }, -11, HeaderFlaw::CutShort},
      {"H of 0", [](auto& h) { h[kHeaderSizeAt] = 0; }, 0, HeaderFlaw::CutShort},
      {"H below 22", [](auto& h) { h[kHeaderSizeAt] = 21; }, 0, HeaderFlaw::FieldsOutside},
      {"a name past H", [](auto& h) { h[kNameLengthAt] = 12; }, 0, HeaderFlaw::FieldsOutside},
      {"method -lh5-", [](auto& h) { h[kMethodCharacterAt] = '5'; }, 0, HeaderFlaw::UnknownMethod},
      {"method -lz1-", [](auto& h) { h[kMethodAt + 2] = 'z'; }, 0, HeaderFlaw::UnknownMethod},
      {"level 1", [](auto& h) { h[kLevelAt] = 1; }, 0, HeaderFlaw::OtherLevel},
      {"no name", [](auto& h) { Rename(h, ""); }, 0, HeaderFlaw::NotAnEntryName},
      {"a name of 13 bytes", [](auto& h) { Rename(h, "ABCDEFGHI.BMP"); }, 0, HeaderFlaw::NotAnEntryName},
      {"a directory in the name", [](auto& h) { Rename(h, "SUB\\IMG.BMP"); }, 0, HeaderFlaw::NotAnEntryName},
      {"a name that begins with a dot", [](auto& h) { Rename(h, ".HECKER.BMP"); }, 0, HeaderFlaw::NotAnEntryName},
      {"a NUL in the name", [](auto& h) { h[kNameAt + 3] = 0; }, 0, HeaderFlaw::NotAnEntryName},
      {"data past the end of the file", [](auto&) {}, -1, HeaderFlaw::DataPastEnd},
  };
  for (const Case& c : cases) EXPECT_EQ(Judge(c.change, c.extra), c.flaw) << c.what;
  // With no bytes available the pointer must not be read, so null is allowed.
  EXPECT_EQ(FlawOf(nullptr, 0), HeaderFlaw::CutShort);
}

TEST(PlausibilityTest, Records) {
  struct Case {
    const char* what;
    // Built with an explicit length, since a string made from the literal alone would stop at the
    // first NUL.
    std::string name;  // the name field, its NUL included
    // The cases pin the edges of block 1: with kind 1, 16 bytes pass and 15 do not; with kind 0,
    // an empty block passes and 1 byte does not.
    int64_t block1, block2;
    uint16_t kind;
    int64_t available;  // 0: exactly the record's size
    bool plausible;
  };
  const Case cases[] = {
      {"empty blocks", std::string("A.BMP\0", 6), 0, 0, 0, 0, true},
      {"kind 1 of 16 bytes", std::string("A\0", 2), 16, 3, 1, 0, true},
      {"kind 2 of 2 bytes", std::string("A\0", 2), 2, 0, 2, 0, true},
      {"a deleted record", std::string(".HOTO.BMP\0", 10), 0, 0, 0, 0, true},
      {"a NUL inside the name", std::string("AB\0C\0", 5), 0, 0, 0, 0, true},
      {"room behind it", std::string("A\0", 2), 0, 0, 0, 100, true},
      {"a name length of 1", std::string("\0", 1), 0, 0, 0, 0, false},
      {"a name length of 14", std::string("ABCDEFGHIJKLM\0", 14), 0, 0, 0, 0, false},
      {"a name that begins with NUL", std::string("\0A\0", 3), 0, 0, 0, 0, false},
      {"no NUL at the end", std::string("AB", 2), 0, 0, 0, 0, false},
      {"block 1 of 1 byte", std::string("A\0", 2), 1, 0, 0, 0, false},
      {"kind 1 of 15 bytes", std::string("A\0", 2), 15, 0, 1, 0, false},
      {"kind 3", std::string("A\0", 2), 4, 0, 3, 0, false},
      {"a negative block 1", std::string("A\0", 2), -4, 0, 0, 0, false},
      {"a negative block 2", std::string("A\0", 2), 0, -1, 0, 0, false},
      {"a byte past the end", std::string("A\0", 2), 0, 5, 0, -1, false},
  };
  for (const Case& c : cases) {
    const auto length = static_cast<uint16_t>(c.name.size());
    const int64_t size = RecordSize(length, c.block1, c.block2);
    // A positive figure is the room itself, while 0 or less is added to the record's size: 100
    // means 100 bytes, -1 one byte short. For a negative block the room follows the shrunken size,
    // so the record seems to fit and the sign itself must refuse it.
    const int64_t available = c.available > 0 ? c.available : size + c.available;
    EXPECT_EQ(IsPlausibleRecord(length, reinterpret_cast<const uint8_t*>(c.name.data()), c.block1, c.kind, c.block2,
                                available),
              c.plausible)
        << c.what;
  }
}

}  // namespace
}  // namespace daruze::format
