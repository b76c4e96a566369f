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

void MatchTrees::Begin(uint16_t* rootTable) {
  rootTable_ = rootTable;
  for (unsigned k = 0; k < kRootSlots; ++k) rootTable_[k] = kNil;
  for (unsigned p = 0; p < kRingSize; ++p) up_[p] = kInNoTree;
}

template <bool kMatch>
void MatchTrees::Insert(unsigned r) {
  links_[ChildLink(r, kLower)] = links_[ChildLink(r, kHigher)] = kNil;
  unsigned slot = RootHash(r);
  // The best match so far as length << kLengthShift | (kRingSize - 1 - distance), so that the
  // longest and, among equally long ones, the nearest is the greatest; 0 for none.
  constexpr unsigned kLengthShift = 12;
  static_assert(kRingSize == 1u << kLengthShift);
  unsigned best = 0;
  unsigned p = rootTable_[slot];
  if (p == kNil) {
    Link(kRootLink | slot, r);
  } else {
    const uint8_t* key = &ring_[r + 1];
    // Every string below a step lies between the nearest lower and the nearest higher string passed
    // on the way down, so it agrees with the newcomer in at least as many bytes as the lesser of
    // the two: the comparison starts there.
    unsigned lowerEqual = 0;
    unsigned higherEqual = 0;
    for (;;) {
      const uint8_t* other = &ring_[p + 1];
      // Both links come with the node, and the step down selects one without a branch: which way
      // it goes is as good as random, and a missed guess costs more than waiting for the compare.
      uint32_t pair;
      std::memcpy(&pair, &links_[ChildLink(p, kLower)], 4);
      unsigned equal = lowerEqual < higherEqual ? lowerEqual : higherEqual;
      unsigned side = kHigher;
      for (; equal < kMirrorSize; equal += 8) {
        uint64_t u;
        uint64_t v;
        std::memcpy(&u, key + equal, 8);
        std::memcpy(&v, other + equal, 8);
        if constexpr (std::endian::native == std::endian::big) {
          u = __builtin_bswap64(u);
          v = __builtin_bswap64(v);
        }
        if (u != v) {
          // As little-endian words, the first differing byte is the lowest one.
          unsigned shift = static_cast<unsigned>(std::countr_zero(u ^ v)) & ~7u;
          equal += shift / 8;
          // kHigher (1) when the newcomer's byte is the greater.
          side = static_cast<unsigned>(((u >> shift) & 0xFF) > ((v >> shift) & 0xFF));
          break;
        }
      }
      if (equal >= kMirrorSize) {
        best = kMaxMatch << kLengthShift | (kRingSize - 1 - ((r - p) & (kRingSize - 1)));
        // The newcomer replaces the equal older string.
        Link(ChildLink(r, kLower), links_[ChildLink(p, kLower)]);
        Link(ChildLink(r, kHigher), links_[ChildLink(p, kHigher)]);
        Link(up_[p], r);
        up_[p] = kInNoTree;
        break;
      }
      if constexpr (kMatch) {
        unsigned length = equal + 1;
        unsigned candidate = length >= kMinMatch ? length << kLengthShift | (kRingSize - 1 - ((r - p) & (kRingSize - 1))) : 0;
        best = candidate > best ? candidate : best;
      }
      unsigned link = ChildLink(p, side);
      lowerEqual = side == kHigher ? equal : lowerEqual;
      higherEqual = side == kLower ? equal : higherEqual;
      // The link at the lower address is the low half of the pair on a little-endian machine.
      unsigned half = std::endian::native == std::endian::little ? side : side ^ 1;
      unsigned next = static_cast<unsigned>(pair >> (16 * half)) & 0xFFFF;
      if (next == kNil) {
        links_[link] = static_cast<uint16_t>(r);
        up_[r] = static_cast<uint16_t>(link);
        break;
      }
      p = next;
    }
  }
  if constexpr (kMatch) {
    matchLength = best >> kLengthShift;
    matchPosition = kRingSize - 2 - (best & (kRingSize - 1));
  }
}

template void MatchTrees::Insert<false>(unsigned r);
template void MatchTrees::Insert<true>(unsigned r);

void MatchTrees::DeleteString(unsigned p) {
  unsigned link = up_[p];
  if (link == kInNoTree) return;
  unsigned lower = links_[ChildLink(p, kLower)];
  unsigned higher = links_[ChildLink(p, kHigher)];
  unsigned q;
  if (higher == kNil) {
    q = lower;
  } else if (lower == kNil) {
    q = higher;
  } else {
    // The highest string below the lower subtree takes p's place.
    q = lower;
    if (links_[ChildLink(q, kHigher)] != kNil) {
      do q = links_[ChildLink(q, kHigher)]; while (links_[ChildLink(q, kHigher)] != kNil);
      Link(up_[q], links_[ChildLink(q, kLower)]);
      Link(ChildLink(q, kLower), lower);
    }
    Link(ChildLink(q, kHigher), higher);
  }
  Link(link, q);
  up_[p] = kInNoTree;
}

}  // namespace daruze::compression
