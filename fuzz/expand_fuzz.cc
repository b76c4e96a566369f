// Expands any bytes as an "-lh1-" stream. The first four bytes (little-endian) give the original
// size; bit 0 of the fifth byte says whether the expander is told how many compressed bytes there
// are (when it is not, the size is cut to 16 bits, so that one input stays quick: the expander then
// reads on past the end); the rest is the compressed stream. Whatever the
// bytes, the expander must stop and write exactly the original size, or, when it was told the
// compressed size and the stream needs more, report damage having written less, with the count
// of what it did not produce left behind.
#include <cstdint>
#include <cstring>

#include "compression/stream_coder.h"
#include "runtime/platform.h"
#include "runtime/stream.h"
#include "scratch_files.h"

namespace {

using daruze::compression::CoderChannel;
using daruze::runtime::Stream;

constexpr size_t kHeaderBytes = 5;

daruze::runtime::Platform& machine = daruze::fuzz::Machine();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  bool limited = (data[4] & 1) != 0;
  uint32_t originalSize = data[0] | data[1] << 8 | data[2] << 16 | uint32_t{data[3]} << 24;
  if (!limited) originalSize &= 0xFFFF;
  const uint8_t* packed = data + kHeaderBytes;
  size_t packedSize = size - kHeaderBytes;

  std::string packedPath = daruze::fuzz::ScratchPath("packed");
  std::string expandedPath = daruze::fuzz::ScratchPath("expanded");
  daruze::fuzz::WriteWholeFile(packedPath, packed, packedSize);

  static Stream input(machine), output(machine);
  FUZZ_CHECK(input.Open(packedPath.c_str(), Stream::Style::Read));
  FUZZ_CHECK(output.Open(expandedPath.c_str(), Stream::Style::Create));
  CoderChannel channel;
  channel.inputStream = &input;
  channel.outputStream = &output;
  channel.originalCount = originalSize;
  if (limited) channel.packedLimit = packedSize;
  daruze::compression::StreamCoder coder(machine);
  coder.ExpandStream(channel);
  FUZZ_CHECK(output.Close());
  input.Close();

  size_t expanded = daruze::fuzz::ReadWholeFile(expandedPath).size();
  if (channel.status.ok()) {
    FUZZ_CHECK(expanded == originalSize);
    FUZZ_CHECK(channel.originalCount == 0);
  } else {
    FUZZ_CHECK(limited && daruze::runtime::OperationOf(channel.status) == daruze::runtime::StatusOperation::Reading);
    FUZZ_CHECK(channel.originalCount > 0 && expanded + channel.originalCount == originalSize);
  }
  return 0;
}
