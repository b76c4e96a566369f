// Whole streams through CompressStream and ExpandStream, over real streams on temporary files.
#include "compression/stream_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

#include "coder_harness.h"
#include "format/crc16.h"
#include "runtime/testing/fault_platform.h"

namespace daruze::compression {
namespace {

// What the coder's status says, in the few terms the cases are written in; Other for a status that
// is none of the coder's faults exactly.
enum class CoderFault { None, OutputFailed, OutOfMemory, DataExhausted, Other };

CoderFault FaultOf(const runtime::EngineStatus& status) {
  using runtime::StatusCondition;
  using runtime::StatusMedium;
  using runtime::StatusOperation;
  if (status.ok()) return status.fields() == runtime::StatusFields{} ? CoderFault::None : CoderFault::Other;
  if (status.fields() == runtime::MakeStatus(StatusCondition::NoMemory, StatusOperation::Accessing, StatusMedium::Memory,
                                             runtime::StatusSubject::System)) {
    return CoderFault::OutOfMemory;
  }
  if (runtime::ConditionOf(status) != StatusCondition::UnknownError || runtime::MediumOf(status) != StatusMedium::File) {
    return CoderFault::Other;
  }
  if (runtime::OperationOf(status) == StatusOperation::Writing && status.detail.empty()) return CoderFault::OutputFailed;
  if (runtime::OperationOf(status) == StatusOperation::Reading && status.error == 0 && !status.detail.empty()) {
    return CoderFault::DataExhausted;
  }
  return CoderFault::Other;
}

using testing::Bytes;
using testing::BytesOf;
using testing::CoderRun;

uint16_t CrcOf(const Bytes& bytes) { return format::UpdateCrc16(0, bytes.data(), bytes.size()); }

Bytes Fixture(const std::string& name) { return testing::ReadFile(std::string(DARUZE_TEST_FIXTURES) + "/" + name); }

class StreamCoderTest : public ::testing::Test {
 protected:
  runtime::Platform& machine_ = runtime::SystemPlatform();
  StreamCoder coder_{machine_};
};

TEST(Crc16Test, CheckValue) {
  EXPECT_EQ(CrcOf(BytesOf("123456789")), 0xBB3D);
  EXPECT_EQ(CrcOf({}), 0);
}

TEST_F(StreamCoderTest, KnownStreams) {
  struct Case {
    const char* what;
    Bytes input;
    Bytes packed;
  };
  const Case cases[] = {
      {"one literal", BytesOf("A"), {0xE6, 0x80}},
      {"three literals", BytesOf("abc"), {0xF6, 0xFB, 0xBD, 0xE0}},
      {"a match into the starting spaces, cut to the input", Bytes(10, ' '), {0x93, 0x1D, 0x80}},
      {"a literal, then a match at distance 1", Bytes(10, 'A'), {0xE6, 0xC9, 0x00, 0x00}},
      {"zero bytes", Bytes(5, 0), {0xC6, 0x46, 0x80, 0x00}},
  };
  for (const Case& c : cases) {
    StreamCoder coder(machine_);
    CoderRun run = testing::Compress(coder, c.input, machine_, 1, 7);
    EXPECT_EQ(run.output, c.packed) << c.what;
    EXPECT_EQ(run.channel.packedCount, 7 + c.packed.size()) << c.what;
    EXPECT_EQ(run.channel.originalCount, c.input.size()) << c.what;
    EXPECT_EQ(run.channel.crc, CrcOf(c.input)) << c.what;
    EXPECT_EQ(FaultOf(run.channel.status), CoderFault::None) << c.what;
    CoderRun back = testing::Expand(coder, c.packed, static_cast<uint32_t>(c.input.size()));
    EXPECT_EQ(back.output, c.input) << c.what;
    EXPECT_EQ(back.channel.originalCount, 0u) << c.what;
    EXPECT_EQ(back.channel.crc, CrcOf(c.input)) << c.what;
  }
}

TEST_F(StreamCoderTest, AnEmptyInputStillCodesTheSpaceAtTheStart) {
  CoderRun run = testing::Compress(coder_, {});
  EXPECT_EQ(run.output, (Bytes{0xD6, 0x00}));
  EXPECT_EQ(run.channel.packedCount, 2u);
  EXPECT_EQ(run.channel.originalCount, 1u);
  EXPECT_EQ(run.channel.crc, CrcOf(BytesOf(" ")));
  EXPECT_EQ(testing::Expand(coder_, run.output, 1).output, BytesOf(" "));
}

TEST_F(StreamCoderTest, ZeroCountDoesNothing) {
  runtime::FaultPlatform faults(machine_);
  StreamCoder coder(faults);
  CoderRun compressed = testing::Compress(coder, BytesOf("some input"), machine_, 0);
  EXPECT_EQ(compressed.output, Bytes{});
  EXPECT_EQ(compressed.inputPosition, 0);
  EXPECT_EQ(compressed.channel.packedCount, 0u);
  CoderRun expanded = testing::Expand(coder, {0xE6, 0x80}, 0, machine_);
  EXPECT_EQ(expanded.output, Bytes{});
  EXPECT_EQ(expanded.inputPosition, 0);
  EXPECT_EQ(faults.Count(runtime::Call::Allocate), 0u);
}

// Inputs that reach the coder's different paths.
Bytes Random(size_t size, uint64_t seed) {
  testing::Xorshift random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random.Next() >> 24);
  return bytes;
}

Bytes Text(size_t size) {
  static const char* const kWords[] = {"the ", "ring ", "holds ", "a ", "window ", "of ", "bytes, ",
                                       "and ", "each ", "match ", "points ", "back.\n", "Trees ",
                                       "index ", "strings; ", "weights ", "adapt "};
  testing::Xorshift random(3);
  std::string text;
  while (text.size() < size) text += kWords[random.Next() % 17];
  text.resize(size);
  return BytesOf(text);
}

// Rows of a 24-bit picture: smooth gradients with a little noise.
Bytes Picture(size_t size) {
  testing::Xorshift random(5);
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) {
    size_t pixel = i / 3;
    size_t x = pixel % 200;
    size_t y = pixel / 200;
    unsigned base = static_cast<unsigned>((i % 3 == 0 ? x : i % 3 == 1 ? y : x + y) & 0xFF);
    bytes[i] = static_cast<uint8_t>(base + (random.Next() % 4));
  }
  return bytes;
}

Bytes Runs(size_t size) {
  testing::Xorshift random(9);
  Bytes bytes;
  while (bytes.size() < size) {
    bytes.insert(bytes.end(), 1 + random.Next() % 150, static_cast<uint8_t>(random.Next() % 3));
  }
  bytes.resize(size);
  return bytes;
}

TEST_F(StreamCoderTest, RoundTrips) {
  struct Case {
    std::string what;
    Bytes input;
  };
  std::vector<Case> cases;
  for (size_t n = 1; n <= 200; n += n < 70 ? 1 : 13) cases.push_back({"text " + std::to_string(n), Text(n)});
  for (size_t n : {59, 60, 61, 119, 120, 121}) cases.push_back({"random " + std::to_string(n), Random(n, n)});
  for (size_t n : {4095, 4096, 4097, 65535, 65536, 65537}) {
    cases.push_back({"picture " + std::to_string(n), Picture(n)});
    cases.push_back({"runs " + std::to_string(n), Runs(n)});
  }
  cases.push_back({"a long run", Bytes(100000, 'x')});
  cases.push_back({"random, many rebuilds", Random(200000, 1)});
  cases.push_back({"text", Text(150000)});
  for (Level level : {Level::Exact, Level::Fast, Level::Best})
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(level));
    coder_.SetLevel(level);
    CoderRun run = testing::Compress(coder_, c.input);
    ASSERT_EQ(run.channel.originalCount, c.input.size()) << c.what;
    ASSERT_EQ(run.channel.packedCount, run.output.size()) << c.what;
    // Bytes behind the stream, as in an archive: the expander reads at most two of them.
    Bytes packed = run.output;
    packed.insert(packed.end(), {0x12, 0x34, 0x56, 0x78});
    StreamCoder expander(machine_);
    CoderRun back = testing::Expand(expander, packed, static_cast<uint32_t>(c.input.size()),
                                    run.output.size());
    ASSERT_EQ(back.output, c.input) << c.what;
    EXPECT_EQ(FaultOf(back.channel.status), CoderFault::None) << c.what;
    EXPECT_LE(back.inputPosition, static_cast<int64_t>(run.output.size() + 2)) << c.what;
    EXPECT_EQ(back.channel.crc, CrcOf(c.input)) << c.what;
  }
}

TEST_F(StreamCoderTest, TheOtherLevelsWriteTheSameBytesWhenTheirPositionsMoveDown) {
  // Inputs of more than 2 GB move the positions of the Fast and Best levels down; here they move
  // every 512 KB, over an input of 2.5 MB.
  Bytes input = Picture(1u << 21);
  const Bytes text = Text(1u << 19);
  input.insert(input.end(), text.begin(), text.end());
  for (Level level : {Level::Fast, Level::Best}) {
    SCOPED_TRACE(static_cast<int>(level));
    StreamCoder plain(machine_);
    plain.SetLevel(level);
    StreamCoder moving(machine_);
    moving.SetLevel(level);
    moving.SetRebase(1u << 20, 1u << 19);
    CoderRun expected = testing::Compress(plain, input);
    CoderRun run = testing::Compress(moving, input);
    EXPECT_EQ(run.channel.originalCount, input.size());
    EXPECT_EQ(run.channel.crc, CrcOf(input));
    EXPECT_TRUE(run.output == expected.output);
    EXPECT_EQ(moving.MirrorBytes(), plain.MirrorBytes());
  }
}

TEST_F(StreamCoderTest, SuccessiveCompressionsEachExpand) {
  // Short inputs after long ones: their last searches compare into mirror bytes that the earlier
  // compressions left.
  const Bytes inputs[] = {Picture(9000), Text(30), Random(5000, 4), Runs(45), Text(58), Bytes(3, 7)};
  for (const Bytes& input : inputs) {
    CoderRun run = testing::Compress(coder_, input);
    StreamCoder fresh(machine_);
    ASSERT_EQ(testing::Expand(fresh, run.output, static_cast<uint32_t>(input.size())).output, input);
  }
  // An input of 60 to 118 bytes ends where the ring wraps: its last searches compare the mirror
  // bytes of the text before it, so it codes differently than in a fresh coder, and still expands.
  Bytes spaces(100, ' ');
  testing::Compress(coder_, Text(5000));
  Bytes afterText = testing::Compress(coder_, spaces).output;
  StreamCoder fresh(machine_);
  Bytes alone = testing::Compress(fresh, spaces).output;
  EXPECT_NE(afterText, alone);
  EXPECT_EQ(testing::Expand(fresh, afterText, 100).output, spaces);
  EXPECT_EQ(testing::Expand(fresh, alone, 100).output, spaces);
}

TEST_F(StreamCoderTest, MissingRootTableReportsAndTouchesNothing) {
  for (Level level : {Level::Exact, Level::Fast, Level::Best}) {
    SCOPED_TRACE(static_cast<int>(level));
    runtime::FaultPlatform faults(machine_);
    faults.FailNth(runtime::Call::Allocate, 1, ENOMEM);
    StreamCoder coder(faults);
    coder.SetLevel(level);
    CoderRun run = testing::Compress(coder, Text(1000), machine_, 1000);
    EXPECT_EQ(FaultOf(run.channel.status), CoderFault::OutOfMemory);
    EXPECT_EQ(faults.FaultsShown(), 1u);
    EXPECT_EQ(run.output, Bytes{});
    EXPECT_EQ(run.inputPosition, 0);
    EXPECT_EQ(run.channel.originalCount, 1000u);
    EXPECT_EQ(run.channel.packedCount, 0u);
  }
  // Best without memory for the exact encoder's trees writes its parse's stream, and reports
  // nothing.
  runtime::FaultPlatform faults(machine_);
  faults.FailNth(runtime::Call::Allocate, 2, ENOMEM);
  StreamCoder coder(faults);
  coder.SetLevel(Level::Best);
  const Bytes input = Text(1000);
  CoderRun run = testing::Compress(coder, input, machine_, 1000);
  EXPECT_EQ(FaultOf(run.channel.status), CoderFault::None);
  EXPECT_EQ(faults.FaultsShown(), 0u);
  EXPECT_EQ(faults.OutstandingBlocks(), 0);
  StreamCoder expander(machine_);
  EXPECT_EQ(testing::Expand(expander, run.output, 1000).output, input);
}

TEST_F(StreamCoderTest, FailedWritesAreReportedAndCodingGoesOn) {
  // Enough output for the stream to flush its buffer during coding.
  Bytes input = Random(300000, 2);
  CoderRun sound = testing::Compress(coder_, input);
  EXPECT_EQ(runtime::FaultPlatform(machine_).OutstandingBlocks(), 0);

  for (Level level : {Level::Fast, Level::Best}) {
    SCOPED_TRACE(static_cast<int>(level));
    coder_.SetLevel(level);
    const size_t soundSize = testing::Compress(coder_, input).output.size();
    runtime::FaultPlatform faults(machine_);
    StreamCoder coder(faults);
    coder.SetLevel(level);
    faults.FailNth(runtime::Call::Write, 2, ENOSPC);
    CoderRun run = testing::Compress(coder, input, faults);
    EXPECT_EQ(FaultOf(run.channel.status), CoderFault::OutputFailed);
    EXPECT_EQ(faults.FaultsShown(), 1u);
    EXPECT_EQ(run.channel.originalCount, input.size());
    EXPECT_EQ(run.channel.packedCount, soundSize);
    EXPECT_EQ(faults.OutstandingBlocks(), 0);
  }
  coder_.SetLevel(Level::Exact);

  runtime::FaultPlatform faults(machine_);
  StreamCoder coder(faults);
  faults.FailNth(runtime::Call::Write, 2, ENOSPC);
  CoderRun run = testing::Compress(coder, input, faults);
  EXPECT_EQ(FaultOf(run.channel.status), CoderFault::OutputFailed);
  EXPECT_EQ(faults.FaultsShown(), 1u);
  EXPECT_EQ(run.channel.originalCount, input.size());
  EXPECT_EQ(run.channel.packedCount, sound.output.size());
  EXPECT_EQ(faults.OutstandingBlocks(), 0);

  faults.Clear();
  faults.FailNth(runtime::Call::Write, 1, EIO);
  CoderRun back = testing::Expand(coder, sound.output, static_cast<uint32_t>(input.size()), faults);
  EXPECT_EQ(FaultOf(back.channel.status), CoderFault::OutputFailed);
  EXPECT_EQ(faults.FaultsShown(), 2u);
  EXPECT_EQ(back.channel.originalCount, 0u);
  EXPECT_EQ(back.channel.crc, CrcOf(input)) << "every byte was produced";
}

TEST_F(StreamCoderTest, AFailedReadEndsTheInput) {
  // The stream reads 64 KB at a time; the second read fails, and the third would succeed. Only
  // what came before the failure is coded, or expanded, at every level.
  Bytes input = Picture(200000);
  const size_t first = runtime::Stream::kBufferSize;
  runtime::FaultPlatform faults(machine_);
  for (Level level : {Level::Exact, Level::Fast, Level::Best}) {
    SCOPED_TRACE(static_cast<int>(level));
    faults.Clear();
    faults.FailNth(runtime::Call::Read, 2, EIO);
    coder_.SetLevel(level);
    CoderRun run = testing::Compress(coder_, input, faults);
    EXPECT_EQ(FaultOf(run.channel.status), CoderFault::None);
    ASSERT_EQ(run.channel.originalCount, first);
    Bytes head(input.begin(), input.begin() + static_cast<long>(first));
    EXPECT_EQ(run.channel.crc, CrcOf(head));
    EXPECT_EQ(testing::Expand(coder_, run.output, static_cast<uint32_t>(first)).output, head);
  }
  coder_.SetLevel(Level::Exact);

  // Expansion: past the failure the reader supplies what it supplies at the end of the input.
  Bytes packed = testing::Compress(coder_, Random(300000, 6)).output;
  Bytes cut(packed.begin(), packed.begin() + static_cast<long>(first));
  CoderRun ended = testing::Expand(coder_, cut, 300000);
  faults.Clear();
  faults.FailNth(runtime::Call::Read, 2, EIO);
  CoderRun failed = testing::Expand(coder_, packed, 300000, faults);
  EXPECT_EQ(failed.output, ended.output);
}

TEST_F(StreamCoderTest, ReadsPastTheEndSupplyOnesToSymbolsAndZerosToPositions) {
  struct Case {
    const char* what;
    Bytes packed;
    Bytes output;
  };
  const Case cases[] = {
      // 111001101: the ninth bit comes from the refill past the end.
      {"literal A, cut short", {0xE6}, BytesOf("A")},
      // A literal, a length 9 code ending in the last byte; the position then reads 0000000 1
      // and a one bit: position 3, distance 4.
      {"A, then a match, cut short", {0xE6, 0xC9, 0x00}, BytesOf("A   A   A ")},
      // A length 9 code, then a position code 0010 0001 whose last two bits lie past the end and
      // read as zeros: position 68, a zero byte of the fill followed by its spaces.
      {"a position cut short", {0x92, 0x21}, Bytes{0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}},
  };
  for (const Case& c : cases) {
    CoderRun run = testing::Expand(coder_, c.packed, static_cast<uint32_t>(c.output.size()));
    EXPECT_EQ(run.output, c.output) << c.what;
    EXPECT_EQ(FaultOf(run.channel.status), CoderFault::None) << c.what;
  }
}

TEST_F(StreamCoderTest, ExpansionStopsAtTheCount) {
  // A literal and a match of 9: asked for 5 bytes, the match is cut.
  CoderRun run = testing::Expand(coder_, {0xE6, 0xC9, 0x00, 0x00}, 5);
  EXPECT_EQ(run.output, Bytes(5, 'A'));
  EXPECT_EQ(run.channel.originalCount, 0u);
}

TEST_F(StreamCoderTest, CountsOfTwoGigabytesAndMoreAreNotTakenAsNegative) {
  // A count with the top bit set: expansion runs past the first item and stops only when the
  // input limit is overrun.
  const uint32_t count = 0x80000000u + 10;
  CoderRun run = testing::Expand(coder_, {0xE6, 0xC9, 0x00, 0x00}, count, 4);
  ASSERT_GT(run.output.size(), 10u);
  EXPECT_EQ(Bytes(run.output.begin(), run.output.begin() + 10), Bytes(10, 'A'));
  EXPECT_EQ(FaultOf(run.channel.status), CoderFault::DataExhausted);
  EXPECT_EQ(run.channel.originalCount, count - run.output.size());
}

TEST_F(StreamCoderTest, ExpansionThatNeedsMoreThanThePackedSizeReportsDamage) {
  Bytes input = Text(20000);
  Bytes packed = testing::Compress(coder_, input).output;
  Bytes behind = packed;
  behind.insert(behind.end(), 4096, 0x5A);
  struct Case {
    uint64_t limit;
    bool damaged;
  };
  const Case cases[] = {{packed.size(), false}, {packed.size() - 3, true}, {packed.size() / 2, true}};
  for (const Case& c : cases) {
    CoderRun run = testing::Expand(coder_, behind, static_cast<uint32_t>(input.size()), c.limit);
    EXPECT_EQ(FaultOf(run.channel.status), c.damaged ? CoderFault::DataExhausted : CoderFault::None) << c.limit;
    EXPECT_LE(run.inputPosition, static_cast<int64_t>(c.limit + 2)) << c.limit;
    EXPECT_EQ(run.channel.originalCount + run.output.size(), input.size()) << c.limit;
    EXPECT_EQ(run.output, Bytes(input.begin(), input.begin() + static_cast<long>(run.output.size())))
        << "what was written is sound: " << c.limit;
  }
}

// The last items of a member, whose last match ends at the original size, asked for fewer, as
// many and more bytes than that, with no limit and with the limit at or one past the packed size:
// the cut, the bytes read past the end, the stop at the limit and where the input is left. The
// figures are those of the byte-by-byte expander that came before the fast one.
TEST_F(StreamCoderTest, TheEndOfAMemberDecodesAsBefore) {
  Bytes input = Text(30000);
  input.insert(input.end(), 200, 'x');
  Bytes packed = testing::Compress(coder_, input).output;
  ASSERT_EQ(packed.size(), 5528u);
  Bytes behind = packed;
  for (unsigned i = 0; i < 64; ++i) behind.push_back(static_cast<uint8_t>(0x5A ^ i * 29));
  enum Limit { kNone, kPacked, kPackedPlusOne };
  struct Case {
    int extra;  // bytes asked for beyond the original size
    Limit limit;
    size_t written;
    uint32_t left;
    CoderFault fault;
    uint16_t crc;
    int64_t past;  // where the input stands, from the end of the packed stream
  };
  const Case cases[] = {
      {-1, kNone, 30199, 0, CoderFault::None, 0xA18A, 1},
      {-1, kPacked, 30199, 0, CoderFault::None, 0xA18A, 1},
      {0, kNone, 30200, 0, CoderFault::None, 0x8520, 1},
      {0, kPacked, 30200, 0, CoderFault::None, 0x8520, 1},
      {1, kNone, 30201, 0, CoderFault::None, 0x0085, 3},
      {1, kPacked, 30200, 1, CoderFault::DataExhausted, 0x8520, 2},
      {1, kPackedPlusOne, 30201, 0, CoderFault::None, 0x0085, 3},
      {2, kPacked, 30200, 2, CoderFault::DataExhausted, 0x8520, 2},
      {59, kNone, 30259, 0, CoderFault::None, 0xFD53, 11},
      {60, kPackedPlusOne, 30215, 45, CoderFault::DataExhausted, 0x58C5, 3},
      {61, kNone, 30261, 0, CoderFault::None, 0x53DF, 11},
      {5000, kNone, 35200, 0, CoderFault::None, 0x5548, 64},
      {5000, kPacked, 30200, 5000, CoderFault::DataExhausted, 0x8520, 2},
  };
  for (const Case& c : cases) {
    uint64_t limit = c.limit == kNone ? CoderChannel::kNoLimit : packed.size() + (c.limit == kPackedPlusOne ? 1 : 0);
    auto count = static_cast<uint32_t>(static_cast<int>(input.size()) + c.extra);
    CoderRun run = testing::Expand(coder_, behind, count, limit);
    std::string what = std::to_string(c.extra) + " more, limit " + std::to_string(c.limit);
    ASSERT_EQ(run.output.size(), c.written) << what;
    size_t original = std::min(run.output.size(), input.size());
    EXPECT_EQ(Bytes(run.output.begin(), run.output.begin() + static_cast<long>(original)),
              Bytes(input.begin(), input.begin() + static_cast<long>(original))) << what;
    EXPECT_EQ(run.channel.originalCount, c.left) << what;
    EXPECT_EQ(FaultOf(run.channel.status), c.fault) << what;
    EXPECT_EQ(run.channel.crc, c.crc) << what;
    EXPECT_EQ(run.inputPosition - static_cast<int64_t>(packed.size()), c.past) << what;
  }
}

// A limit well inside the stream, where the fast reader runs, and just before its end: expansion
// stops at the same item as the byte-by-byte expander did, with the input at the limit + 2.
TEST_F(StreamCoderTest, TheLimitStopsAtTheSameItem) {
  Bytes input = Text(200000);
  Bytes packed = testing::Compress(coder_, input).output;
  ASSERT_EQ(packed.size(), 34739u);
  packed.insert(packed.end(), 4096, 0x5A);
  struct Case {
    uint64_t limit;
    size_t written;
  };
  const Case cases[] = {{17369, 98881}, {17370, 98881}, {34639, 199397}, {34722, 199894},
                        {34723, 199894}, {34736, 199993}, {34737, 199993}};
  for (const Case& c : cases) {
    CoderRun run = testing::Expand(coder_, packed, static_cast<uint32_t>(input.size()), c.limit);
    EXPECT_EQ(FaultOf(run.channel.status), CoderFault::DataExhausted) << c.limit;
    ASSERT_EQ(run.output.size(), c.written) << c.limit;
    EXPECT_EQ(run.output, Bytes(input.begin(), input.begin() + static_cast<long>(c.written))) << c.limit;
    EXPECT_EQ(run.channel.originalCount, input.size() - c.written) << c.limit;
    EXPECT_EQ(run.inputPosition, static_cast<int64_t>(c.limit + 2)) << c.limit;
  }
}

// Streams whose every bit is fixed: inputs and their compressed form, compressed in this order by
// one coder (so the later ones see the mirror bytes the earlier ones left).
TEST_F(StreamCoderTest, GoldenStreams) {
  // "short" (100 spaces) codes differently after "text" than from a fresh coder: its last search
  // runs into mirror bytes.
  const char* const names[] = {"picture", "random", "runs", "text", "short"};
  for (const char* name : names) {
    Bytes input = Fixture(std::string(name) + ".in");
    Bytes packed = Fixture(std::string(name) + ".lh1");
    ASSERT_FALSE(input.empty()) << name;
    CoderRun run = testing::Compress(coder_, input);
    EXPECT_EQ(run.output, packed) << name;
    StreamCoder fresh(machine_);
    EXPECT_EQ(testing::Expand(fresh, packed, static_cast<uint32_t>(input.size())).output, input) << name;
  }
}

// Level-0 members written by another implementation expand to their originals, with the CRC that
// their headers hold.
TEST_F(StreamCoderTest, ExpandsMembersWrittenElsewhere) {
  const char* const names[] = {"small.txt", "drawing.bmp", "exact4096.txt", "one.bin"};
  const char* const archives[] = {"peer_lh1_small.txt.lzh", "peer_lh1_drawing.bmp.lzh",
                                  "peer_lh1_exact4096.txt.lzh", "peer_lh1f_one.bin.lzh"};
  for (size_t i = 0; i < 4; ++i) {
    Bytes archive = Fixture(archives[i]);
    Bytes original = Fixture(names[i]);
    ASSERT_GT(archive.size(), 24u);
    auto word32 = [&](size_t at) {
      return static_cast<uint32_t>(archive[at] | archive[at + 1] << 8 | archive[at + 2] << 16 |
                                   static_cast<uint32_t>(archive[at + 3]) << 24);
    };
    size_t headerEnd = archive[0] + 2u;
    size_t nameLength = archive[21];
    uint16_t headerCrc = static_cast<uint16_t>(archive[22 + nameLength] | archive[23 + nameLength] << 8);
    uint32_t packedSize = word32(7);
    ASSERT_EQ(word32(11), original.size());
    Bytes data(archive.begin() + static_cast<long>(headerEnd), archive.end());
    CoderRun run = testing::Expand(coder_, data, word32(11), packedSize);
    EXPECT_EQ(run.output, original) << names[i];
    EXPECT_EQ(run.channel.crc, headerCrc) << names[i];
    EXPECT_EQ(FaultOf(run.channel.status), CoderFault::None) << names[i];
  }
}

}  // namespace
}  // namespace daruze::compression
