// Compresses any input and expands the result: the bytes must come back exactly, with the same
// check value on both sides, and the expander, told the packed size, must not call the stream
// damaged. The input is compressed twice by one coder, first its first half and then the whole,
// so the second compression runs on the ring bytes the first one left behind. The first input byte
// chooses the level of both.
#include <cstdint>
#include <cstring>
#include <vector>

#include "compression/stream_coder.h"
#include "runtime/platform.h"
#include "runtime/stream.h"
#include "scratch_files.h"

namespace {

using daruze::compression::CoderChannel;
using daruze::compression::StreamCoder;
using daruze::runtime::Stream;

daruze::runtime::Platform& machine = daruze::fuzz::Machine();

void CheckRoundTrip(StreamCoder& compressor, const uint8_t* data, size_t size) {
  std::string originalPath = daruze::fuzz::ScratchPath("original");
  std::string packedPath = daruze::fuzz::ScratchPath("packed");
  std::string expandedPath = daruze::fuzz::ScratchPath("expanded");
  daruze::fuzz::WriteWholeFile(originalPath, data, size);

  static Stream input(machine), output(machine);
  FUZZ_CHECK(input.Open(originalPath.c_str(), Stream::Style::Read));
  FUZZ_CHECK(output.Open(packedPath.c_str(), Stream::Style::Create));
  CoderChannel packing;
  packing.inputStream = &input;
  packing.outputStream = &output;
  packing.originalCount = static_cast<uint32_t>(size);
  compressor.CompressStream(packing);
  FUZZ_CHECK(output.Close());
  input.Close();
  FUZZ_CHECK(packing.status.ok());
  FUZZ_CHECK(packing.originalCount == size);
  size_t packedSize = daruze::fuzz::ReadWholeFile(packedPath).size();
  FUZZ_CHECK(packing.packedCount == packedSize);

  FUZZ_CHECK(input.Open(packedPath.c_str(), Stream::Style::Read));
  FUZZ_CHECK(output.Open(expandedPath.c_str(), Stream::Style::Create));
  CoderChannel unpacking;
  unpacking.inputStream = &input;
  unpacking.outputStream = &output;
  unpacking.originalCount = static_cast<uint32_t>(size);
  unpacking.packedLimit = packedSize;
  StreamCoder expander(machine);
  expander.ExpandStream(unpacking);
  FUZZ_CHECK(output.Close());
  input.Close();
  FUZZ_CHECK(unpacking.status.ok());
  FUZZ_CHECK(unpacking.originalCount == 0);
  FUZZ_CHECK(unpacking.crc == packing.crc);

  std::vector<uint8_t> expanded = daruze::fuzz::ReadWholeFile(expandedPath);
  FUZZ_CHECK(expanded.size() == size);
  FUZZ_CHECK(size == 0 || memcmp(expanded.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StreamCoder compressor(machine);
  constexpr daruze::compression::Level kLevels[] = {daruze::compression::Level::Exact,
                                                    daruze::compression::Level::Fast,
                                                    daruze::compression::Level::Best};
  compressor.SetLevel(kLevels[size == 0 ? 0 : data[0] % 3]);
  CheckRoundTrip(compressor, data, size / 2);
  CheckRoundTrip(compressor, data, size);
  return 0;
}
