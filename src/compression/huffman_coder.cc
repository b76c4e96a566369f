#include "compression/huffman_coder.h"

#include <cstring>

namespace daruze::compression {

void HuffmanCoder::ResetModel(CoderChannel& channel) {
  channel_ = &channel;
  input_ = channel.inputStream;
  output_ = channel.outputStream;
  for (unsigned s = 0; s < kSymbolCount; ++s) {
    weight_[s] = 1;
    child_[s] = static_cast<uint16_t>(kNodeCount + s);
    parent_[kNodeCount + s] = static_cast<uint16_t>(s);
  }
  for (unsigned j = kSymbolCount, i = 0; j < kNodeCount; ++j, i += 2) {
    weight_[j] = static_cast<uint16_t>(weight_[i] + weight_[i + 1]);
    child_[j] = static_cast<uint16_t>(i);
    parent_[i] = parent_[i + 1] = static_cast<uint16_t>(j);
  }
  weight_[kNodeCount] = 0xFFFF;
  parent_[kRootNode] = 0;
  pending_ = 0;
  pendingCount_ = 0;
  bitBuffer_ = 0;
  bitCount_ = 0;
  bytesAsked_ = 0;
  bytesAllowed_ = channel.packedLimit >= CoderChannel::kNoLimit - 2 ? CoderChannel::kNoLimit
                                                                     : channel.packedLimit + 2;
  overran_ = false;
  inputEnded_ = false;
}

void HuffmanCoder::ReportFatal(int condition) {
  channel_->fault = condition == kOutOfMemory ? CoderFault::OutOfMemory : CoderFault::OutputFailed;
  platform_.ShowFault("ERROR", "RIRA");
}

[[gnu::always_inline]] inline void HuffmanCoder::UpdateModel(unsigned symbol, unsigned leaf) {
  unsigned c = leaf;
  if (weight_[kRootNode] >= kWeightLimit) {
    RebuildTree();
    c = parent_[kNodeCount + symbol];
  }
  do {
    uint16_t k = ++weight_[c];
    if (k > weight_[c + 1]) {
      // Node l is the last node lighter than k. The weights are in order, so the run of nodes
      // lighter than k is found by galloping ahead and halving back rather than node by node
      // (runs of equal weights can be hundreds long); the sentinel bounds the search.
      unsigned l = c + 1;
      unsigned heavier = l + 1;
      for (unsigned step = 1; k > weight_[heavier]; step <<= 1) {
        l = heavier;
        heavier = l + step < kNodeCount ? l + step : kNodeCount;
      }
      while (heavier - l > 1) {
        unsigned middle = (l + heavier) / 2;
        if (k > weight_[middle]) {
          l = middle;
        } else {
          heavier = middle;
        }
      }
      weight_[c] = weight_[l];
      weight_[l] = k;
      unsigned i = child_[c];
      parent_[i] = static_cast<uint16_t>(l);
      if (i < kNodeCount) parent_[i + 1] = static_cast<uint16_t>(l);
      unsigned j = child_[l];
      child_[l] = static_cast<uint16_t>(i);
      parent_[j] = static_cast<uint16_t>(c);
      if (j < kNodeCount) parent_[j + 1] = static_cast<uint16_t>(c);
      child_[c] = static_cast<uint16_t>(j);
      c = l;
    }
    c = parent_[c];
  } while (c != 0);
}

void HuffmanCoder::RebuildTree() {
  unsigned j = 0;
  for (unsigned n = 0; n < kNodeCount; ++n) {
    if (child_[n] >= kNodeCount) {
      weight_[j] = static_cast<uint16_t>((weight_[n] + 1) / 2);
      child_[j] = child_[n];
      ++j;
    }
  }
  for (unsigned i = 0; j < kNodeCount; i += 2, ++j) {
    uint16_t f = static_cast<uint16_t>(weight_[i] + weight_[i + 1]);
    // The new node goes after every node of equal weight.
    unsigned k = j - 1;
    while (f < weight_[k]) --k;
    ++k;
    std::memmove(&weight_[k + 1], &weight_[k], (j - k) * sizeof(weight_[0]));
    weight_[k] = f;
    std::memmove(&child_[k + 1], &child_[k], (j - k) * sizeof(child_[0]));
    child_[k] = static_cast<uint16_t>(i);
  }
  for (unsigned n = 0; n < kNodeCount; ++n) {
    unsigned k = child_[n];
    parent_[k] = static_cast<uint16_t>(n);
    if (k < kNodeCount) parent_[k + 1] = static_cast<uint16_t>(n);
  }
}

unsigned HuffmanCoder::CodeLength(unsigned symbol) const {
  unsigned length = 0;
  for (unsigned n = parent_[kNodeCount + symbol]; n != kRootNode; n = parent_[n]) ++length;
  return length;
}

void HuffmanCoder::PutBits(unsigned count, uint64_t bits) {
  pending_ = (pending_ << count) | bits;
  pendingCount_ += count;
  while (pendingCount_ >= 8) {
    pendingCount_ -= 8;
    PutCountedByte(static_cast<uint8_t>(pending_ >> pendingCount_));
  }
}

void HuffmanCoder::EncodeSymbol(unsigned symbol) {
  // A path can be longer than 16 branches (strongly skewed weights); the root weight limit keeps it
  // far below 64, so the whole code fits one word.
  uint64_t code = 0;
  unsigned count = 0;
  unsigned leaf = parent_[kNodeCount + symbol];
  for (unsigned n = leaf; n != kRootNode; n = parent_[n]) {
    code |= static_cast<uint64_t>(n & 1) << count;
    ++count;
  }
  PutBits(count, code);
  UpdateModel(symbol, leaf);
}

void HuffmanCoder::EncodePosition(unsigned position) {
  unsigned upper = position >> 6;
  PutBits(kPositionCode.length[upper] + 6u,
          (static_cast<uint64_t>(kPositionCode.code[upper]) << 6) | (position & 0x3F));
}

void HuffmanCoder::FlushBits() {
  if (pendingCount_ > 0) PutCountedByte(static_cast<uint8_t>(pending_ << (8 - pendingCount_)));
  pendingCount_ = 0;
}

int HuffmanCoder::ReadByte() {
  if (++bytesAsked_ > bytesAllowed_) {
    overran_ = true;
    return -1;
  }
  if (inputEnded_) return -1;
  int byte = input_->GetByte();
  inputEnded_ = byte < 0;
  return byte;
}

uint32_t HuffmanCoder::NextTwoBytes() {
  int high = ReadByte();
  int low = ReadByte();
  return (high < 0 ? 0xFF00u : static_cast<uint32_t>(high) << 8) |
         (low < 0 ? 0xFFu : static_cast<uint32_t>(low));
}

unsigned HuffmanCoder::DecodeSymbol() {
  // The bit state is kept in locals through the walk, so that it stays in registers.
  uint32_t buffer = bitBuffer_;
  unsigned count = bitCount_;
  if (count == 0) {
    buffer = NextTwoBytes() << 16;
    count = 16;
  }
  unsigned leaf = kRootNode;
  unsigned n = child_[kRootNode];
  while (n < kNodeCount) {
    leaf = n + (buffer >> 31);
    n = child_[leaf];
    buffer <<= 1;
    if (--count == 0) {
      buffer = NextTwoBytes() << 16;
      count = 16;
    }
  }
  bitBuffer_ = buffer;
  bitCount_ = count;
  unsigned symbol = n - kNodeCount;
  UpdateModel(symbol, leaf);
  return symbol;
}

unsigned HuffmanCoder::GetBits(unsigned count) {
  if (bitCount_ <= 8) {
    int byte = ReadByte();
    if (byte > 0) bitBuffer_ |= static_cast<uint32_t>(byte) << (24 - bitCount_);
    bitCount_ += 8;
  }
  unsigned bits = bitBuffer_ >> (32 - count);
  bitBuffer_ <<= count;
  bitCount_ -= count;
  return bits;
}

unsigned HuffmanCoder::DecodePosition() {
  unsigned first = GetBits(8);
  unsigned upper = kPositionCode.upperOf[first];
  unsigned rest = kPositionCode.lengthOf[first] - 2u;
  unsigned lower = ((first << rest) | GetBits(rest)) & 0x3F;
  return (upper << 6) | lower;
}

}  // namespace daruze::compression
