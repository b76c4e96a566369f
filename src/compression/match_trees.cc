#include "compression/match_trees.h"

#include <bit>
#include <cstring>

namespace daruze::compression {

void MatchTrees::FillStart(uint8_t* ring) {
  unsigned p = 0;
  for (; p < 3328; ++p) ring[p] = static_cast<uint8_t>(p / 13);
  for (unsigned v = 0; v < 256; ++v) ring[p++] = static_cast<uint8_t>(v);
  for (unsigned v = 0; v < 256; ++v) ring[p++] = static_cast<uint8_t>(255 - v);
  std::memset(&ring[p], 0, 128);
  std::memset(&ring[p + 128], ' ', 128);
}

void MatchTrees::Begin(void* block) {
  links_ = static_cast<uint16_t*>(block);
  for (unsigned k = 0; k < kLinkCount; ++k) links_[k] = kNil;
  for (unsigned p = 0; p < kRingSize; ++p) up_[p] = kSpareLink;
}

namespace {

// A word loaded from 8 bytes, as a number whose highest byte is the first, so that two such
// numbers compare as their bytes do, from the first.
inline uint64_t InOrder(uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

}  // namespace

template <bool kMatch>
void MatchTrees::Insert(unsigned r) {
  ClearChildren(r);
  // The best match so far as length << kLengthShift | (kRingSize - 1 - distance), so that the
  // longest and, among equally long ones, the nearest is the greatest; 0 for none.
  constexpr unsigned kLengthShift = 12;
  static_assert(kRingSize == 1u << kLengthShift);
  unsigned best = 0;
  unsigned link = RootLink(RootHash(r));
  unsigned p = links_[link];
  // The next insert is that of the next position, and its root slot is seldom at hand.
  __builtin_prefetch(&links_[RootLink(RootHash((r + 1) & (kRingSize - 1)))]);
  const uint8_t* key = &ring_[r + 1];
  // Every string below a step lies between the nearest lower and the nearest higher string passed
  // on the way down, so it agrees with the newcomer in at least as many bytes as the lesser of
  // the two: the comparison starts there.
  unsigned lowerEqual = 0;
  unsigned higherEqual = 0;
  for (;;) {
    if (p == kNil) {
      Link(link, r);
      break;
    }
    const uint8_t* other = &ring_[p + 1];
    // Both links come with the node, and the step down selects one without a branch: which way
    // it goes is as good as random, and a missed guess costs more than waiting for the compare.
    uint32_t pair;
    std::memcpy(&pair, &links_[ChildLink(p, kLower)], 4);
    unsigned equal = lowerEqual < higherEqual ? lowerEqual : higherEqual;
    unsigned side = kHigher;
    // Both bounds are below kMirrorSize, as they come from strings that differ.
    do {
      uint64_t u;
      uint64_t v;
      std::memcpy(&u, key + equal, 8);
      std::memcpy(&v, other + equal, 8);
      if (u != v) {
        equal += static_cast<unsigned>(std::endian::native == std::endian::little ? std::countr_zero(u ^ v)
                                                                                  : std::countl_zero(u ^ v)) / 8;
        // The first differing byte decides, as the words compare in that byte order.
        side = static_cast<unsigned>(InOrder(u) > InOrder(v));
        break;
      }
      equal += 8;
    } while (equal < kMirrorSize);
    if (equal >= kMirrorSize) {
      best = kMaxMatch << kLengthShift | (kRingSize - 1 - ((r - p) & (kRingSize - 1)));
      // The newcomer replaces the equal older string.
      Link(ChildLink(r, kLower), links_[ChildLink(p, kLower)]);
      Link(ChildLink(r, kHigher), links_[ChildLink(p, kHigher)]);
      Link(up_[p], r);
      ClearChildren(p);
      up_[p] = kSpareLink;
      break;
    }
    if constexpr (kMatch) {
      // Candidates shorter than kMinMatch are taken too, and dropped at the end: one of them wins
      // only when no candidate is long enough.
      unsigned candidate = (equal + 1) << kLengthShift | (kRingSize - 1 - ((r - p) & (kRingSize - 1)));
      best = candidate > best ? candidate : best;
    }
    link = ChildLink(p, side);
    lowerEqual = side == kHigher ? equal : lowerEqual;
    higherEqual = side == kLower ? equal : higherEqual;
    // The link at the lower address is the low half of the pair on a little-endian machine.
    unsigned half = std::endian::native == std::endian::little ? side : side ^ 1;
    p = static_cast<unsigned>(pair >> (16 * half)) & 0xFFFF;
  }
  if constexpr (kMatch) {
    matchLength = best >> kLengthShift >= kMinMatch ? best >> kLengthShift : 0;
    matchPosition = kRingSize - 2 - (best & (kRingSize - 1));
  }
}

template void MatchTrees::Insert<false>(unsigned r);
template void MatchTrees::Insert<true>(unsigned r);

}  // namespace daruze::compression
