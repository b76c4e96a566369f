// The compressor's dictionary: the 4096-byte ring and its index of positions. Every position in the
// index heads the string of the 60 bytes from it; positions hang in binary search trees whose roots
// sit in a table of 32768 slots chosen by RootHash (the first byte, and seven bits of the exclusive
// or of the next two). All strings of one tree share their first byte and are ordered by the next
// 59; no two are equal, as an equal newcomer replaces the older string.
//
// The ring carries 59 mirror bytes of positions 0-58 behind position 4095 so that a string can be
// compared without wrapping. The mirror is written only as the compressor stores input bytes at
// those positions, so it keeps what an earlier compression left there.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace daruze::compression {

class MatchTrees {
 public:
  static constexpr unsigned kRingSize = 4096;
  static constexpr unsigned kMaxMatch = 60;
  static constexpr unsigned kMinMatch = 3;
  static constexpr uint16_t kNil = kRingSize;
  static constexpr unsigned kRootSlots = 32768;
  static constexpr unsigned kMirrorSize = kMaxMatch - 1;

 private:
  // Every link is an entry of one table, so that whatever holds a position is written the same way:
  // the two subtrees of each position (and of kNil, which absorb the writes made through a NIL
  // link), the spare link that holds the positions in no tree, and the root slots.
  static constexpr unsigned kSpareLink = 2 * (kRingSize + 1);
  static constexpr unsigned kFirstRootLink = kSpareLink + 1;
  static constexpr unsigned kLinkCount = kFirstRootLink + kRootSlots;

 public:
  static constexpr size_t kBlockBytes = kLinkCount * sizeof(uint16_t);

  MatchTrees() = default;
  MatchTrees(const MatchTrees&) = delete;
  MatchTrees& operator=(const MatchTrees&) = delete;

  // Fills positions 0-4095 with the start pattern; the mirror is left as it is.
  void InitRing() { FillStart(ring_); }
  // Writes the start pattern of positions 0-4095 to `ring`.
  static void FillStart(uint8_t* ring);
  // Takes `block` (kBlockBytes, suitably aligned for 16-bit entries) as the table of links and the
  // roots, and empties every tree.
  void Begin(void* block);

  uint8_t* Ring() { return ring_; }
  std::array<uint8_t, kMirrorSize> MirrorBytes() const {
    std::array<uint8_t, kMirrorSize> mirror;
    std::memcpy(mirror.data(), ring_ + kRingSize, kMirrorSize);
    return mirror;
  }
  void SetMirrorBytes(const std::array<uint8_t, kMirrorSize>& mirror) {
    std::memcpy(ring_ + kRingSize, mirror.data(), kMirrorSize);
  }
  // Moves the kMirrorSize bytes at `mirror` on as a compression of an input of `length` bytes
  // moves them; `tail` holds the input's last min(length, kRingSize) bytes.
  static void AdvanceMirror(uint8_t* mirror, const uint8_t* tail, uint64_t length);
  uint8_t* Mirror() { return ring_ + kRingSize; }
  // Stores an input byte at position p, in the mirror too when p has a mirror byte.
  void Store(unsigned p, uint8_t byte) {
    ring_[p] = byte;
    if (p < kMirrorSize) ring_[kRingSize + p] = byte;
  }

  unsigned RootHash(unsigned p) const {
    return (ring_[p] + (static_cast<unsigned>(ring_[p + 1] ^ ring_[p + 2]) << 8)) & (kRootSlots - 1);
  }

  // Adds the string at r to its tree.
  //
  // The string at r may equal the one `first` or `second` (1-4095, or 0 for none) before it. When
  // it does, and that one is in a tree, the descent would end there: no two strings of a tree are
  // equal, the trees stay in order (a string's bytes do not change while it is in one), and a
  // search for a string finds the equal one. The newcomer then takes its place straight away.
  void InsertString(unsigned r, unsigned first = 0, unsigned second = 0) {
    if (!ReplaceEqual(r, first) && !ReplaceEqual(r, second)) Insert<false>(r);
  }
  // Adds the string at r, as InsertString does, and sets matchLength (0, or 3-60) and
  // matchPosition (distance - 1) to the longest earlier string found on the way, the nearest among
  // equally long ones (an equal one is the only one of 60 bytes).
  void InsertAndMatch(unsigned r, unsigned first = 0, unsigned second = 0) {
    if (ReplaceEqual(r, first)) {
      matchLength = kMaxMatch;
      matchPosition = first - 1;
    } else if (ReplaceEqual(r, second)) {
      matchLength = kMaxMatch;
      matchPosition = second - 1;
    } else {
      Insert<true>(r);
    }
  }
  // Takes the string at p out of its tree; nothing when p is in none.
  [[gnu::always_inline]] void DeleteString(unsigned p);

  unsigned matchLength = 0;
  unsigned matchPosition = 0;

 private:
  template <bool kMatch>
  [[gnu::always_inline]] void Insert(unsigned r);
  // The newcomer at r in the place of the string `distance` before it, when that one is in a tree
  // and equal to it.
  [[gnu::always_inline]] bool ReplaceEqual(unsigned r, unsigned distance);
  // The newcomer at r in the place of the equal string at p.
  void Replace(unsigned r, unsigned p) {
    Link(ChildLink(r, kLower), links_[ChildLink(p, kLower)]);
    Link(ChildLink(r, kHigher), links_[ChildLink(p, kHigher)]);
    Link(up_[p], r);
    ClearChildren(p);
    up_[p] = kSpareLink;
  }
  // A word loaded from 8 bytes, as a number whose highest byte is the first, so that two such
  // numbers compare as their bytes do, from the first.
  static uint64_t InOrder(uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
  }
  // `higher` when keyOrder is above otherOrder, else `lower`, by a conditional move: compilers make
  // a branch of the plain choice, and a step down is as likely to go either way.
  static unsigned ChooseHigher(uint64_t keyOrder, uint64_t otherOrder, unsigned lower, unsigned higher) {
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
  // Puts q into `link`.
  void Link(unsigned link, unsigned q) {
    links_[link] = static_cast<uint16_t>(q);
    up_[q] = static_cast<uint16_t>(link);
  }
  // Gives p two empty subtrees.
  void ClearChildren(unsigned p) {
    constexpr uint32_t kNilPair = kNil | uint32_t{kNil} << 16;
    std::memcpy(&links_[ChildLink(p, kLower)], &kNilPair, 4);
  }

  static constexpr unsigned kLower = 0;
  static constexpr unsigned kHigher = 1;
  static unsigned ChildLink(unsigned p, unsigned side) { return 2 * p + side; }
  static unsigned RootLink(unsigned slot) { return kFirstRootLink + slot; }

  // The ring, the mirror, and room for reading whole words past the mirror's end.
  uint8_t ring_[kRingSize + kMirrorSize + 8] = {};
  // kLinkCount links, as laid out above. The two subtrees of a position, of the strings that
  // compare lower and higher (or kNil), stand side by side at ChildLink(p, kLower) and
  // ChildLink(p, kHigher), so that a step down picks one without a second table.
  uint16_t* links_ = nullptr;
  // The link that holds each position, so that taking it out needs no search and no hash:
  // kSpareLink for a position in no tree, whose subtrees are then empty, so that taking it out
  // changes nothing. up_[kNil] absorbs the writes made for a NIL subtree.
  uint16_t up_[kRingSize + 1];
};

// Deleting and inserting are the compressor's inner loop, and both are inlined into it.
inline void MatchTrees::DeleteString(unsigned p) {
  unsigned lower = links_[ChildLink(p, kLower)];
  unsigned higher = links_[ChildLink(p, kHigher)];
  // With one subtree or none (a position in no tree has none), that subtree takes p's place.
  unsigned q = lower ^ higher ^ kNil;
  if (lower != kNil && higher != kNil) {
    // The highest string below the lower subtree takes p's place.
    q = lower;
    if (links_[ChildLink(q, kHigher)] != kNil) {
      do q = links_[ChildLink(q, kHigher)]; while (links_[ChildLink(q, kHigher)] != kNil);
      Link(up_[q], links_[ChildLink(q, kLower)]);
      Link(ChildLink(q, kLower), lower);
    }
    Link(ChildLink(q, kHigher), higher);
  }
  Link(up_[p], q);
  up_[p] = kSpareLink;
}

inline bool MatchTrees::ReplaceEqual(unsigned r, unsigned distance) {
  const unsigned p = (r - distance) & (kRingSize - 1);
  if (distance == 0 || up_[p] == kSpareLink) return false;
  // All kMaxMatch bytes: the first ones choose the tree. Eight words, the last two overlapping.
  uint64_t differ = 0;
  for (unsigned at : {0u, 8u, 16u, 24u, 32u, 40u, 48u, kMaxMatch - 8}) {
    uint64_t u;
    uint64_t v;
    std::memcpy(&u, &ring_[r + at], 8);
    std::memcpy(&v, &ring_[p + at], 8);
    differ |= u ^ v;
  }
  if (differ != 0) return false;
  ClearChildren(r);
  __builtin_prefetch(&links_[RootLink(RootHash((r + 1) & (kRingSize - 1)))]);
  Replace(r, p);
  return true;
}

template <bool kMatch>
inline void MatchTrees::Insert(unsigned r) {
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
      Replace(r, p);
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
    unsigned lowerLink = little ? pair & 0xFFFF : pair >> 16;
    unsigned higherLink = little ? pair >> 16 : pair & 0xFFFF;
    p = ChooseHigher(keyOrder, otherOrder, lowerLink, higherLink);
  }
  if constexpr (kMatch) {
    matchLength = best >> kLengthShift >= kMinMatch ? best >> kLengthShift : 0;
    matchPosition = kRingSize - 2 - (best & (kRingSize - 1));
  }
}

}  // namespace daruze::compression
