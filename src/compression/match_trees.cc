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

// `higher` when keyOrder is above otherOrder, else `lower`, by a conditional move: compilers make
// a branch of the plain choice, and a step down is as likely to go either way.
inline unsigned ChooseHigher(uint64_t keyOrder, uint64_t otherOrder, unsigned lower, unsigned higher) {
#if defined(__x86_64__)
  asm("cmp %[other], %[key]\n\tcmova %[higher], %[lower]"
      : [lower] "+r"(lower)
      : [key] "r"(keyOrder), [other] "r"(otherOrder), [higher] "r"(higher)
      : "cc");
  return lower;
#else
  return keyOrder > otherOrder ? higher : lower;
#endif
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
    // Each comparison starts at the first byte after the tree's own. Every string below a step
    // agrees with the newcomer in at least as many bytes as the nearer of the lower and the higher
    // string passed on the way down, but starting there would make the next step wait for this
    // one's count of equal bytes, and most steps end in the first word anyway.
    unsigned equal = 0;
    unsigned side = kHigher;
    uint64_t keyOrder = 0;
    uint64_t otherOrder = 0;
    do {
      uint64_t u;
      uint64_t v;
      std::memcpy(&u, key + equal, 8);
      std::memcpy(&v, other + equal, 8);
      if (u != v) {
        equal += static_cast<unsigned>(std::endian::native == std::endian::little ? std::countr_zero(u ^ v)
                                                                                  : std::countl_zero(u ^ v)) / 8;
        // The first differing byte decides, as the words compare in that byte order.
        keyOrder = InOrder(u);
        otherOrder = InOrder(v);
        side = static_cast<unsigned>(keyOrder > otherOrder);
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
    // The link at the lower address is the low half of the pair on a little-endian machine.
    bool little = std::endian::native == std::endian::little;
    p = ChooseHigher(keyOrder, otherOrder, little ? pair & 0xFFFF : pair >> 16, little ? pair >> 16 : pair & 0xFFFF);
  }
  if constexpr (kMatch) {
    matchLength = best >> kLengthShift >= kMinMatch ? best >> kLengthShift : 0;
    matchPosition = kRingSize - 2 - (best & (kRingSize - 1));
  }
}

template void MatchTrees::Insert<false>(unsigned r);
template void MatchTrees::Insert<true>(unsigned r);

}  // namespace daruze::compression
