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
  for (unsigned p = 0; p < kRingSize; ++p) up_[p] = kNil;
}

void MatchTrees::TakePlace(unsigned p, unsigned q) {
  unsigned parent = up_[p];
  up_[q] = static_cast<uint16_t>(parent);
  if (parent == kIsRoot) {
    rootTable_[RootHash(p)] = static_cast<uint16_t>(q);
  } else if (nodes_[parent].child[kHigher] == p) {
    nodes_[parent].child[kHigher] = static_cast<uint16_t>(q);
  } else {
    nodes_[parent].child[kLower] = static_cast<uint16_t>(q);
  }
}

template <bool kMatch>
void MatchTrees::Insert(unsigned r) {
  nodes_[r].child[kLower] = nodes_[r].child[kHigher] = kNil;
  unsigned slot = RootHash(r);
  unsigned bestLength = 0;
  unsigned bestDistance = 0;
  unsigned p = rootTable_[slot];
  if (p == kNil) {
    rootTable_[slot] = static_cast<uint16_t>(r);
    up_[r] = kIsRoot;
  } else {
    const uint8_t* key = &ring_[r + 1];
    // Every string below a step lies between the nearest lower and the nearest higher string passed
    // on the way down, so it agrees with the newcomer in at least as many bytes as the lesser of
    // the two: the comparison starts there.
    unsigned lowerEqual = 0;
    unsigned higherEqual = 0;
    for (;;) {
      const uint8_t* other = &ring_[p + 1];
      unsigned equal = lowerEqual < higherEqual ? lowerEqual : higherEqual;
      unsigned side = kHigher;
      for (; equal < kMirrorSize; equal += 8) {
        uint64_t u;
        uint64_t v;
        std::memcpy(&u, key + equal, 8);
        std::memcpy(&v, other + equal, 8);
        if (u != v) {
          // The words are little-endian: the first differing byte is the lowest one.
          unsigned shift = static_cast<unsigned>(std::countr_zero(u ^ v)) & ~7u;
          equal += shift / 8;
          side = ((v >> shift) & 0xFF) > ((u >> shift) & 0xFF) ? kLower : kHigher;
          break;
        }
      }
      if (equal >= kMirrorSize) {
        bestLength = kMaxMatch;
        bestDistance = (r - p) & (kRingSize - 1);
        // The newcomer replaces the equal older string.
        Node& old = nodes_[p];
        nodes_[r].child[kLower] = old.child[kLower];
        nodes_[r].child[kHigher] = old.child[kHigher];
        up_[old.child[kLower]] = static_cast<uint16_t>(r);
        up_[old.child[kHigher]] = static_cast<uint16_t>(r);
        TakePlace(p, r);
        up_[p] = kNil;
        break;
      }
      if constexpr (kMatch) {
        unsigned length = equal + 1;
        if (length >= kMinMatch) {
          unsigned distance = (r - p) & (kRingSize - 1);
          if (length > bestLength) {
            bestLength = length;
            bestDistance = distance;
          } else if (length == bestLength && distance < bestDistance) {
            bestDistance = distance;
          }
        }
      }
      uint16_t* link = &nodes_[p].child[side];
      if (side == kHigher) {
        lowerEqual = equal;
      } else {
        higherEqual = equal;
      }
      if (*link == kNil) {
        *link = static_cast<uint16_t>(r);
        up_[r] = static_cast<uint16_t>(p);
        break;
      }
      p = *link;
    }
  }
  if constexpr (kMatch) {
    matchLength = bestLength;
    matchPosition = bestDistance - 1;
  }
}

template void MatchTrees::Insert<false>(unsigned r);
template void MatchTrees::Insert<true>(unsigned r);

void MatchTrees::DeleteString(unsigned p) {
  if (up_[p] == kNil) return;
  Node& gone = nodes_[p];
  unsigned q;
  if (gone.child[kHigher] == kNil) {
    q = gone.child[kLower];
  } else if (gone.child[kLower] == kNil) {
    q = gone.child[kHigher];
  } else {
    q = gone.child[kLower];
    if (nodes_[q].child[kHigher] != kNil) {
      do q = nodes_[q].child[kHigher]; while (nodes_[q].child[kHigher] != kNil);
      unsigned parent = up_[q];
      nodes_[parent].child[kHigher] = nodes_[q].child[kLower];
      up_[nodes_[q].child[kLower]] = static_cast<uint16_t>(parent);
      nodes_[q].child[kLower] = gone.child[kLower];
      up_[gone.child[kLower]] = static_cast<uint16_t>(q);
    }
    nodes_[q].child[kHigher] = gone.child[kHigher];
    up_[gone.child[kHigher]] = static_cast<uint16_t>(q);
  }
  TakePlace(p, q);
  up_[p] = kNil;
}

}  // namespace daruze::compression
