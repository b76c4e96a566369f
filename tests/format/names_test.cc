#include "format/names.h"

#include <cstdint>
#include <cstring>
#include <string>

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

// The quick filter of a catalog scan never turns away a name that is equal ignoring case, and turns
// away most that are not. Names of every length up to a record's name field, from an alphabet with
// letters of both cases, bytes one bit 0x20 apart that are no letters ('@' and '`', '[' and '{'),
// bytes of 0x80 and above, and the NUL; stored in a zero-padded field with bytes after the name.
TEST(EntryName, CaseBlindFilterKeepsEveryMatch) {
  const char alphabet[] = "aAzZ09@`[{.~\xe9\xc9";
  uint32_t state = 7;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  size_t turnedAway = 0, unequal = 0;
  for (int round = 0; round < 20000; ++round) {
    const size_t length = next() % 14;
    std::string wanted, stored;
    for (size_t i = 0; i < length; ++i) {
      wanted += alphabet[(next() >> 8) % (sizeof alphabet - 1)];
      stored += (next() >> 8) % 3 == 0 ? alphabet[(next() >> 8) % (sizeof alphabet - 1)] : wanted[i];
    }
    char field[13] = {};
    std::memcpy(field, stored.data(), stored.size());
    if (length < sizeof field) field[length] = static_cast<char>((next() >> 8) & 0xFF);  // what follows is not looked at
    const bool equal = EqualIgnoringCase(std::string_view(field, length), wanted);
    const bool may = CaseBlindFilter(wanted).MayMatch(field, sizeof field);
    if (equal) {
      EXPECT_TRUE(may) << wanted << " / " << stored;
    } else {
      ++unequal;
      turnedAway += may ? 0 : 1;
    }
  }
  EXPECT_GT(turnedAway, unequal / 2);
  EXPECT_TRUE(CaseBlindFilter(std::string(20, 'A')).MayMatch("B", 1));  // longer than it tests
}

// A stored name field holds a name up to its first NUL or its end; what follows the NUL is not the
// name's.
TEST(EntryName, AStoredFieldHoldsTheNameUpToItsFirstNul) {
  struct Case {
    std::string field;
    const char* wanted;
    bool matches;
  } cases[] = {
      {std::string("PHOTO.BMP\0", 10), "photo.bmp", true},
      {std::string("PHOTO.BMP\0\x7fjunk", 14), "Photo.Bmp", true},
      {"PHOTO.BMP", "photo.bmp", true},  // a field with no NUL: the name fills it
      {std::string("PHOTO.BMP\0", 10), "photo.bm", false},
      {std::string("PHOTO\0BMP\0", 10), "photo", true},
      {std::string("PHOTO\0BMP\0", 10), "photo.bmp", false},
      {std::string("PHOTO.BMPX", 10), "photo.bmp", false},
      {std::string("\0", 1), "", true},
      {std::string("P@\0", 3), "p`", false},  // '@' and '`' are no letters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameMatcher(c.wanted).Matches(c.field.data(), c.field.size()), c.matches) << c.wanted;
  }
}

}  // namespace
}  // namespace daruze::format
