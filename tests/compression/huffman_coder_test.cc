// The entropy layer on its own: symbol and position codes, the model's adaptation, and the
// reader's behaviour at the end of its input.
#include "compression/huffman_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "coder_harness.h"
#include "format/crc16.h"
#include "runtime/stream.h"

namespace daruze::compression {
namespace {

using testing::Bytes;
using testing::ScratchFile;

// A coder over one stream: writing into a scratch file, or reading from given bytes.
class HuffmanCoderTest : public ::testing::Test {
 protected:
  void StartWriting() {
    target_ = std::make_unique<ScratchFile>();
    stream_ = std::make_unique<runtime::Stream>(machine_);
    ASSERT_TRUE(stream_->Open(target_->Path().c_str(), runtime::Stream::Style::Create));
    channel_ = CoderChannel{};
    channel_.outputStream = stream_.get();
    coder_.ResetModel(channel_);
  }
  Bytes FinishWriting() {
    coder_.FlushBits();
    EXPECT_TRUE(stream_->Close());
    return target_->Contents();
  }
  void StartReading(const Bytes& bytes) {
    target_ = std::make_unique<ScratchFile>(bytes);
    stream_ = std::make_unique<runtime::Stream>(machine_);
    ASSERT_TRUE(stream_->Open(target_->Path().c_str(), runtime::Stream::Style::Read));
    channel_ = CoderChannel{};
    channel_.inputStream = stream_.get();
    coder_.ResetModel(channel_);
  }

  runtime::Platform& machine_ = runtime::SystemPlatform();
  HuffmanCoder coder_{machine_};
  CoderChannel channel_;
  std::unique_ptr<ScratchFile> target_;
  std::unique_ptr<runtime::Stream> stream_;
};

TEST_F(HuffmanCoderTest, StartModelCodes) {
  struct Case {
    unsigned symbol;
    Bytes bytes;  // the code followed by zero padding
  };
  // 110001100, 111001101, 10001011, 10001100, 11000101.
  const Case cases[] = {{0, {0xC6, 0x00}}, {65, {0xE6, 0x80}}, {255, {0x8B}}, {256, {0x8C}}, {313, {0xC5}}};
  for (const Case& c : cases) {
    StartWriting();
    coder_.EncodeSymbol(c.symbol);
    EXPECT_EQ(FinishWriting(), c.bytes) << c.symbol;
    EXPECT_EQ(channel_.packedCount, c.bytes.size()) << c.symbol;
  }
  StartWriting();
  EXPECT_EQ(FinishWriting(), Bytes{}) << "nothing pending, nothing written";
}

TEST_F(HuffmanCoderTest, PositionCodes) {
  struct Case {
    unsigned position;
    Bytes bytes;
  };
  // Code of the upper six bits, then the lower six bits.
  const Case cases[] = {
      {0, {0x00, 0x00}},       // 000 000000
      {4095, {0xFF, 0xFC}},    // 11111111 111111
      {64, {0x20, 0x00}},      // 0010 000000
      {0x2C5, {0x88, 0xA0}},   // u 11: 10001 000101
      {0x605, {0xC0, 0x28}},   // u 24: 1100000 000101
  };
  for (const Case& c : cases) {
    StartWriting();
    coder_.EncodePosition(c.position);
    EXPECT_EQ(FinishWriting(), c.bytes) << c.position;
  }
}

TEST_F(HuffmanCoderTest, EveryPositionDecodesFromEveryAlignment) {
  // Literal symbols between the positions shift the bit alignment around.
  StartWriting();
  for (unsigned p = 0; p < 4096; ++p) {
    coder_.EncodeSymbol(p % 7 == 0 ? 256 + p % 58 : p & 0xFF);
    coder_.EncodePosition(p);
  }
  Bytes packed = FinishWriting();
  StartReading(packed);
  for (unsigned p = 0; p < 4096; ++p) {
    ASSERT_EQ(coder_.DecodeSymbol(), p % 7 == 0 ? 256 + p % 58 : p & 0xFF) << p;
    ASSERT_EQ(coder_.DecodePosition(), p);
  }
  EXPECT_FALSE(coder_.OverranLimit());
}

TEST_F(HuffmanCoderTest, PastTheEndPositionsReadZeroBitsAndSymbolsOneBits) {
  // A symbol's refill supplies two bytes of ones: the all-ones code (nine bits at the start),
  // leaving seven ones. The position's first byte takes them and a zero bit: 11111110, u = 62,
  // and its last six bits are zeros.
  StartReading({});
  unsigned symbol = coder_.DecodeSymbol();
  EXPECT_EQ(coder_.DecodePosition(), 62u << 6);
  // The other way round, the position reads zeros: position 0, leaving seven zero bits that
  // begin the next symbol, whose code ends in a one of the refill.
  StartReading({});
  EXPECT_EQ(coder_.DecodePosition(), 0u);
  unsigned next = coder_.DecodeSymbol();

  StartWriting();
  coder_.EncodeSymbol(symbol);
  EXPECT_EQ(FinishWriting(), (Bytes{0xFF, 0x80}));
  StartWriting();
  coder_.EncodeSymbol(next);
  EXPECT_EQ(FinishWriting(), (Bytes{0x01}));
}

TEST_F(HuffmanCoderTest, RebuildKeepsTheStreamsInStep) {
  // Over 80000 symbols the root weight passes the limit several times; heavy and light symbols
  // are mixed so the halved weights reorder the leaves, and many a halved leaf weighs as much as
  // a joined pair: the rebuilt tree orders those ties as it always has, which the size and CRC of
  // the stream (as the coder has always written it) pin down.
  std::vector<unsigned> symbols;
  testing::Xorshift random(7);
  for (int i = 0; i < 80000; ++i) {
    uint64_t x = random.Next();
    symbols.push_back((x & 3) != 0 ? static_cast<unsigned>(x >> 8) % 6 : static_cast<unsigned>(x >> 16) % 314);
  }
  StartWriting();
  for (unsigned s : symbols) coder_.EncodeSymbol(s);
  Bytes packed = FinishWriting();
  EXPECT_EQ(packed.size(), 48129u);
  EXPECT_EQ(format::UpdateCrc16(0, packed.data(), packed.size()), 0x7B02);
  StartReading(packed);
  for (size_t i = 0; i < symbols.size(); ++i) ASSERT_EQ(coder_.DecodeSymbol(), symbols[i]) << i;
}

// Weights that make a chain: each heavy symbol is paired with the subtree of everything lighter,
// so the unused leaves hang below nine heavy nodes and end up deeper than 16 branches.
std::vector<unsigned> SkewedSymbols() {
  const unsigned heavy = 9;
  // Each heavy weight is a little above the two items it must outweigh, so no tie can pair the
  // heavy symbols among themselves.
  unsigned subtree = HuffmanCoder::kSymbolCount - heavy;
  unsigned previousSubtree = subtree;
  unsigned previousWeight = 0;
  std::vector<unsigned> weights;
  for (unsigned i = 0; i < heavy; ++i) {
    unsigned w = std::max(previousWeight, previousSubtree) + 1;
    weights.push_back(w);
    previousWeight = w;
    previousSubtree = subtree;
    subtree += w;
  }
  std::vector<unsigned> symbols;
  std::vector<unsigned> left;
  for (unsigned w : weights) left.push_back(w - 1);
  for (bool any = true; any;) {
    any = false;
    for (unsigned i = 0; i < heavy; ++i) {
      if (left[i] == 0) continue;
      --left[i];
      symbols.push_back('a' + i);
      any = true;
    }
  }
  return symbols;
}

// Items that move nodes near the top of the tree again and again, right after rebuilds too: a
// deep chain of weights first, then short bursts of a rare symbol (which climbs from the bottom
// towards the root, swapping on its way) between stretches of a skewed mix, over several rebuilds,
// with matches among them.
struct Item {
  unsigned symbol;
  unsigned position;
};

std::vector<Item> ClimbingItems() {
  std::vector<Item> items;
  for (unsigned s : SkewedSymbols()) items.push_back({s, 0});
  testing::Xorshift random(17);
  for (int stretch = 0; stretch < 2000; ++stretch) {
    uint64_t x = random.Next();
    bool burst = stretch % 2 == 0;
    auto rare = static_cast<unsigned>(x % HuffmanCoder::kSymbolCount);
    for (int i = 0; i < 48; ++i) {
      uint64_t y = random.Next();
      unsigned symbol = burst ? rare : (y & 7) != 0 ? 'a' + static_cast<unsigned>(y >> 8) % 9
                                                    : static_cast<unsigned>(y >> 16) % 314;
      items.push_back({symbol, symbol >= 256 ? static_cast<unsigned>(y >> 40) % 4096 : 0});
    }
  }
  return items;
}

TEST_F(HuffmanCoderTest, TheFastReaderFollowsEverySwapAndHandsOverAtAnyItem) {
  // The fast reader takes the first `handover` items (or as many as it can), the exact reader the
  // rest: a table entry left stale by a swap, or a wrong count of the bits the exact reader would
  // hold, shows as an item read wrong. Past the end, what the exact reader reads depends on when
  // it refills: those items must be the exact reader's alone (handover 0).
  auto check = [&](const std::vector<Item>& items, const std::vector<size_t>& handovers) {
    StartWriting();
    for (const Item& item : items) {
      coder_.EncodeSymbol(item.symbol);
      if (item.symbol >= 256) coder_.EncodePosition(item.position);
    }
    Bytes packed = FinishWriting();
    std::vector<unsigned> pastTheEnd;
    for (size_t handover : handovers) {
      StartReading(packed);
      HuffmanCoder::FastBits bits = coder_.StartFastReading();
      size_t i = 0;
      for (; i < handover && coder_.ReadyForItem(bits, 0xFFFFFFFF); ++i) {
        unsigned symbol = coder_.DecodeSymbolFast(bits);
        ASSERT_EQ(symbol, items[i].symbol) << "fast, item " << i << " of " << handover;
        if (symbol >= 256) {
          ASSERT_EQ(coder_.DecodePositionFast(bits), items[i].position) << i;
        }
      }
      ASSERT_GT(i + 100, std::min(handover, items.size())) << "the fast reader stopped early";
      coder_.ResumeExact(bits);
      for (; i < items.size(); ++i) {
        unsigned symbol = coder_.DecodeSymbol();
        ASSERT_EQ(symbol, items[i].symbol) << "exact, item " << i << " after " << handover;
        if (symbol >= 256) {
          ASSERT_EQ(coder_.DecodePosition(), items[i].position) << i;
        }
      }
      std::vector<unsigned> past;
      for (int k = 0; k < 40; ++k) {
        past.push_back(coder_.DecodeSymbol());
        past.push_back(coder_.DecodePosition());
      }
      if (handover == 0) pastTheEnd = past;
      ASSERT_EQ(past, pastTheEnd) << "past the end, after " << handover;
      EXPECT_FALSE(coder_.OverranLimit());
    }
  };
  std::vector<Item> items = ClimbingItems();
  // Over every item of a short stream,
  std::vector<Item> head(items.begin(), items.begin() + 1500);
  std::vector<size_t> every;
  for (size_t h = 0; h <= head.size(); ++h) every.push_back(h);
  check(head, every);
  // and at points spread over a long one, through its rebuilds.
  std::vector<size_t> spread = {0, items.size()};
  for (size_t h = 5; h < items.size(); h = h * 3 / 2 + 1) spread.push_back(h);
  check(items, spread);
}

TEST_F(HuffmanCoderTest, CodesDeeperThanSixteenBranchesAreSentWhole) {
  std::vector<unsigned> symbols = SkewedSymbols();
  StartWriting();
  for (unsigned s : symbols) coder_.EncodeSymbol(s);
  unsigned deepest = 0;
  for (unsigned s = 0; s < HuffmanCoder::kSymbolCount; ++s) {
    if (coder_.CodeLength(s) > coder_.CodeLength(deepest)) deepest = s;
  }
  ASSERT_GT(coder_.CodeLength(deepest), 16u);
  // Literals only, so the expander can take the same stream.
  for (unsigned s = 'A'; s < 'A' + 40; ++s) {
    symbols.push_back(s);
    coder_.EncodeSymbol(s);
  }
  symbols.push_back(deepest);
  coder_.EncodeSymbol(deepest);
  Bytes packed = FinishWriting();

  StartReading(packed);
  for (size_t i = 0; i < symbols.size(); ++i) ASSERT_EQ(coder_.DecodeSymbol(), symbols[i]) << i;

  StreamCoder streams(machine_);
  testing::CoderRun run = testing::Expand(streams, packed, static_cast<uint32_t>(symbols.size()));
  ASSERT_EQ(run.output.size(), symbols.size());
  for (size_t i = 0; i < symbols.size(); ++i) ASSERT_EQ(run.output[i], symbols[i]) << i;
}

}  // namespace
}  // namespace daruze::compression
