#include "compression/stream_coder.h"

#include "format/crc16.h"

namespace daruze::compression {
namespace {

using format::UpdateCrc16;

constexpr unsigned kRingMask = MatchTrees::kRingSize - 1;
// Where coding starts: the last kMaxMatch positions of the ring take the first input bytes.
constexpr unsigned kFirstPosition = MatchTrees::kRingSize - MatchTrees::kMaxMatch;
constexpr unsigned kLengthBias = 256 - MatchTrees::kMinMatch;

}  // namespace

void StreamCoder::CompressStream(CoderChannel& channel) {
  if (channel.originalCount == 0) return;
  huffman_.ResetModel(channel);
  auto* rootTable = static_cast<uint16_t*>(platform_.Allocate(MatchTrees::kRootSlots * sizeof(uint16_t)));
  if (rootTable == nullptr) {
    huffman_.ReportFatal(HuffmanCoder::kOutOfMemory);
    return;
  }
  trees_.Begin(rootTable);
  trees_.InitRing();
  uint8_t* ring = trees_.Ring();
  runtime::Stream& input = *channel.inputStream;
  // A failed read ends the input for good: nothing behind a gap is coded.
  bool inputEnded = false;
  auto readByte = [&]() -> int {
    if (inputEnded) return -1;
    int byte = input.GetByte();
    inputEnded = byte < 0;
    return byte;
  };
  uint16_t crc = 0;

  unsigned r = kFirstPosition;
  unsigned s = 0;
  int lookahead = 0;
  while (lookahead < static_cast<int>(MatchTrees::kMaxMatch)) {
    int byte = readByte();
    if (byte < 0) break;
    ring[r + static_cast<unsigned>(lookahead)] = static_cast<uint8_t>(byte);
    crc = UpdateCrc16(crc, static_cast<uint8_t>(byte));
    ++lookahead;
  }
  // With nothing to read, the one literal coded below is the space at r.
  if (lookahead == 0) crc = UpdateCrc16(crc, ring[r]);
  uint32_t coded = 0;
  for (unsigned p = r - 1; p >= r - MatchTrees::kMaxMatch; --p) trees_.InsertString(p);
  trees_.InsertAndMatch(r);

  do {
    unsigned length = trees_.matchLength;
    if (length > static_cast<unsigned>(lookahead)) length = static_cast<unsigned>(lookahead);
    if (length < MatchTrees::kMinMatch) {
      length = 1;
      huffman_.EncodeSymbol(ring[r]);
    } else {
      huffman_.EncodeSymbol(length + kLengthBias);
      huffman_.EncodePosition(trees_.matchPosition);
    }
    coded += length;
    for (unsigned k = 1; k <= length; ++k) {
      trees_.DeleteString(s);
      int byte = readByte();
      if (byte >= 0) {
        trees_.Store(s, static_cast<uint8_t>(byte));
        crc = UpdateCrc16(crc, static_cast<uint8_t>(byte));
      } else {
        --lookahead;
      }
      s = (s + 1) & kRingMask;
      r = (r + 1) & kRingMask;
      if (k < length) {
        trees_.InsertString(r);
      } else {
        trees_.InsertAndMatch(r);
      }
    }
  } while (lookahead > 0);

  huffman_.FlushBits();
  platform_.Release(rootTable);
  channel.originalCount = coded;
  channel.crc = crc;
}

void StreamCoder::ExpandStream(CoderChannel& channel) {
  if (channel.originalCount == 0) return;
  huffman_.ResetModel(channel);
  trees_.InitRing();
  uint8_t* ring = trees_.Ring();
  // The CRC is taken over the ring in spans, from `checked` up to r, well before a span could be
  // overwritten.
  uint16_t crc = 0;
  unsigned checked = kFirstPosition;
  auto checkUpTo = [&](unsigned end) {
    if (end < checked) {
      crc = UpdateCrc16(crc, ring + checked, MatchTrees::kRingSize - checked);
      checked = 0;
    }
    crc = UpdateCrc16(crc, ring + checked, end - checked);
    checked = end;
  };
  unsigned r = kFirstPosition;
  uint32_t remaining = channel.originalCount;
  while (remaining != 0) {
    unsigned symbol = huffman_.DecodeSymbol();
    if (symbol < 256) {
      if (huffman_.OverranLimit()) break;
      auto byte = static_cast<uint8_t>(symbol);
      huffman_.WriteByte(byte);
      ring[r] = byte;
      r = (r + 1) & kRingMask;
      --remaining;
    } else {
      unsigned position = huffman_.DecodePosition();
      if (huffman_.OverranLimit()) break;
      unsigned from = (r - position - 1) & kRingMask;
      unsigned length = symbol - kLengthBias;
      // A damaged stream may ask for more than the count; the output never grows past it.
      if (length > remaining) length = remaining;
      remaining -= length;
      for (unsigned k = 0; k < length; ++k) {
        uint8_t byte = ring[from];
        ring[r] = byte;
        from = (from + 1) & kRingMask;
        r = (r + 1) & kRingMask;
        huffman_.WriteByte(byte);
      }
    }
    if (((r - checked) & kRingMask) >= MatchTrees::kRingSize / 2) checkUpTo(r);
  }
  checkUpTo(r);
  if (huffman_.OverranLimit()) channel.fault = CoderFault::DataExhausted;
  channel.originalCount = remaining;
  channel.crc = crc;
}

}  // namespace daruze::compression
