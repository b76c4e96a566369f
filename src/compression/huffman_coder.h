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

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

  // Reading, exactly as the refill pattern above has it.
  unsigned DecodeSymbol();
  unsigned DecodePosition();
  // True once a refill would have needed more than packedLimit + 2 input bytes.
  bool OverranLimit() const { return overran_; }

  // The fast reader. It takes the same bits from input bytes fetched ahead into a block, decodes a
  // symbol's first kTableBits bits with one look-up, and keeps count of the bits the exact reader
  // would hold at the same point (exactCount: that reader's refills depend only on the codes read),
  // so that the exact reader can take over after any item. It is used only where every byte that
  // the exact reader would ask for during the next item has been fetched: none of the fill values
  // past the end, nor the limit, can then come into play.
  struct FastBits {
    // The next `count` (56-63 after a refill) bits at the top. The bits below them are the
    // input's next bits too, or zeros: a refill puts the same bits there again.
    uint64_t window = 0;
    unsigned count = 0;
    unsigned exactCount = 0;
    // The first fetched byte not yet wholly in the window.
    const uint8_t* next = nullptr;
    // Below this, `next` has kFastMargin fetched bytes from it on.
    const uint8_t* fastEnd = nullptr;
  };
  FastBits StartFastReading();
  // Makes sure that the next item can be read fast, fetching more input when needed; false when
  // it cannot (the input ended, the limit is near, or fetching more could read bytes that the
  // exact reader would never ask for). `remaining` is the count of bytes still to be produced.
  bool ReadyForItem(FastBits& bits, uint32_t remaining) {
    if (bits.next < bits.fastEnd) [[likely]] return true;
    // Through a copy: the caller's state never has its address taken, and so may stay in
    // registers.
    FastBits copy = bits;
    bool ready = FetchAhead(copy, remaining);
    bits = copy;
    return ready;
  }
  unsigned DecodeSymbolFast(FastBits& bits);
  unsigned DecodePositionFast(FastBits& bits);
  // Hands the reading over to the exact reader, for good.
  void ResumeExact(FastBits bits);

  // Puts one byte to the output stream, uncounted; a failed flush is reported.
  void WriteByte(uint8_t byte) {
    if (!output_->PutByte(byte)) ReportFatal(kOutputFailed);
  }

  // Puts `count` bytes to the output stream as WriteByte would, byte by byte: each failed flush is
  // reported, and the byte that met it is kept as PutByte keeps it (Write gives it back).
  void WriteBlock(const uint8_t* bytes, size_t count) {
    for (;;) {
      size_t taken = output_->Write(bytes, count);
      if (taken == count) return;
      ReportFatal(kOutputFailed);
      output_->PutByte(bytes[taken]);
      bytes += taken + 1;
      count -= taken + 1;
    }
  }

  // Records the fault in the channel's status (a failed write or no memory) and shows it through the
  // platform ("ERROR", captioned "RIRA"); coding goes on afterwards.
  void ReportFatal(int condition);

  // The length in bits of the current code of `symbol` (its leaf's depth).
  unsigned CodeLength(unsigned symbol) const;
  // The current code lengths of all kSymbolCount symbols, in one walk down the tree.
  void CodeLengths(uint8_t* lengths) const;

 private:
  static constexpr unsigned kTableBits = 7;
  // A table entry: the node reached after the entry's first bits (a leaf, or a node at depth
  // kTableBits), and how many bits that took.
  static constexpr unsigned kEntryNodeBits = 10;
  // A node's place in the table: its depth and the code that leads to it for every node at depth
  // kTableBits or less, kUnplaced for every deeper one.
  static constexpr uint16_t kUnplaced = 0xFFFF;
  static constexpr unsigned kPlaceCodeBits = 12;
  // Input bytes fetched ahead of the window that an item may need: a code is at most 22 bits deep
  // (a deeper one needs a root weight above kWeightLimit), a position takes 14, the exact reader
  // holds up to 16 more, and a refill loads 8 bytes at once.
  static constexpr unsigned kFastMargin = 16;
  static constexpr unsigned kInputBlock = 4096;

  // `leaf` is the node that carries `symbol` now; the callers have it at hand. With kTable the
  // decode table follows every swap.
  template <bool kTable>
  void UpdateModel(unsigned symbol, unsigned leaf);
  // The update's walk from node c (not yet added to) up to the root, without the rebuild.
  template <bool kTable>
  void UpdateFrom(unsigned c);
  // Swaps node c, whose weight k has just risen above the next node's, with the last node lighter
  // than k; the node that now carries c's subtree.
  template <bool kTable>
  unsigned SwapWithLastLighter(unsigned c, uint16_t k);
  void RebuildTree();
  // Fills the table and the places of the nodes from scratch.
  void BuildTable();
  // Enters `node`, at `depth` with `code`, and the nodes below it down to depth kTableBits; those
  // further down that had a place lose it.
  void Place(unsigned node, unsigned depth, unsigned code) {
    place_[node] = static_cast<uint16_t>(depth << kPlaceCodeBits | code);
    unsigned first = child_[node];
    if (first < kNodeCount && depth < kTableBits) {
      PlaceBelow(first, depth + 1, code << 1);
      return;
    }
    auto entry = static_cast<uint16_t>(node | depth << kEntryNodeBits);
    unsigned from = code << (kTableBits - depth);
    for (unsigned k = from; k < from + (1u << (kTableBits - depth)); ++k) table_[k] = entry;
    if (first < kNodeCount) Unplace(first);
  }
  // Place for the two nodes from `first` on, one level down from their parent.
  void PlaceBelow(unsigned first, unsigned depth, unsigned code);
  // Takes the place of the two nodes from `first` on, and of those below them that had one.
  void Unplace(unsigned first);
  // After a swap has put another subtree at `node`: its entries again, if it is in the table.
  void Replace(unsigned node) {
    unsigned place = place_[node];
    if (place != kUnplaced) Place(node, place >> kPlaceCodeBits, place & ((1u << kPlaceCodeBits) - 1));
  }
  static void Refill(FastBits& bits);
  bool FetchAhead(FastBits& bits, uint32_t remaining);

  // Sends the low `count` (at most 56) bits of `bits`, the highest of them first.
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

  // weight_[kNodeCount] and the entries after it are sentinels that no weight exceeds; they end the
  // searches of SwapWithLastLighter.
  static constexpr unsigned kSentinels = 4;
  uint16_t weight_[kNodeCount + kSentinels];
  // Inner node: its first child (the second is the next node). Leaf: kNodeCount + its symbol.
  uint16_t child_[kNodeCount];
  // 0 to kRootNode: the parent of a node (the root has none: its entry, 0, is never read).
  // kNodeCount + s: the leaf of symbol s.
  // kSpareParent: written by swaps, never read.
  static constexpr unsigned kSpareParent = kNodeCount + kSymbolCount;
  uint16_t parent_[kNodeCount + kSymbolCount + 1];
  uint16_t table_[1u << kTableBits];
  // depth << kPlaceCodeBits | code, or kUnplaced.
  uint16_t place_[kNodeCount];

  // Writer: the low pendingCount_ bits of pending_ are waiting, the oldest highest; 0-7 between
  // calls.
  uint64_t pending_ = 0;
  unsigned pendingCount_ = 0;
  // Exact reader: the bitCount_ (0-16) unread bits stand at the top of bitBuffer_, zeros below them.
  uint32_t bitBuffer_ = 0;
  unsigned bitCount_ = 0;
  // Exact reader: bytes asked of the input, and whether that went past packedLimit + 2.
  uint64_t bytesAsked_ = 0;
  uint64_t bytesAllowed_ = 0;
  bool overran_ = false;
  // Set when the input met its end or a failed read; the input is not asked again.
  bool inputEnded_ = false;
  // Input fetched ahead: block_[0, inputEnd_) holds the bytes from input offset blockStart_ on;
  // the exact reader takes block_[unread_, inputEnd_) before it asks the stream again. The tail
  // lets a refill load whole words.
  uint64_t blockStart_ = 0;
  size_t inputEnd_ = 0;
  size_t unread_ = 0;
  uint8_t block_[kInputBlock + 8];
};

template <bool kTable>
[[gnu::always_inline]] inline unsigned HuffmanCoder::SwapWithLastLighter(unsigned c, uint16_t k) {
  // Node l is the last node lighter than k. Node c + 1 is one, and l is nearly always within the
  // three after it: the weights are in order, so the count of those three that are lighter gives l
  // without a branch. When all three are, a longer run of nodes lighter than k (runs of equal
  // weights can be hundreds long) is found by galloping ahead and halving back; the sentinels bound
  // both searches. The weights are read one by one: a word over several would wait for the stores
  // just made to some of them.
  unsigned l = c + 1 + (weight_[c + 2] < k) + (weight_[c + 3] < k) + (weight_[c + 4] < k);
  if (l == c + 4) [[unlikely]] {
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
  }
  weight_[c] = weight_[l];
  weight_[l] = k;
  // Whether a child is a leaf or a node is as good as random: an inner node's second child takes
  // its parent, a leaf's entry goes to the spare slot instead, without a branch.
  unsigned i = child_[c];
  unsigned j = child_[l];
  parent_[i] = static_cast<uint16_t>(l);
  parent_[i < kNodeCount ? i + 1 : kSpareParent] = static_cast<uint16_t>(l);
  child_[l] = static_cast<uint16_t>(i);
  parent_[j] = static_cast<uint16_t>(c);
  parent_[j < kNodeCount ? j + 1 : kSpareParent] = static_cast<uint16_t>(c);
  child_[c] = static_cast<uint16_t>(j);
  if constexpr (kTable) {
    // Nodes c and l keep their depths and codes; what hangs below them changed places. Neither
    // lies below the other (l is lighter than c's ancestors). Entries name the node, not the
    // symbol, so two leaves trading symbols change none; nor does a swap of two nodes at depth
    // kTableBits or deeper, whose entries stay and below which nothing has a place. Most swaps
    // are down there, so this is asked first.
    constexpr unsigned kAboveTableDepth = kTableBits << kPlaceCodeBits;
    bool aboveTableDepth = place_[c] < kAboveTableDepth || place_[l] < kAboveTableDepth;
    if (aboveTableDepth && (i < kNodeCount || j < kNodeCount)) {
      Replace(c);
      Replace(l);
    }
  }
  return l;
}

template <bool kTable>
[[gnu::always_inline]] inline void HuffmanCoder::UpdateModel(unsigned symbol, unsigned leaf) {
  unsigned c = leaf;
  if (weight_[kRootNode] >= kWeightLimit) {
    RebuildTree();
    c = parent_[kNodeCount + symbol];
  }
  UpdateFrom<kTable>(c);
}

template <bool kTable>
[[gnu::always_inline]] inline void HuffmanCoder::UpdateFrom(unsigned c) {
  // The root takes part in no swap: each node below it is lighter than it by at least 1, so no
  // weight the walk compares with the root's exceeds it, and the sentinel after it is heavier
  // still. Its weight therefore goes up first, on its own, and the walk stops short of it.
  ++weight_[kRootNode];
  // The root's children are always the two nodes before it, so the step at one of them ends the
  // walk without reading a parent. A swap that takes the walk to one of them leads straight to
  // the root, which is done.
  constexpr unsigned kRootChild = kRootNode - 2;
  while (c < kRootChild) {
    uint16_t k = ++weight_[c];
    if (k > weight_[c + 1]) [[unlikely]] c = SwapWithLastLighter<kTable>(c, k);
    c = parent_[c];
  }
  if (c != kRootNode) [[likely]] {
    uint16_t k = ++weight_[c];
    if (k > weight_[c + 1]) [[unlikely]] SwapWithLastLighter<kTable>(c, k);
  }
}

[[gnu::always_inline]] inline void HuffmanCoder::Refill(FastBits& bits) {
  uint64_t word;
  std::memcpy(&word, bits.next, 8);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  bits.window |= word >> bits.count;
  // As many whole bytes as fit are taken, which leaves 56-63 bits.
  bits.next += (63 - bits.count) / 8;
  bits.count |= 56;
}

[[gnu::always_inline]] inline unsigned HuffmanCoder::DecodeSymbolFast(FastBits& bits) {
  // The look-up comes before the refill, which only adds bits below the count left (20 or more:
  // a refill leaves at least 56, and an item takes at most 36), so that it need not wait for the
  // refill: the window's passage from one symbol to the next is what a run of symbols waits for.
  unsigned entry = table_[bits.window >> (64 - kTableBits)];
  Refill(bits);
  unsigned leaf = entry & ((1u << kEntryNodeBits) - 1);
  unsigned length = entry >> kEntryNodeBits;
  uint64_t window = bits.window << length;
  unsigned n = child_[leaf];
  while (n < kNodeCount) {
    leaf = n + static_cast<unsigned>(window >> 63);
    n = child_[leaf];
    window <<= 1;
    ++length;
  }
  bits.window = window;
  bits.count -= length;
  // The exact reader takes two bytes whenever it has used up its last bit.
  bits.exactCount = ((bits.exactCount - length - 1) & 15) + 1;
  unsigned symbol = n - kNodeCount;
  UpdateModel<true>(symbol, leaf);
  return symbol;
}

[[gnu::always_inline]] inline unsigned HuffmanCoder::DecodePositionFast(FastBits& bits) {
  unsigned first = static_cast<unsigned>(bits.window >> 56);
  unsigned rest = kPositionCode.lengthOf[first] - 2u;
  unsigned taken = 8 + rest;
  unsigned lower = static_cast<unsigned>(bits.window >> (64 - taken)) & 0x3F;
  bits.window <<= taken;
  bits.count -= taken;
  // The exact reader takes one byte before each of its two reads when it holds 8 bits or fewer.
  unsigned held = bits.exactCount > 8 ? bits.exactCount - 8 : bits.exactCount;
  bits.exactCount = held + 8 - rest;
  return (static_cast<unsigned>(kPositionCode.upperOf[first]) << 6) | lower;
}

}  // namespace daruze::compression
