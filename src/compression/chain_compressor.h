// The compressor of the Fast and Best levels: hash chains over the input, with the items chosen by
// lazy matching (Fast) or by a parse of each stretch that prices every item with the adaptive code
// as it stands (Best). Either writes a "-lh1-" stream through the Huffman coder, as the match trees'
// compressor does, and the same channel results: originalCount, packedCount, crc, and the fault.
//
// Matches reach back at most kMaxDistance bytes and, at the start, into the kMaxMatch spaces that
// stand before the first input position of the ring, and nowhere else of its start pattern: a
// decoder whose ring starts with spaces alone reads the stream as ours does. The output depends on
// the input alone; the mirror bytes are moved on as any compression moves them.
#pragma once

#include <cstdint>

#include "compression/coder_channel.h"
#include "compression/huffman_coder.h"
#include "compression/level.h"
#include "runtime/platform.h"

namespace daruze::compression {

class ChainCompressor {
 public:
  static constexpr unsigned kMaxDistance = 4095;

  ChainCompressor(runtime::Platform& platform, HuffmanCoder& huffman) : platform_(platform), huffman_(huffman) {}
  ChainCompressor(const ChainCompressor&) = delete;
  ChainCompressor& operator=(const ChainCompressor&) = delete;

  // With channel.originalCount nonzero and the model reset; `mirror` is the ring's mirror bytes.
  // Its working block is the only allocation; when it cannot be had, OutOfMemory is reported and
  // nothing is read or written.
  void Compress(CoderChannel& channel, Level level, uint8_t* mirror);

 private:
  struct Block;
  struct Match {
    unsigned length;
    unsigned distance;
  };

  // Reads until at least `ahead` bytes stand from the current position on, or the input ends.
  void Fill(unsigned ahead);
  const uint8_t* At(uint32_t position) const;
  // Puts `position` at the head of its chain; the previous head, the nearest earlier string that
  // may share its first three bytes.
  uint32_t Insert(uint32_t position);
  // The longest match for `position` (inserted first), of at most `limit` bytes, among the first
  // `depth` strings of its chain; the nearest among equally long ones. Length 0 for none of
  // kMinMatch or more.
  Match Longest(uint32_t position, unsigned limit, unsigned depth);
  // Every length at which a nearer string stops matching, as Longest's walk meets them: ascending
  // lengths, each with the nearest distance that reaches it. Returns how many went into `matches`.
  unsigned Matches(uint32_t position, unsigned limit, unsigned depth, Match* matches);
  unsigned Limit(uint32_t position) const;

  void CompressFast();
  void CompressBest();
  void EncodeLiteral(uint32_t position);
  void EncodeMatch(Match match);

  runtime::Platform& platform_;
  HuffmanCoder& huffman_;
  Block* block_ = nullptr;
  CoderChannel* channel_ = nullptr;
  // Coordinates of the input: the first input byte is at kFirstPosition, the spaces before it at
  // the kMaxMatch positions below. They run on modulo 2^32; only differences are used.
  uint32_t base_ = 0;  // of window[0]
  uint32_t end_ = 0;   // one past the last byte read
  uint32_t next_ = 0;  // the next byte to code
  bool inputEnded_ = false;
  uint16_t crc_ = 0;
};

}  // namespace daruze::compression
