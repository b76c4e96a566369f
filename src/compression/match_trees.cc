#include "compression/match_trees.h"

#include <bit>
#include <cstring>

namespace daruze::compression {

void MatchTrees::InitRing() {
  unsigned p = 0;
  for (; p < 3328; ++p) ring_[p] = static_cast<uint8_t>(p / 13);
  for (unsigned v = 0; v < 256; ++v) ring_[p++] = static_cast<uint8_t>(v);
  for (unsigned v = 0; v < 256; ++v) ring_[p++] = static_cast<uint8_t>(255 - v);
  std::memset(&ring_[p], 0, 128);
  std::memset(&ring_[p + 128], ' ', 128);
}

void MatchTrees::Begin(uint16_t* rootTable) {
  rootTable_ = rootTable;
  for (unsigned k = 0; k < kRootSlots; ++k) rootTable_[k] = kNil;
  for (unsigned p = 0; p < kRingSize; ++p) up_[p] = kNil;
}

unsigned MatchTrees::CommonTail(unsigned a, unsigned b) const {
  const uint8_t* x = &ring_[a + 1];
  const uint8_t* y = &ring_[b + 1];
  for (unsigned e = 0; e < kMirrorSize; e += 8) {
    uint64_t u;
    uint64_t v;
    std::memcpy(&u, x + e, 8);
    std::memcpy(&v, y + e, 8);
    if (u != v) {
      unsigned at = e + static_cast<unsigned>(std::countr_zero(u ^ v)) / 8;
      return at < kMirrorSize ? at : kMirrorSize;
    }
  }
  return kMirrorSize;
}

void MatchTrees::TakePlace(unsigned p, unsigned q) {
  unsigned parent = up_[p];
  up_[q] = static_cast<uint16_t>(parent);
  if (parent == kIsRoot) {
    rootSlot_[q] = rootSlot_[p];
    rootTable_[rootSlot_[p]] = static_cast<uint16_t>(q);
  } else if (higher_[parent] == p) {
    higher_[parent] = static_cast<uint16_t>(q);
  } else {
    lower_[parent] = static_cast<uint16_t>(q);
  }
}

template <bool kMatch>
void MatchTrees::Insert(unsigned r) {
  lower_[r] = higher_[r] = kNil;
  unsigned slot = RootHash(r);
  unsigned bestLength = 0;
  unsigned bestDistance = 0;
  unsigned p = rootTable_[slot];
  if (p == kNil) {
    rootTable_[slot] = static_cast<uint16_t>(r);
    up_[r] = kIsRoot;
    rootSlot_[r] = static_cast<uint16_t>(slot);
  } else {
    for (;;) {
      unsigned equal = CommonTail(r, p);
      if (equal == kMirrorSize) {
        bestLength = kMaxMatch;
        bestDistance = (r - p) & (kRingSize - 1);
        // The newcomer replaces the equal older string.
        lower_[r] = lower_[p];
        higher_[r] = higher_[p];
        up_[lower_[p]] = static_cast<uint16_t>(r);
        up_[higher_[p]] = static_cast<uint16_t>(r);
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
      uint16_t* link = ring_[p + 1 + equal] > ring_[r + 1 + equal] ? &lower_[p] : &higher_[p];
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
  unsigned q;
  if (higher_[p] == kNil) {
    q = lower_[p];
  } else if (lower_[p] == kNil) {
    q = higher_[p];
  } else {
    q = lower_[p];
    if (higher_[q] != kNil) {
      do q = higher_[q]; while (higher_[q] != kNil);
      unsigned parent = up_[q];
      higher_[parent] = lower_[q];
      up_[lower_[q]] = static_cast<uint16_t>(parent);
      lower_[q] = lower_[p];
      up_[lower_[p]] = static_cast<uint16_t>(q);
    }
    higher_[q] = higher_[p];
    up_[higher_[p]] = static_cast<uint16_t>(q);
  }
  TakePlace(p, q);
  up_[p] = kNil;
}

}  // namespace daruze::compression
