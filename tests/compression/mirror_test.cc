// What one compression hands on to the next is its 59 mirror bytes: a coder given them compresses
// an input to the bytes that the coder which compressed the inputs before it would write. Batches
// compress their members on several coders at once on this.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coder_harness.h"
#include "runtime/platform.h"

namespace daruze::compression {
namespace {

using testing::Bytes;

Bytes Input(testing::Xorshift& random, size_t size) {
  Bytes bytes(size);
  // Short repeats and noise, so that matches run into the last bytes of the input.
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = i >= 7 && random.Next() % 3 != 0 ? bytes[i - 7] : static_cast<uint8_t>(random.Next() % 4);
  }
  return bytes;
}

TEST(MirrorBytes, ACoderGivenTheMirrorWritesWhatTheCoderBeforeItWould) {
  runtime::Platform& posix = runtime::SystemPlatform();
  StreamCoder sequential(posix);
  StreamCoder::Mirror mirror = sequential.MirrorBytes();
  testing::Xorshift random(11);
  // Sizes around the lookahead, the ring and the mirror's own positions; 100 spaces after a text,
  // whose last search runs into the mirror bytes the text left.
  std::vector<Bytes> inputs = {testing::ReadFile(std::string(DARUZE_TEST_FIXTURES) + "/text.in"), Bytes(100, ' ')};
  for (size_t size : {0u, 1u, 59u, 60u, 61u, 100u, 118u, 119u, 120u, 4095u, 4096u, 4155u, 4156u, 9000u, 20000u}) {
    inputs.push_back(Input(random, size));
    inputs.push_back(Bytes(100, ' '));
  }
  bool mirrorMattered = false;
  for (const Bytes& input : inputs) {
    SCOPED_TRACE(input.size());
    Bytes expected = testing::Compress(sequential, input).output;
    StreamCoder fresh(posix);
    mirrorMattered = mirrorMattered || testing::Compress(fresh, input).output != expected;
    fresh.SetMirrorBytes(mirror);
    EXPECT_EQ(testing::Compress(fresh, input).output, expected);
    const size_t tail = std::min<size_t>(input.size(), 4096);
    mirror = StreamCoder::MirrorAfter(mirror, input.data() + input.size() - tail, input.size());
    EXPECT_EQ(mirror, sequential.MirrorBytes());
  }
  EXPECT_TRUE(mirrorMattered);
}

}  // namespace
}  // namespace daruze::compression
