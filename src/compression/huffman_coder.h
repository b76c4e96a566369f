// The entropy layer of the "-lh1-" method: one adaptive Huffman model over 314 symbols (the
// literal bytes 0-255 and the match lengths 3-60 as symbols 256-313), the fixed position code, and
// the bit writer and reader that move whole bytes between the bit stream and the channel's streams.
//
// Bits are packed from the high bit of each byte down. The encoder and the decoder keep equal
// models because both update with the same symbols in the same order; the tree is rebuilt from
// halved weights before an update that finds the root weight at kWeightLimit or above.
//
// The reader follows the stream's historical refill pattern exactly, since it decides how far the
// input is read: a symbol refills two bytes whenever its 16-bit buffer runs empty (0xFF for each
// byte past the end of the input), a position tops the buffer up by one byte when 8 or fewer bits
// remain (0 past the end). The reader therefore stands at most two bytes past the stream's end.
#pragma once

#include <cstdint>

#include "compression/coder_channel.h"
#include "compression/position_code.h"
#include "runtime/platform.h"

namespace daruze::compression {

class HuffmanCoder {
 public:
  static constexpr unsigned kSymbolCount = 314;
  static constexpr unsigned kNodeCount = 2 * kSymbolCount - 1;
  static constexpr unsigned kRootNode = kNodeCount - 1;
  static constexpr uint16_t kWeightLimit = 0x8000;
  // Conditions that ReportFatal takes.
  static constexpr int kOutputFailed = 14;
  static constexpr int kOutOfMemory = 15;

  explicit HuffmanCoder(runtime::Platform& platform) : platform_(platform) {}
  HuffmanCoder(const HuffmanCoder&) = delete;
  HuffmanCoder& operator=(const HuffmanCoder&) = delete;

  // Starts a stream over `channel`: the start model, an empty bit state. The channel must outlive
  // the stream's coding.
  void ResetModel(CoderChannel& channel);

  // Writing. Every byte the bit writer puts adds one to packedCount.
  void EncodeSymbol(unsigned symbol);
  void EncodePosition(unsigned position);
  // Writes the last, partly filled byte, if there is one.
  void FlushBits();

  // Reading.
  unsigned DecodeSymbol();
  unsigned DecodePosition();
  // True once a refill would have needed more than packedLimit + 2 input bytes.
  bool OverranLimit() const { return overran_; }

  // Puts one byte to the output stream, uncounted; a failed flush is reported.
  void WriteByte(uint8_t byte) {
    if (!output_->PutByte(byte)) ReportFatal(kOutputFailed);
  }

  // Records the fault in the channel (OutputFailed or OutOfMemory) and shows it through the
  // platform ("ERROR", captioned "RIRA"); coding goes on afterwards.
  void ReportFatal(int condition);

  // The length in bits of the current code of `symbol` (its leaf's depth).
  unsigned CodeLength(unsigned symbol) const;

 private:
  // `leaf` is the node that carries `symbol` now; the callers have it at hand.
  void UpdateModel(unsigned symbol, unsigned leaf);
  void RebuildTree();
  // Sends the low `count` bits of `bits`, the highest of them first.
  void PutBits(unsigned count, uint64_t bits);
  void PutCountedByte(uint8_t byte) {
    WriteByte(byte);
    ++channel_->packedCount;
  }
  // The next input byte, or -1 at its end (also after a failed read, or past the allowed limit).
  int ReadByte();
  // The next two input bytes as a 16-bit word, 0xFF for each past the end.
  uint32_t NextTwoBytes();
  // The next `count` (1-8) bits as a number.
  unsigned GetBits(unsigned count);

  runtime::Platform& platform_;
  CoderChannel* channel_ = nullptr;
  runtime::Stream* input_ = nullptr;
  runtime::Stream* output_ = nullptr;

  // weight_[kNodeCount] is a sentinel that no weight exceeds; it ends the scan of UpdateModel.
  uint16_t weight_[kNodeCount + 1];
  // Inner node: its first child (the second is the next node). Leaf: kNodeCount + its symbol.
  uint16_t child_[kNodeCount];
  // 0 to kRootNode: the parent of a node (0 for the root). kNodeCount + s: the leaf of symbol s.
  uint16_t parent_[kNodeCount + kSymbolCount];

  // Writer: the low pendingCount_ bits of pending_ are waiting, the oldest highest; 0-7 between
  // calls.
  uint64_t pending_ = 0;
  unsigned pendingCount_ = 0;
  // Reader: the bitCount_ (0-16) unread bits stand at the top of bitBuffer_, zeros below them.
  uint32_t bitBuffer_ = 0;
  unsigned bitCount_ = 0;
  // Reader: bytes asked of the input, and whether that went past packedLimit + 2.
  uint64_t bytesAsked_ = 0;
  uint64_t bytesAllowed_ = 0;
  bool overran_ = false;
  // Set when the input met its end or a failed read; the input is not asked again.
  bool inputEnded_ = false;
};

}  // namespace daruze::compression
