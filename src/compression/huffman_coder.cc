#include "compression/huffman_coder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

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
  std::fill(weight_ + kNodeCount, std::end(weight_), 0xFFFF);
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
  blockStart_ = 0;
  inputEnd_ = 0;
  unread_ = 0;
  BuildTable();
}

void HuffmanCoder::ReportFatal(int condition) {
  const int error = errno;
  runtime::EngineStatus& status = channel_->status;
  if (condition == kOutOfMemory) {
    runtime::RecordNoMemory(status, error);
  } else {
    runtime::SetStatusSubject(channel_->outputSubject, status);
    runtime::RecordUnknownFailure(runtime::FailureKind(runtime::StatusOperation::Writing, runtime::StatusMedium::File),
                                  status, error);
  }
  platform_.ShowFault("ERROR", "RIRA");
}

void HuffmanCoder::RebuildTree() {
  uint16_t leafWeight[kSymbolCount];
  uint16_t leafChild[kSymbolCount];
  unsigned leaves = 0;
  for (unsigned n = 0; n < kNodeCount; ++n) {
    if (child_[n] >= kNodeCount) {
      leafWeight[leaves] = static_cast<uint16_t>((weight_[n] + 1) / 2);
      leafChild[leaves] = child_[n];
      ++leaves;
    }
  }
  // The leaves keep their order, and each new node joins the pair at 2b and 2b + 1 and goes after
  // every node of equal weight. Both runs are in weight order, so the tree is one merge of them,
  // a leaf first where the weights are equal; the pair of node b is in place before b is due.
  unsigned nextLeaf = 0;
  unsigned nextPair = 0;
  for (unsigned n = 0; n < kNodeCount; ++n) {
    bool pairReady = 2 * nextPair + 1 < n;
    unsigned joined = pairReady ? weight_[2 * nextPair] + weight_[2 * nextPair + 1] : 0;
    if (nextLeaf < kSymbolCount && (!pairReady || leafWeight[nextLeaf] <= joined)) {
      weight_[n] = leafWeight[nextLeaf];
      child_[n] = leafChild[nextLeaf];
      ++nextLeaf;
    } else {
      weight_[n] = static_cast<uint16_t>(joined);
      child_[n] = static_cast<uint16_t>(2 * nextPair);
      ++nextPair;
    }
  }
  for (unsigned n = 0; n < kNodeCount; ++n) {
    unsigned k = child_[n];
    parent_[k] = static_cast<uint16_t>(n);
    if (k < kNodeCount) parent_[k + 1] = static_cast<uint16_t>(n);
  }
  BuildTable();
}

void HuffmanCoder::BuildTable() {
  std::fill(std::begin(place_), std::end(place_), kUnplaced);
  Place(kRootNode, 0, 0);
}

void HuffmanCoder::PlaceBelow(unsigned first, unsigned depth, unsigned code) {
  Place(first, depth, code);
  Place(first + 1, depth, code | 1);
}

void HuffmanCoder::Unplace(unsigned first) {
  for (unsigned node = first; node < first + 2; ++node) {
    if (place_[node] == kUnplaced) continue;
    place_[node] = kUnplaced;
    if (child_[node] < kNodeCount) Unplace(child_[node]);
  }
}

unsigned HuffmanCoder::CodeLength(unsigned symbol) const {
  unsigned length = 0;
  for (unsigned n = parent_[kNodeCount + symbol]; n != kRootNode; n = parent_[n]) ++length;
  return length;
}

void HuffmanCoder::CodeLengths(uint8_t* lengths) const {
  // Every parent stands after its children, so one walk from the root down meets each parent first.
  uint8_t depth[kNodeCount];
  depth[kRootNode] = 0;
  for (unsigned n = kRootNode; n-- > 0;) depth[n] = static_cast<uint8_t>(depth[parent_[n]] + 1);
  for (unsigned s = 0; s < kSymbolCount; ++s) lengths[s] = depth[parent_[kNodeCount + s]];
}

[[gnu::always_inline]] inline void HuffmanCoder::PutBits(unsigned count, uint64_t bits) {
  pending_ = (pending_ << count) | bits;
  pendingCount_ += count;
  // The whole bytes go out together, from a word that holds them first to last from its top: how
  // many there are (0-7) is as good as random, and a loop over them would miss its guess.
  unsigned bytes = pendingCount_ / 8;
  pendingCount_ %= 8;
  uint64_t word = (pending_ >> pendingCount_ << 8) << (56 - 8 * bytes);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  uint8_t whole[8];
  std::memcpy(whole, &word, 8);
  if (!output_->PutFirst(whole, bytes)) WriteBlock(whole, bytes);
  channel_->packedCount += bytes;
}

void HuffmanCoder::EncodeSymbol(unsigned symbol) {
  // A path can be longer than 16 branches (strongly skewed weights); the root weight limit keeps it
  // far below the 56 bits that PutBits takes, so the whole code fits one word.
  uint64_t code = 0;
  unsigned count = 0;
  unsigned leaf = parent_[kNodeCount + symbol];
  auto readCodeFrom = [&](unsigned n) {
    for (; n != kRootNode; n = parent_[n]) {
      code |= static_cast<uint64_t>(n & 1) << count;
      ++count;
    }
  };
  if (weight_[kRootNode] >= kWeightLimit) [[unlikely]] {
    // The code is the one of the tree before its rebuild.
    readCodeFrom(leaf);
    PutBits(count, code);
    UpdateModel<false>(symbol, leaf);
    return;
  }
  // One walk up reads the code and adds to the weights, as far as the first swap: until then the
  // nodes on the path keep their places. At a swap the rest of the code is read first, since the
  // update goes on from another node.
  unsigned c = leaf;
  for (;;) {
    uint16_t k = ++weight_[c];
    if (k > weight_[c + 1]) [[unlikely]] {
      readCodeFrom(c);
      PutBits(count, code);
      // The node swapped in is not the root, so its parent is a node.
      UpdateFrom<false>(parent_[SwapWithLastLighter<false>(c, k)]);
      return;
    }
    code |= static_cast<uint64_t>(c & 1) << count;
    ++count;
    c = parent_[c];
    if (c == kRootNode) break;
  }
  ++weight_[kRootNode];
  PutBits(count, code);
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
  if (unread_ < inputEnd_) return block_[unread_++];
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
  UpdateModel<false>(symbol, leaf);
  return symbol;
}

HuffmanCoder::FastBits HuffmanCoder::StartFastReading() {
  FastBits bits;
  bits.exactCount = bitCount_;
  bits.next = block_;
  bits.fastEnd = block_;
  return bits;
}

bool HuffmanCoder::FetchAhead(FastBits& bits, uint32_t remaining) {
  // Block offsets: the bits read end `consumed` bits into the block, and the exact reader would
  // have asked for the bytes before `asked`; it may yet take those from there on, so they stay.
  size_t nextAt = static_cast<size_t>(bits.next - block_);
  size_t consumed = nextAt * 8 - bits.count;
  size_t asked = (consumed + bits.exactCount) / 8;
  std::memmove(block_, block_ + asked, inputEnd_ - asked);
  blockStart_ += asked;
  inputEnd_ -= asked;
  nextAt -= asked;
  consumed -= asked * 8;
  bits.next = block_ + nextAt;
  // Before the exact reader would stop, it reads at least remaining / 6 more bits: a literal takes
  // one bit or more for one byte, a match ten or more for at most 60. Fetching no further than
  // that, nor past the limit, asks the stream for nothing that the exact reader would not.
  uint64_t sure = (blockStart_ * 8 + consumed + remaining / 6) / 8;
  uint64_t fetched = blockStart_ + inputEnd_;
  uint64_t upTo = sure < bytesAllowed_ ? sure : bytesAllowed_;
  if (!inputEnded_ && upTo > fetched) {
    size_t want = kInputBlock - inputEnd_;
    if (upTo - fetched < want) want = static_cast<size_t>(upTo - fetched);
    size_t got = input_->Read(block_ + inputEnd_, want);
    inputEnd_ += got;
    inputEnded_ = got < want;
  }
  bits.fastEnd = block_ + (inputEnd_ >= kFastMargin ? inputEnd_ - kFastMargin + 1 : 0);
  if (inputEnd_ - nextAt < kFastMargin) return false;
  Refill(bits);
  return true;
}

void HuffmanCoder::ResumeExact(FastBits bits) {
  // The window holds at least the exactCount bits that the exact reader would hold.
  size_t consumed = static_cast<size_t>(bits.next - block_) * 8 - bits.count;
  unread_ = (consumed + bits.exactCount) / 8;
  bytesAsked_ = blockStart_ + unread_;
  bitCount_ = bits.exactCount;
  bitBuffer_ = bitCount_ == 0 ? 0 : static_cast<uint32_t>(bits.window >> (64 - bitCount_)) << (32 - bitCount_);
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
