#include "compression/stream_coder.h"

#include <cstring>
#include <vector>

#include "format/crc16.h"

namespace daruze::compression {
namespace {

using format::UpdateCrc16;

constexpr unsigned kRingMask = MatchTrees::kRingSize - 1;
// Where coding starts: the last kMaxMatch positions of the ring take the first input bytes.
constexpr unsigned kFirstPosition = MatchTrees::kRingSize - MatchTrees::kMaxMatch;
constexpr unsigned kLengthBias = 256 - MatchTrees::kMinMatch;

// Copies a match of `length` bytes from `distance` back. Bytes that the match itself produces are
// repeated, as a byte-by-byte copy repeats them; up to 15 bytes past the match may be written.
inline void CopyMatch(uint8_t* out, unsigned distance, unsigned length) {
  const uint8_t* from = out - distance;
  if (distance >= 16) {
    for (unsigned k = 0; k < length; k += 16) std::memcpy(out + k, from + k, 16);
  } else if (distance >= 8) {
    for (unsigned k = 0; k < length; k += 8) std::memcpy(out + k, from + k, 8);
  } else if (distance == 1) {
    std::memset(out, *from, length);
  } else {
    for (unsigned k = 0; k < length; ++k) out[k] = from[k];
  }
}

}  // namespace

StreamCoder::Mirror StreamCoder::MirrorAfter(const Mirror& mirror, const uint8_t* tail, uint64_t length) {
  Mirror after = mirror;
  MatchTrees::AdvanceMirror(after.data(), tail, length);
  return after;
}

void StreamCoder::CompressStream(CoderChannel& channel) {
  if (channel.originalCount == 0) return;
  switch (level_) {
    case Level::Exact:
      CompressExact(channel);
      return;
    case Level::Fast:
      huffman_.ResetModel(channel);
      chains_.Compress(channel, Level::Fast, trees_.Mirror());
      return;
    case Level::Best:
      CompressSmaller(channel);
      return;
  }
}

void StreamCoder::CompressSmaller(CoderChannel& channel) {
  // The parse and the exact encoder both run, into memory, and the smaller stream goes out: the
  // parse prices the items with the code as it stands, which the items themselves then change, so
  // on a short or odd input it can come out a few bytes longer.
  const Mirror before = MirrorBytes();
  const int64_t start = channel.inputStream->Tell();
  std::vector<uint8_t> parsed;
  runtime::Stream parsedOut(platform_);
  parsedOut.OpenSink(&parsed);
  CoderChannel parse = channel;
  parse.outputStream = &parsedOut;
  parse.packedCount = 0;
  huffman_.ResetModel(parse);
  chains_.Compress(parse, Level::Best, trees_.Mirror());
  parsedOut.Close();
  channel.status = parse.status;
  if (!parse.status.ok()) return;
  const Mirror afterParse = MirrorBytes();

  // The exact encoder runs only on an input that can be read again as it was, and with memory for
  // its trees; else the parse's stream stands, and nothing is reported for the exact one.
  std::vector<uint8_t> exact;
  CoderChannel greedy = channel;
  bool exactRan = false;
  if (start >= 0 && !channel.inputStream->Failed() && channel.inputStream->Seek(start, SEEK_SET)) {
    if (void* treeBlock = platform_.Allocate(MatchTrees::kBlockBytes); treeBlock != nullptr) {
      runtime::Stream exactOut(platform_);
      exactOut.OpenSink(&exact);
      greedy.outputStream = &exactOut;
      greedy.packedCount = 0;
      SetMirrorBytes(before);
      huffman_.ResetModel(greedy);
      CompressWithTrees(greedy, treeBlock);
      platform_.Release(treeBlock);
      exactOut.Close();
      exactRan = true;
    }
  }
  const bool exactWins = exactRan && greedy.originalCount == parse.originalCount && greedy.crc == parse.crc &&
                         exact.size() < parsed.size();
  const CoderChannel& chosen = exactWins ? greedy : parse;
  if (!exactWins) SetMirrorBytes(afterParse);
  const std::vector<uint8_t>& stream = exactWins ? exact : parsed;
  huffman_.ResetModel(channel);
  huffman_.WriteBlock(stream.data(), stream.size());
  channel.packedCount += static_cast<uint32_t>(stream.size());
  channel.originalCount = chosen.originalCount;
  channel.crc = chosen.crc;
}

void StreamCoder::CompressExact(CoderChannel& channel) {
  huffman_.ResetModel(channel);
  void* treeBlock = platform_.Allocate(MatchTrees::kBlockBytes);
  if (treeBlock == nullptr) {
    huffman_.ReportFatal(HuffmanCoder::kOutOfMemory);
    return;
  }
  CompressWithTrees(channel, treeBlock);
  platform_.Release(treeBlock);
}

void StreamCoder::CompressWithTrees(CoderChannel& channel, void* treeBlock) {
  trees_.Begin(treeBlock);
  trees_.InitRing();
  uint8_t* ring = trees_.Ring();
  runtime::Stream& input = *channel.inputStream;
  // The input comes a block at a time, into the expander's window, and its CRC with it: every
  // byte read is coded. A failed read ends the input for good: nothing behind a gap is coded.
  uint16_t crc = 0;
  bool inputEnded = false;
  const uint8_t* next = window_;
  const uint8_t* end = window_;
  auto readByte = [&]() -> int {
    if (next == end) {
      if (inputEnded) return -1;
      size_t got = input.Read(window_, kOutputBlock);
      inputEnded = got < kOutputBlock;
      crc = UpdateCrc16(crc, window_, got);
      next = window_;
      end = window_ + got;
      if (got == 0) return -1;
    }
    return *next++;
  };

  unsigned r = kFirstPosition;
  unsigned s = 0;
  int lookahead = 0;
  while (lookahead < static_cast<int>(MatchTrees::kMaxMatch)) {
    int byte = readByte();
    if (byte < 0) break;
    ring[r + static_cast<unsigned>(lookahead)] = static_cast<uint8_t>(byte);
    ++lookahead;
  }
  // With nothing to read, the one literal coded below is the space at r.
  if (lookahead == 0) crc = UpdateCrc16(crc, ring[r]);
  uint32_t coded = 0;
  // The distances of the last two 60-byte matches that differed, the latest first (0: none).
  unsigned longDistances[2] = {0, 0};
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
    // The ring moves on by the item's bytes; every position it reaches joins the trees, and the
    // last one, where the next item starts, also finds its match.
    auto advance = [&]() __attribute__((always_inline)) {
      trees_.DeleteString(s);
      int byte = readByte();
      if (byte >= 0) {
        trees_.Store(s, static_cast<uint8_t>(byte));
      } else {
        --lookahead;
      }
      s = (s + 1) & kRingMask;
      r = (r + 1) & kRingMask;
    };
    // Past a match of the longest length the strings ahead often equal the ones as far back (a
    // run, a copy of one), or as far back as the match of that length before (near a run's end,
    // the row above), and those are tried first.
    unsigned hint = 0;
    unsigned otherHint = 0;
    if (length == MatchTrees::kMaxMatch) {
      hint = trees_.matchPosition + 1;
      if (hint != longDistances[0]) {
        longDistances[1] = longDistances[0];
        longDistances[0] = hint;
      }
      otherHint = longDistances[1];
    }
    for (unsigned k = 1; k < length; ++k) {
      advance();
      trees_.InsertString(r, hint, otherHint);
    }
    advance();
    trees_.InsertAndMatch(r, hint, otherHint);
  } while (lookahead > 0);

  huffman_.FlushBits();
  channel.originalCount = coded;
  channel.crc = crc;
}

void StreamCoder::ExpandStream(CoderChannel& channel) {
  if (channel.originalCount == 0) return;
  huffman_.ResetModel(channel);
  // The ring's start content stands before the output in ring order, up to the first position.
  constexpr size_t kHistory = MatchTrees::kRingSize;
  MatchTrees::FillStart(window_ + MatchTrees::kMaxMatch);
  std::memcpy(window_, window_ + kHistory, MatchTrees::kMaxMatch);
  uint8_t* const start = window_ + kHistory;
  uint8_t* const blockEnd = start + kOutputBlock;
  uint8_t* out = start;
  uint16_t crc = 0;
  auto writeOut = [&] {
    auto count = static_cast<size_t>(out - start);
    crc = UpdateCrc16(crc, start, count);
    huffman_.WriteBlock(start, count);
  };
  uint32_t remaining = channel.originalCount;
  // A damaged stream may ask for more than the count; the output never grows past it.
  auto put = [&](unsigned symbol, unsigned position) __attribute__((always_inline)) {
    if (symbol < 256) {
      *out++ = static_cast<uint8_t>(symbol);
      --remaining;
    } else {
      unsigned length = symbol - kLengthBias;
      if (length > remaining) length = remaining;
      CopyMatch(out, position + 1, length);
      out += length;
      remaining -= length;
    }
    if (out >= blockEnd) [[unlikely]] {
      writeOut();
      std::memmove(window_, out - kHistory, kHistory);
      out = start;
    }
  };

  HuffmanCoder::FastBits bits = huffman_.StartFastReading();
  while (remaining != 0 && huffman_.ReadyForItem(bits, remaining)) {
    unsigned symbol = huffman_.DecodeSymbolFast(bits);
    put(symbol, symbol < 256 ? 0 : huffman_.DecodePositionFast(bits));
  }
  // The last items of a member, and those near the end of the input or its limit, take the exact
  // reader: there the bytes it would supply past the end and its stop at the limit decide what is
  // decoded, and the fast reader, which never reads ahead beyond what the exact one would ask
  // for, cannot know them.
  if (remaining != 0) {
    huffman_.ResumeExact(bits);
    do {
      unsigned symbol = huffman_.DecodeSymbol();
      unsigned position = symbol < 256 ? 0 : huffman_.DecodePosition();
      if (huffman_.OverranLimit()) break;
      put(symbol, position);
    } while (remaining != 0);
  }
  writeOut();
  if (huffman_.OverranLimit()) {
    runtime::SetStatusSubject(channel.inputSubject, channel.status);
    runtime::RecordDamage(channel.status);
  }
  channel.originalCount = remaining;
  channel.crc = crc;
}

}  // namespace daruze::compression
