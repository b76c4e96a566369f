// The match trees' shortcut for a string that equals one a given distance back, against the plain
// descent: two dictionaries fed the same bytes, one told a distance at every position (the true one
// of its last match, or a wrong one), find the same matches all the way.
#include "compression/match_trees.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace daruze::compression {
namespace {

// A 24-bit picture of `width` by `height`: flat bands, a frame, a slanted line and some noise, so
// that runs, copies of the row above and short matches all occur.
std::vector<uint8_t> Picture(unsigned width, unsigned height) {
  std::vector<uint8_t> bytes;
  uint32_t seed = 12345;
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      uint8_t shade = static_cast<uint8_t>(y / 16 * 40);
      if (x == y % width || x == 0 || y == 7) shade = 0;
      seed = seed * 1103515245u + 12345u;
      if (y > height - 8 && (seed >> 28) == 0) shade = static_cast<uint8_t>(seed >> 20);
      bytes.insert(bytes.end(), {shade, static_cast<uint8_t>(shade / 2), 0xFF});
    }
  }
  return bytes;
}

TEST(MatchTreesTest, AStringTakenForAnEqualOneFindsWhatTheDescentFinds) {
  const std::vector<uint8_t> input = Picture(150, 120);
  std::vector<uint16_t> blocks(2 * MatchTrees::kBlockBytes / sizeof(uint16_t));
  MatchTrees plain;
  MatchTrees told;
  plain.Begin(blocks.data());
  told.Begin(blocks.data() + MatchTrees::kBlockBytes / sizeof(uint16_t));
  constexpr unsigned kMask = MatchTrees::kRingSize - 1;
  unsigned r = MatchTrees::kRingSize - MatchTrees::kMaxMatch;
  unsigned s = 0;
  size_t next = 0;
  for (MatchTrees* trees : {&plain, &told}) {
    trees->InitRing();
    for (unsigned k = 0; k < MatchTrees::kMaxMatch; ++k) trees->Ring()[r + k] = input[k];
    for (unsigned p = r - 1; p >= r - MatchTrees::kMaxMatch; --p) trees->InsertString(p);
  }
  next = MatchTrees::kMaxMatch;
  unsigned lastDistance = 3;
  unsigned replaced = 0;
  for (size_t step = 0; step + MatchTrees::kMaxMatch < input.size(); ++step) {
    plain.InsertAndMatch(r);
    // Every third position is told a distance that is seldom right, first or second.
    const unsigned wild = static_cast<unsigned>(1 + step % 4000);
    const unsigned hint = step % 3 == 0 ? wild : lastDistance;
    told.InsertAndMatch(r, step % 2 == 0 ? hint : wild, step % 2 == 0 ? wild : hint);
    ASSERT_EQ(told.matchLength, plain.matchLength) << "at " << step;
    if (plain.matchLength != 0) {
      ASSERT_EQ(told.matchPosition, plain.matchPosition) << "at " << step;
    }
    if (plain.matchLength == MatchTrees::kMaxMatch) {
      replaced += hint == plain.matchPosition + 1 || wild == plain.matchPosition + 1;
      lastDistance = plain.matchPosition + 1;
    }
    for (MatchTrees* trees : {&plain, &told}) {
      trees->DeleteString(s);
      trees->Store(s, input[next]);
    }
    ++next;
    s = (s + 1) & kMask;
    r = (r + 1) & kMask;
  }
  // The shortcut was taken, and often.
  EXPECT_GT(replaced, input.size() / 4);
}

}  // namespace
}  // namespace daruze::compression
