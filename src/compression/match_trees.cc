#include "compression/match_trees.h"

#include <cstring>

namespace daruze::compression {

void MatchTrees::FillStart(uint8_t* ring) {
  unsigned p = 0;
  for (; p < 3328; ++p) ring[p] = static_cast<uint8_t>(p / 13);
  for (unsigned v = 0; v < 256; ++v) ring[p++] = static_cast<uint8_t>(v);
  for (unsigned v = 0; v < 256; ++v) ring[p++] = static_cast<uint8_t>(255 - v);
  // p is 3328 + 512 = 3840 here, so both fills end at 4096, before the mirror.
  std::memset(&ring[p], 0, 128);
  std::memset(&ring[p + 128], ' ', 128);
}

void MatchTrees::AdvanceMirror(uint8_t* mirror, const uint8_t* tail, uint64_t length) {
  // Input byte i, from the 61st on, is stored at ring position (i - 60) mod 4096, and so in mirror
  // byte m = that position when it is below 59; the last such byte of the input stays there.
  const uint64_t tailStart = length < kRingSize ? 0 : length - kRingSize;
  for (unsigned m = 0; m < kMirrorSize; ++m) {
    const uint64_t first = kMaxMatch + m;
    if (length <= first) continue;
    const uint64_t last = first + (length - 1 - first) / kRingSize * kRingSize;
    mirror[m] = tail[last - tailStart];
  }
}

void MatchTrees::Begin(void* block) {
  links_ = static_cast<uint16_t*>(block);
  for (unsigned k = 0; k < kLinkCount; ++k) links_[k] = kNil;
  // up_[kNil] can stay unset: it is only written, never read.
  for (unsigned p = 0; p < kRingSize; ++p) up_[p] = kSpareLink;
}

}  // namespace daruze::compression
