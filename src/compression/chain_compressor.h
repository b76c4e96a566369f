// The compressor of the Fast and Best levels: hash chains over the input, with the items chosen by
// lazy matching (Fast) or by a parse of each stretch that prices every item with the adaptive code
// as it stands (Best). Either writes a "-lh1-" stream through the Huffman coder, as the match trees'
// compressor does, and the same channel results: originalCount, packedCount, crc, and the status.
//
// Matches reach back at most kMaxDistance bytes and, at the start, into the kMaxMatch spaces that
// stand before the first input position of the ring, and nowhere else of its start pattern: a
// decoder whose ring starts with spaces alone reads the stream as ours does. The output depends on
// the input alone; the mirror bytes are moved on as any compression moves them.
#pragma once

#include <cstdint>
#include <iterator>

#include "compression/coder_channel.h"
#include "compression/huffman_coder.h"
#include "compression/level.h"
#include "runtime/platform.h"

namespace daruze::compression {

class ChainCompressor {
 public:
  static constexpr unsigned kMaxDistance = 4095;
  // A link to no string: a position out of reach of any other.
  static constexpr uint32_t kNone = 0;

  ChainCompressor(runtime::Platform& platform, HuffmanCoder& huffman) : platform_(platform), huffman_(huffman) {}
  ChainCompressor(const ChainCompressor&) = delete;
  ChainCompressor& operator=(const ChainCompressor&) = delete;

  // With channel.originalCount nonzero and the model reset; `mirror` is the ring's mirror bytes.
  // Its working block is the only allocation; when it cannot be had, OutOfMemory is reported and
  // nothing is read or written.
  void Compress(CoderChannel& channel, Level level, uint8_t* mirror);

  // Positions stay below 2^31, so that no difference of two of them wraps around: from kRebaseAt
  // on, all of them move down by kRebaseBy. Tests move them sooner (`by` well above the ring).
  static constexpr uint32_t kRebaseAt = uint32_t{1} << 31;
  static constexpr uint32_t kRebaseBy = uint32_t{1} << 30;
  void SetRebase(uint32_t at, uint32_t by) {
    rebaseAt_ = at;
    rebaseBy_ = by;
  }

 private:
  struct Block;
  struct Match {
    unsigned length;
    unsigned distance;
  };

  // Reads until at least `ahead` bytes stand from the current position on, or the input ends.
  void Fill(unsigned ahead) {
    if (end_ - next_ < ahead && !inputEnded_) ReadAhead(ahead);
  }
  void ReadAhead(unsigned ahead);
  const uint8_t* At(uint32_t position) const;
  // Puts `position` into its tree (a binary search tree of the strings of kMaxMatch bytes at the
  // positions of one hash of three bytes, the newest at the root), comparing with at most `cut`
  // strings on the way, and says what it found: every length at which a string met on the way
  // matches more than any before it, ascending, each with the distance of that string. Returns
  // how many went into `matches` (kMaxMatch entries at most).
  unsigned Matches(uint32_t position, unsigned cut, Match* matches);
  // The last of them: the longest match found, or length 0.
  Match Longest(uint32_t position, unsigned cut);
  void Insert(uint32_t position, unsigned cut) { Longest(position, cut); }
  // The Fast level's hash chains: puts `position` at the head of its chain and returns the old
  // head; and the longest match for `position` (put in both chains first) among the first `depth`
  // strings of its chain, and, when `recent`, among the first strings of its long chain and at the
  // recent distances; the nearest among equally long ones of a chain, or length 0.
  uint32_t ChainInsert(uint32_t position);
  // The same for the chains of eight bytes, which every position joins.
  uint32_t LongInsert(uint32_t position);
  Match ChainLongest(uint32_t position, unsigned depth, bool recent);
  // `best`, or a longer match at one of the recent distances.
  Match WithRecent(uint32_t position, Match best) const;
  void Rebase();
  unsigned Limit(uint32_t position) const;

  void CompressFast();
  void CompressBest();
  void EncodeLiteral(uint32_t position);
  void EncodeMatch(Match match);

  runtime::Platform& platform_;
  HuffmanCoder& huffman_;
  Block* block_ = nullptr;
  CoderChannel* channel_ = nullptr;
  Level level_ = Level::Fast;
  // Coordinates of the input: the first input byte is at kFirstPosition, the spaces before it at
  // the kMaxMatch positions below; all of them move down now and then (Rebase).
  uint32_t base_ = 0;  // of window[0]
  uint32_t end_ = 0;   // one past the last byte read
  uint32_t next_ = 0;  // the next byte to code
  bool inputEnded_ = false;
  uint32_t rebaseAt_ = kRebaseAt;
  uint32_t rebaseBy_ = kRebaseBy;
  // How far the positions have moved down so far.
  uint32_t rebased_ = 0;
  // The distances of the last kRecent distinct matches coded, the latest first (0: none yet).
  static constexpr unsigned kRecent = 16;
  unsigned recent_[kRecent] = {};
  uint16_t crc_ = 0;
  // The shifts that take a hash's bits from the top of its product (see HashBitsFor).
  unsigned hashShift_ = 0;
  unsigned longHashShift_ = 0;
};

}  // namespace daruze::compression
