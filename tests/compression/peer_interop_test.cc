// Streams made here at every level, in level-0 members, extracted by the LHA tools installed on the
// machine (run as black boxes; a test is skipped when its tool is missing). The tools check each member's
// CRC-16, so a stream that decodes to other bytes fails twice over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "coder_harness.h"
#include "format/crc16.h"

namespace daruze::compression {
namespace {

using testing::Bytes;
using testing::CoderRun;

// The peers are programs of the POSIX build machine, run through its shell.
bool Installed(const std::string& tool) {
#ifdef _WIN32
  (void)tool;
  return false;
#else
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
#endif
}

void Put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One level-0 "-lh1-" member holding `packed`, then the end-of-archive byte.
Bytes Archive(const std::string& name, const Bytes& packed, const Bytes& original) {
  Bytes header = {0, 0, '-', 'l', 'h', '1', '-'};
  Put32(header, static_cast<uint32_t>(packed.size()));
  Put32(header, static_cast<uint32_t>(original.size()));
  Put32(header, 0x59A10000);  // 2024-01-01 00:00
  header.push_back(0x20);
  header.push_back(0);
  header.push_back(static_cast<uint8_t>(name.size()));
  header.insert(header.end(), name.begin(), name.end());
  uint16_t crc = format::UpdateCrc16(0, original.data(), original.size());
  header.push_back(static_cast<uint8_t>(crc));
  header.push_back(static_cast<uint8_t>(crc >> 8));
  header[0] = static_cast<uint8_t>(header.size() - 2);
  unsigned sum = 0;
  for (size_t i = 2; i < header.size(); ++i) sum += header[i];
  header[1] = static_cast<uint8_t>(sum);
  header.insert(header.end(), packed.begin(), packed.end());
  header.push_back(0);
  return header;
}

class PeerInteropTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PeerInteropTest, PeersExtractWhatWeCompress) {
  const std::string tool = GetParam();
  if (!Installed(tool)) GTEST_SKIP() << tool << " is not installed";
  runtime::Platform& machine = runtime::SystemPlatform();
  StreamCoder coder(machine);
  const char* const fixtures[] = {"text.in", "picture.in", "random.in", "runs.in", "short.in", "drawing.bmp"};
  std::vector<Bytes> inputs;
  for (const char* fixture : fixtures) inputs.push_back(testing::ReadFile(std::string(DARUZE_TEST_FIXTURES) + "/" + fixture));
  // Matches at the farthest distance the levels take (a stretch of noise repeated after 4095
  // bytes), and into the spaces that stand before the first byte.
  testing::Xorshift random(5);
  Bytes far(4095);
  for (uint8_t& byte : far) byte = static_cast<uint8_t>(random.Next());
  far.insert(far.end(), far.begin(), far.end());
  inputs.push_back(far);
  inputs.push_back(testing::BytesOf("          spaces first, then words, then spaces again:          "));
  for (Level level : {Level::Exact, Level::Fast, Level::Best})
  for (const Bytes& original : inputs) {
    const size_t fixture = &original - inputs.data();
    SCOPED_TRACE(static_cast<int>(level));
    coder.SetLevel(level);
    CoderRun run = testing::Compress(coder, original);
    testing::ScratchFile archive(Archive("member.bin", run.output, original));
    std::string into = archive.Path() + ".dir";
    std::string command = tool == "lhasa" ? "lhasa xfqw='" + into + "' '" + archive.Path() + "'"
                                          : "unar -q -f -o '" + into + "' '" + archive.Path() + "'";
    ASSERT_EQ(std::system(("mkdir -p '" + into + "' && " + command + " >/dev/null 2>&1").c_str()), 0)
        << tool << " " << fixture;
    EXPECT_EQ(testing::ReadFile(into + "/member.bin"), original) << tool << " " << fixture;
    std::system(("rm -rf '" + into + "'").c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, PeerInteropTest, ::testing::Values("lhasa", "unar"));

}  // namespace
}  // namespace daruze::compression
