#include "compression/chain_compressor.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "compression/match_trees.h"
#include "compression/position_code.h"
#include "format/crc16.h"

namespace daruze::compression {
namespace {

constexpr unsigned kMaxMatch = MatchTrees::kMaxMatch;
constexpr unsigned kMinMatch = MatchTrees::kMinMatch;
constexpr unsigned kLengthBias = 256 - kMinMatch;
// Where the first input byte stands in the first window; the kMaxMatch spaces before it are the
// ring's, the rest of the window below them is never referred to.
constexpr uint32_t kFirstPosition = MatchTrees::kRingSize;
// The most bits of a hash of three bytes; a short input takes fewer (HashBitsFor), so that its
// roots lie in few pages of memory.
constexpr unsigned kHashBits = 15;
constexpr unsigned kLeastHashBits = 9;
// The Fast level's second chains: of the hashes of eight bytes, with every position in them. In a
// picture the three bytes of one colour start thousands of strings in the window, and the one that
// goes on as the string coded does (the row above, at an edge) lies too deep in their chain; in
// the chain of its eight bytes it is near the head.
constexpr unsigned kLongHashBits = 14;
constexpr unsigned kLongBytes = 8;
constexpr unsigned kChainMask = MatchTrees::kRingSize - 1;
// Bytes kept behind the next byte to code when the window slides: every distance stays inside.
constexpr uint32_t kKeep = MatchTrees::kRingSize;
constexpr size_t kReadBlock = 64 * 1024;
// The Best level parses the input this many positions at a time (at most), with the prices of the
// code as it stood at the start: longer stretches price with a code grown older, shorter ones
// have more ends (see kBestTail).
constexpr unsigned kParseBlock = 8192;
constexpr size_t kWindowBytes = kKeep + kReadBlock + kParseBlock + 2 * kMaxMatch;
// Behind the bytes read: zeros, so that comparisons may load whole words.
constexpr size_t kSlack = 16;

// How far the Fast level looks: the strings of a tree it compares, and the match length from which
// it takes a match without looking one position further for a longer one.
constexpr unsigned kFastDepth = 32;
constexpr unsigned kFastLongDepth = 64;
constexpr unsigned kFastInsertAll = 16;
constexpr unsigned kFastInsertEdge = 4;
constexpr unsigned kFastLazyBelow = 24;
// After this many literals and short matches in a row the input is taken for noise, and the Fast
// level looks at only kNoiseDepth strings of a chain, and at no recent distance, until it finds a
// match of kNoiseEndsAt bytes or more.
constexpr unsigned kNoiseAfter = 32;
constexpr unsigned kNoiseEndsAt = 8;
constexpr unsigned kNoiseDepth = 1;
constexpr unsigned kSkipAfter = 8;
constexpr unsigned kSkipMost = 15;
// The Best level's cut, and the match length that it takes at once in the last kBestTail positions
// of a stretch, ending the stretch there. Where a stretch ends, the items on either side are
// chosen apart, and a match that would cross the end is cut: ending stretches only there, at a
// run's start, and not at every run (every 60-byte match) met in a stretch, gives pictures with
// runs 3-4% smaller members.
constexpr unsigned kBestCut = 256;
constexpr unsigned kBestTakeAt = kMaxMatch;
constexpr unsigned kBestTail = 1024;

// The bytes that `a` and `b` share from the first, up to `limit`; both may be read up to 7 bytes
// past `limit`.
inline unsigned CommonLength(const uint8_t* a, const uint8_t* b, unsigned limit) {
  unsigned n = 0;
  while (n < limit) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) {
      uint64_t diff = x ^ y;
      n += static_cast<unsigned>(std::endian::native == std::endian::little ? std::countr_zero(diff)
                                                                             : std::countl_zero(diff)) /
           8;
      return n < limit ? n : limit;
    }
    n += 8;
  }
  return limit;
}

// The bits of the hashes of three bytes for an input of `length` bytes: a root or two for each
// position, up to kHashBits. The chains of eight bytes take one bit fewer.
unsigned HashBitsFor(uint32_t length) {
  const auto bits = static_cast<unsigned>(std::bit_width(length));
  return std::clamp(bits, kLeastHashBits, kHashBits);
}

}  // namespace

struct ChainCompressor::Block {
  // The root of the tree of each hash of three bytes, and the two subtrees of each position
  // (modulo the ring): the strings lower than its own, then the higher ones.
  uint32_t head[1u << kHashBits];
  uint32_t son[2 * MatchTrees::kRingSize];
  // The Fast level's chains instead: for each position (modulo the ring), the one before it of the
  // same hash.
  uint32_t chain[MatchTrees::kRingSize];
  uint32_t longHead[1u << kLongHashBits];
  uint32_t longChain[MatchTrees::kRingSize];
  uint8_t window[kWindowBytes + kSlack];
  // The Best level's parse: the cheapest price in bits of reaching each position of the stretch,
  // and the item that reaches it so.
  uint32_t cost[kParseBlock + 1];
  uint8_t stepLength[kParseBlock + 1];
  uint16_t stepDistance[kParseBlock + 1];
  Match items[kParseBlock];
};

const uint8_t* ChainCompressor::At(uint32_t position) const { return block_->window + (position - base_); }

unsigned ChainCompressor::Limit(uint32_t position) const {
  uint32_t left = end_ - position;
  return left < kMaxMatch ? left : kMaxMatch;
}

void ChainCompressor::ReadAhead(unsigned ahead) {
  // Positions move on by a read's worth at most between two reads.
  if (next_ >= rebaseAt_) Rebase();
  bool read = false;
  while (!inputEnded_ && end_ - next_ < ahead) {
    size_t used = end_ - base_;
    if (used + kReadBlock > kWindowBytes) {
      uint32_t shift = (next_ - base_) - kKeep;
      std::memmove(block_->window, block_->window + shift, used - shift);
      base_ += shift;
      used -= shift;
    }
    size_t want = std::min(kReadBlock, kWindowBytes - used);
    size_t got = channel_->inputStream->Read(block_->window + used, want);
    crc_ = format::UpdateCrc16(crc_, block_->window + used, got);
    end_ += static_cast<uint32_t>(got);
    // A failed read ends the input for good: nothing behind a gap is coded.
    inputEnded_ = got < want;
    read = true;
  }
  if (read) std::memset(block_->window + (end_ - base_), 0, kSlack);
}

void ChainCompressor::Rebase() {
  // Positions older than the shift are out of reach long since; they become kNone.
  const uint32_t by = rebaseBy_;
  auto rebase = [by](uint32_t& position) { position = position > by ? position - by : kNone; };
  for (uint32_t& position : block_->head) rebase(position);
  if (level_ == Level::Best) {
    for (uint32_t& position : block_->son) rebase(position);
  } else {
    for (uint32_t& position : block_->chain) rebase(position);
    for (uint32_t& position : block_->longHead) rebase(position);
    for (uint32_t& position : block_->longChain) rebase(position);
  }
  base_ -= by;
  end_ -= by;
  next_ -= by;
  rebased_ += by;
}

uint32_t ChainCompressor::ChainInsert(uint32_t position) {
  uint32_t word;
  std::memcpy(&word, At(position), 4);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  const unsigned hash = ((word & 0xFFFFFF) * 0x9E3779B1u) >> hashShift_;
  const uint32_t previous = block_->head[hash];
  block_->head[hash] = position;
  block_->chain[position & kChainMask] = previous;
  return previous;
}

uint32_t ChainCompressor::LongInsert(uint32_t position) {
  // The last few positions have no eight bytes; they start no string that the chain could give.
  if (end_ - position < kLongBytes) return kNone;
  uint64_t word;
  std::memcpy(&word, At(position), 8);
  const auto hash = static_cast<unsigned>((word * 0x9E3779B97F4A7C15u) >> longHashShift_);
  const uint32_t previous = block_->longHead[hash];
  block_->longHead[hash] = position;
  block_->longChain[position & kChainMask] = previous;
  return previous;
}

ChainCompressor::Match ChainCompressor::ChainLongest(uint32_t position, unsigned depth, bool recent) {
  uint32_t candidate = ChainInsert(position);
  const uint32_t longCandidate = LongInsert(position);
  Match best{0, 0};
  const unsigned limit = Limit(position);
  if (limit < kMinMatch) return best;
  // A chain holds positions in descending order until it reaches one that a later position has
  // replaced, or one out of reach; either ends the walk. Every candidate is compared in full, so
  // what a stale link names does not matter. The long chain goes first: its strings share eight
  // bytes or more, and a long match found there cuts the other walk short.
  const auto reach = static_cast<unsigned>(std::min<uint64_t>(kMaxDistance, uint64_t{position - kFirstPosition} + kMaxMatch));
  const uint8_t* here = At(position);
  auto walk = [&](uint32_t from, const uint32_t* links, unsigned steps) {
    unsigned last = 0;
    for (; steps > 0 && best.length < limit; --steps) {
      const uint32_t distance = position - from;
      if (distance <= last || distance > reach) break;
      last = distance;
      const uint8_t* there = here - distance;
      if (there[best.length] == here[best.length]) {
        const unsigned length = CommonLength(here, there, limit);
        if (length > best.length) best = {length, distance};
      }
      from = links[from & kChainMask];
    }
  };
  // In noise (no look at the recent distances either) the long chain would find nothing.
  if (recent && longCandidate != kNone) walk(longCandidate, block_->longChain, kFastLongDepth);
  // Every position is in the long chain, so a string of the short one that matches eight bytes or
  // more is in it too, and was most likely met.
  if (best.length < kLongBytes) walk(candidate, block_->chain, depth);
  if (best.length < kMinMatch) best.length = 0;
  return recent ? WithRecent(position, best) : best;
}

ChainCompressor::Match ChainCompressor::WithRecent(uint32_t position, Match best) const {
  const unsigned limit = Limit(position);
  const auto reach = static_cast<unsigned>(std::min<uint64_t>(kMaxDistance, uint64_t{position - kFirstPosition} + kMaxMatch));
  const uint8_t* here = At(position);
  unsigned length = best.length;
  for (unsigned distance : recent_) {
    if (length >= limit) break;
    if (distance == 0 || distance > reach) continue;
    const uint8_t* there = here - distance;
    if (there[length] == here[length]) {
      const unsigned common = CommonLength(here, there, limit);
      if (common > length && common >= kMinMatch) {
        best = {common, distance};
        length = common;
      }
    }
  }
  return best;
}

unsigned ChainCompressor::Matches(uint32_t position, unsigned cut, Match* matches) {
  const unsigned limit = Limit(position);
  if (limit < kMinMatch) return 0;
  uint32_t word;
  std::memcpy(&word, At(position), 4);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  const unsigned hash = ((word & 0xFFFFFF) * 0x9E3779B1u) >> hashShift_;
  uint32_t candidate = block_->head[hash];
  block_->head[hash] = position;
  // The position becomes the root of its tree. The walk down from the old root splits the tree in
  // two: the strings lower than the newcomer's hang on as its lower subtree, the higher ones as its
  // higher subtree. Each string met shares at least the lesser of the bytes shared with the nearest
  // lower and nearest higher string met before it, so its comparison starts there.
  uint32_t* son = block_->son;
  uint32_t* lowerLink = &son[2 * (position & kChainMask)];
  uint32_t* higherLink = lowerLink + 1;
  unsigned lowerShared = 0;
  unsigned higherShared = 0;
  const auto reach = static_cast<unsigned>(std::min<uint64_t>(kMaxDistance, uint64_t{position - kFirstPosition} + kMaxMatch));
  const uint8_t* here = At(position);
  unsigned best = kMinMatch - 1;
  unsigned count = 0;
  for (unsigned steps = cut;; --steps) {
    const uint32_t distance = position - candidate;
    if (steps == 0 || distance == 0 || distance > reach) {
      *lowerLink = *higherLink = kNone;
      break;
    }
    uint32_t* pair = &son[2 * (candidate & kChainMask)];
    const uint8_t* there = here - distance;
    unsigned length = std::min(lowerShared, higherShared);
    if (there[length] == here[length]) {
      length += CommonLength(here + length, there + length, limit - length);
      if (length > best) {
        best = length;
        matches[count++] = {length, distance};
      }
      if (length >= limit) {
        // The older string equals the newcomer as far as it can be compared: the newcomer takes
        // its place and its subtrees.
        *lowerLink = pair[0];
        *higherLink = pair[1];
        break;
      }
    }
    if (there[length] < here[length]) {
      *lowerLink = candidate;
      lowerLink = pair + 1;
      candidate = *lowerLink;
      lowerShared = length;
    } else {
      *higherLink = candidate;
      higherLink = pair;
      candidate = *higherLink;
      higherShared = length;
    }
  }
  return count;
}

ChainCompressor::Match ChainCompressor::Longest(uint32_t position, unsigned cut) {
  Match matches[kMaxMatch];
  unsigned count = Matches(position, cut, matches);
  return count == 0 ? Match{0, 0} : matches[count - 1];
}

void ChainCompressor::EncodeLiteral(uint32_t position) { huffman_.EncodeSymbol(*At(position)); }

void ChainCompressor::EncodeMatch(Match match) {
  if (recent_[0] != match.distance) {
    unsigned k = 1;
    while (k < kRecent - 1 && recent_[k] != match.distance) ++k;
    for (; k > 0; --k) recent_[k] = recent_[k - 1];
    recent_[0] = match.distance;
  }
  huffman_.EncodeSymbol(match.length + kLengthBias);
  huffman_.EncodePosition(match.distance - 1);
}

void ChainCompressor::CompressFast() {
  Fill(kMaxMatch + 2);
  unsigned literals = 0;
  unsigned misses = 0;
  unsigned depth = kFastDepth;
  bool recent = true;
  // The next position is in its chain, and `current` is its match.
  Match current = ChainLongest(next_, kFastDepth, true);
  for (;;) {
    unsigned inserted = 1;
    if (current.length < kMinMatch) {
      EncodeLiteral(next_);
      ++misses;
      if (literals >= kNoiseAfter && misses >= kSkipAfter) {
        // Noise: the next positions are coded as literals without a look, more of them the longer
        // nothing has been found.
        unsigned skip = std::min<unsigned>(misses / kSkipAfter, kSkipMost);
        skip = std::min<unsigned>(skip, end_ - next_ - 1);
        for (unsigned k = 1; k <= skip; ++k) EncodeLiteral(next_ + k);
        next_ += skip;
      }
      current.length = 1;
    } else if (current.length < kFastLazyBelow && Limit(next_ + 1) > current.length) {
      // One step of lazy matching: the match is put off by a literal when the next position has a
      // longer one.
      Match following = ChainLongest(next_ + 1, depth, recent);
      if (following.length > current.length) {
        EncodeLiteral(next_);
        ++next_;
        current = following;
        Fill(kMaxMatch + 2);
        continue;
      }
      EncodeMatch(current);
      inserted = 2;
    } else {
      EncodeMatch(current);
    }
    // A long match is a run, or a copy of one: the positions inside it lead to little that its
    // first and last do not, and would crowd the chains of their bytes.
    for (unsigned k = inserted; k < current.length; ++k) LongInsert(next_ + k);
    if (current.length < kFastInsertAll) {
      for (unsigned k = inserted; k < current.length; ++k) ChainInsert(next_ + k);
    } else {
      for (unsigned k = inserted; k < kFastInsertEdge; ++k) ChainInsert(next_ + k);
      for (unsigned k = current.length - kFastInsertEdge; k < current.length; ++k) ChainInsert(next_ + k);
    }
    if (current.length > 1) misses = 0;
    next_ += current.length;
    Fill(kMaxMatch + 2);
    if (next_ == end_) return;
    literals = current.length < kNoiseEndsAt ? literals + 1 : 0;
    depth = literals < kNoiseAfter ? kFastDepth : kNoiseDepth;
    recent = literals < kNoiseAfter;
    current = ChainLongest(next_, depth, recent);
  }
}

void ChainCompressor::CompressBest() {
  uint8_t lengths[HuffmanCoder::kSymbolCount];
  uint8_t positionBits[64];
  for (unsigned u = 0; u < 64; ++u) positionBits[u] = static_cast<uint8_t>(kPositionCode.length[u] + 6);
  Block& b = *block_;
  Match found[kMaxMatch];
  for (;;) {
    Fill(kParseBlock + kMaxMatch);
    if (next_ == end_) return;
    huffman_.CodeLengths(lengths);
    const unsigned n = std::min<uint32_t>(kParseBlock, end_ - next_);
    b.cost[0] = 0;
    std::fill(b.cost + 1, b.cost + n + 1, UINT32_MAX);
    // The cheapest way to each position of the stretch, from the first on; items that would run
    // past its end are cut there (a cut match is still a match). A match of kBestTakeAt bytes
    // in the stretch's tail ends the stretch where it starts, and is taken.
    unsigned stop = n;
    Match taken{0, 0};
    for (unsigned i = 0; i < n; ++i) {
      const uint32_t position = next_ + i;
      const unsigned count = Matches(position, kBestCut, found);
      if (count > 0 && found[count - 1].length >= kBestTakeAt && i + kBestTail >= n) {
        stop = i;
        taken = found[count - 1];
        break;
      }
      const uint32_t here = b.cost[i];
      uint32_t price = here + lengths[*At(position)];
      if (price < b.cost[i + 1]) {
        b.cost[i + 1] = price;
        b.stepLength[i + 1] = 1;
      }
      const unsigned room = n - i;
      unsigned from = kMinMatch;
      for (unsigned k = 0; k < count && from <= room; ++k) {
        const Match m = found[k];
        const uint32_t base = here + positionBits[(m.distance - 1) >> 6];
        const unsigned to = std::min(m.length, room);
        for (unsigned length = from; length <= to; ++length) {
          price = base + lengths[length + kLengthBias];
          if (price < b.cost[i + length]) {
            b.cost[i + length] = price;
            b.stepLength[i + length] = static_cast<uint8_t>(length);
            b.stepDistance[i + length] = static_cast<uint16_t>(m.distance);
          }
        }
        from = m.length + 1;
      }
    }
    // The path back from the stretch's end, then its items in order.
    unsigned items = 0;
    for (unsigned j = stop; j > 0; j -= b.stepLength[j]) b.items[items++] = {b.stepLength[j], b.stepDistance[j]};
    while (items > 0) {
      const Match item = b.items[--items];
      if (item.length == 1) {
        EncodeLiteral(next_);
      } else {
        EncodeMatch(item);
      }
      next_ += item.length;
    }
    if (taken.length > 0) {
      EncodeMatch(taken);
      for (unsigned k = 1; k < taken.length; ++k) Insert(next_ + k, kBestCut);
      next_ += taken.length;
    }
  }
}

void ChainCompressor::Compress(CoderChannel& channel, Level level, uint8_t* mirror) {
  block_ = static_cast<Block*>(platform_.Allocate(sizeof(Block)));
  if (block_ == nullptr) {
    huffman_.ReportFatal(HuffmanCoder::kOutOfMemory);
    return;
  }
  channel_ = &channel;
  level_ = level;
  // The block comes zero-filled: every link is kNone, and pages of it that a short input never
  // reaches are never touched.
  std::memset(block_->window + kFirstPosition - kMaxMatch, ' ', kMaxMatch);
  base_ = 0;
  end_ = next_ = kFirstPosition;
  std::fill(std::begin(recent_), std::end(recent_), 0u);
  inputEnded_ = false;
  rebased_ = 0;
  crc_ = 0;
  Fill(kMaxMatch + 2);
  // The first read tells an input shorter than a read block, which takes fewer roots.
  const unsigned bits = inputEnded_ ? HashBitsFor(end_ - kFirstPosition) : kHashBits;
  hashShift_ = 32 - bits;
  longHashShift_ = 64 - (bits - (kHashBits - kLongHashBits));
  uint32_t coded = end_ - kFirstPosition;
  if (coded == 0) {
    // With nothing to read, one literal is coded all the same: the space at the first position,
    // as the match trees' compressor codes it.
    huffman_.EncodeSymbol(' ');
    crc_ = format::UpdateCrc16(crc_, static_cast<uint8_t>(' '));
    coded = 1;
  } else {
    if (level == Level::Best) {
      CompressBest();
    } else {
      CompressFast();
    }
    coded = next_ - kFirstPosition + rebased_;
    uint32_t tail = std::min<uint32_t>(coded, MatchTrees::kRingSize);
    MatchTrees::AdvanceMirror(mirror, At(end_ - tail), coded);
  }
  huffman_.FlushBits();
  platform_.Release(block_);
  block_ = nullptr;
  channel.originalCount = coded;
  channel.crc = crc_;
}

}  // namespace daruze::compression
