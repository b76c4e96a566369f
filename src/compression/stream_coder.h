// The "-lh1-" coder's two entry points and all of its state: the ring (whose mirror bytes carry over
// from one compression to the next), the match trees and the Huffman model. The module holds one
// instance; nothing of it is global.
//
// CompressStream: with originalCount nonzero, reads inputStream to its end and appends the
// compressed stream to outputStream, at the coder's level (Exact unless set otherwise). Afterwards packedCount has grown by the bytes written,
// originalCount holds the bytes coded, crc their CRC-16, and the status records a failed write of
// the output (coding went on), or no memory if the match trees' block (their roots and links)
// could not be had (then nothing was read or written). That block (of 80 KB for the match trees,
// of some 360 KB for the chains of the other levels) is the only allocation, for the length of the
// call.
//
// ExpandStream: with originalCount nonzero, decodes from inputStream and writes exactly
// originalCount bytes to outputStream (a last match that would run past it is cut); afterwards
// originalCount is zero and crc is the CRC-16 of the bytes written. It reads at most two bytes past
// the compressed stream. When that would take more than packedLimit + 2 input bytes, it stops at
// the item during which that happened, writes none of it, and records damage in the input
// (originalCount then holds what was not produced). A failed write is recorded and expansion goes
// on.
//
// Either way a failed read is the end of the input: nothing behind it is read, and nothing is
// reported for it.
#pragma once

#include <array>
#include <cstdint>

#include "compression/chain_compressor.h"
#include "compression/coder_channel.h"
#include "compression/huffman_coder.h"
#include "compression/level.h"
#include "compression/match_trees.h"
#include "runtime/platform.h"

namespace daruze::compression {

class StreamCoder {
 public:
  explicit StreamCoder(runtime::Platform& platform)
      : platform_(platform), huffman_(platform), chains_(platform, huffman_) {}
  StreamCoder(const StreamCoder&) = delete;
  StreamCoder& operator=(const StreamCoder&) = delete;

  void CompressStream(CoderChannel& channel);
  void ExpandStream(CoderChannel& channel);

  // The level of the compressions from now on.
  void SetLevel(Level level) { level_ = level; }
  Level level() const { return level_; }
  // For tests: when the Fast and Best levels move their positions down (see ChainCompressor).
  void SetRebase(uint32_t at, uint32_t by) { chains_.SetRebase(at, by); }

  // The mirror bytes behind the ring's last position, as the compressions so far left them: they
  // are all that one compression hands on to the next, so coders that are given the same mirror
  // bytes write the same output for the same input. Every level moves them on alike; only the
  // Exact level's output depends on them.
  using Mirror = std::array<uint8_t, MatchTrees::kMirrorSize>;
  Mirror MirrorBytes() const { return trees_.MirrorBytes(); }
  void SetMirrorBytes(const Mirror& mirror) { trees_.SetMirrorBytes(mirror); }
  // The mirror bytes a compression of an input of `length` bytes leaves behind when it starts from
  // `mirror`. `tail` holds the input's last min(length, 4096) bytes.
  static Mirror MirrorAfter(const Mirror& mirror, const uint8_t* tail, uint64_t length);

 private:
  // Expansion's output goes out a block at a time, behind the last kRingSize bytes that matches
  // copy from; an item may write up to kMatchSlack bytes past the block before it goes out.
  // Compression reads its input into the same window, a block at a time.
  static constexpr size_t kOutputBlock = 32768;
  static constexpr size_t kMatchSlack = MatchTrees::kMaxMatch + 16;

  void CompressExact(CoderChannel& channel);
  // The match trees' compression with `treeBlock` (MatchTrees::kBlockBytes) as their block, the
  // model reset.
  void CompressWithTrees(CoderChannel& channel, void* treeBlock);
  // The Best level: the parse's stream or the exact encoder's, whichever is smaller.
  void CompressSmaller(CoderChannel& channel);

  runtime::Platform& platform_;
  HuffmanCoder huffman_;
  ChainCompressor chains_;
  Level level_ = Level::Exact;
  MatchTrees trees_;
  uint8_t window_[MatchTrees::kRingSize + kOutputBlock + kMatchSlack];
};

}  // namespace daruze::compression
