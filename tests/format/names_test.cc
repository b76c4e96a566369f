/*
 * Pins down the rules for names: how one is cut from a path, compared with a stored one, and
 * accepted for an entry. The separators tie the rules together, since a name holding a character
 * that LastComponent cuts at is refused as an entry name. Both comparisons fold ASCII letters
 * alone.
 */
#include "format/names.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "format/member_header.h"

namespace daruze::format {
namespace {

TEST(LastComponent, AfterTheLastSlashBackslashOrColon) {
  EXPECT_EQ(LastComponent("/img/A.BMP"), "A.BMP");
  EXPECT_EQ(LastComponent("C:\\IMG\\A.BMP"), "A.BMP");
  EXPECT_EQ(LastComponent("C:A.BMP"), "A.BMP");
  EXPECT_EQ(LastComponent("A.BMP"), "A.BMP");
}

// Whichever separator comes last wins, even when kinds are mixed, and a path that ends in one
// gives an empty name.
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
  for (const Case& c : cases) EXPECT_EQ(LastComponent(c.path), c.last) << c.path;
}

// The pairs [ and {, 0xC4 and 0xE4 differ by 0x20 just as A and a do, so folding by that bit alone
// would wrongly match them.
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
    // The stored name comes with its length, and a name that is merely a prefix of the other must
    // not match.
    EXPECT_EQ(NamesMatch(reinterpret_cast<const uint8_t*>(c.stored), std::strlen(c.stored), c.name),
              c.match)
        << c.stored << " / " << c.name;
  }
}

TEST(EntryName, ValidNamesAndCaseBlindComparison) {
  for (const char* good : {"A", "PHOTO.BMP", "ABCDEFGH.IJK", "a b~1.x"}) {
    EXPECT_TRUE(IsValidEntryName(good)) << good;
  }
  // ABCDEFGH.IJK above has 12 characters and passes; this first long one has 13.
  for (const char* bad : {"", "ABCDEFGHI.JKL", ".", "..", ".HOTO.BMP", "A/B", "A\\B", "C:B"}) {
    EXPECT_FALSE(IsValidEntryName(bad)) << bad;
  }
  EXPECT_FALSE(IsValidEntryName(nullptr));
  EXPECT_TRUE(EqualIgnoringCase("photo.bmp", "PHOTO.BMP"));
  EXPECT_FALSE(EqualIgnoringCase("PHOTO.BMP", "PHOTO.BM"));
  EXPECT_FALSE(EqualIgnoringCase("\xe9", "\xc9"));  // only A-Z fold
}

}  // namespace
}  // namespace daruze::format
