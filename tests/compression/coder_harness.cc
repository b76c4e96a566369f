/*
 * Runs one compression or expansion between two temporary files and gathers what it left behind.
 * Compress and Expand fill a channel with their counts or limit and pass it, with the coder's
 * method, to Run, which attaches the streams and collects the result. Failed opens are recorded as
 * test failures without stopping the run.
 */
#include "coder_harness.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "runtime/files.h"
#include "runtime/stream.h"

namespace daruze::compression::testing {
namespace {

runtime::Platform& Machine() {
  return runtime::SystemPlatform();
}

}  // namespace

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Made in the temporary folder through the machine's platform, on every system.
ScratchFile::ScratchFile(const Bytes& contents) {
  // MakeTemporary fills in the pattern's X's in place, so path_ may take the name only after the
  // call.
  std::string pattern = runtime::TemporaryDirectory(Machine()) + "/coder_testXXXXXX";
  runtime::FileHandle fd = Machine().MakeTemporary(pattern.data());
  EXPECT_GT(fd, 0);
  Machine().Close(fd);
  path_ = pattern;
  WriteFile(path_, contents);
}

ScratchFile::~ScratchFile() { Machine().Unlink(path_.c_str()); }

namespace {

using Operation = void (StreamCoder::*)(CoderChannel&);

CoderRun Run(StreamCoder& coder, Operation operation, const Bytes& input, runtime::Platform& platform,
             CoderChannel channel) {
  // The files are made through Machine(), so faults in `platform` touch only the streams' calls.
  // Declared before the streams, the files are unlinked after the streams are destroyed.
  ScratchFile source(input);
  ScratchFile target;
  runtime::Stream in(platform);
  runtime::Stream out(platform);
  EXPECT_TRUE(in.Open(source.Path().c_str(), runtime::Stream::Style::Read));
  EXPECT_TRUE(out.Open(target.Path().c_str(), runtime::Stream::Style::Create));
  channel.inputStream = &in;
  channel.outputStream = &out;
  (coder.*operation)(channel);
  CoderRun run;
  // The position has to be taken while the input is still open.
  run.inputPosition = in.Tell();
  // Contents() opens the file afresh by its path, so the output is closed first to have everything
  // written there.
  out.Close();
  in.Close();
  run.output = target.Contents();
  // Both streams end with this function; the channel copied into the result must not point to
  // them.
  channel.inputStream = channel.outputStream = nullptr;
  run.channel = channel;
  return run;
}

}  // namespace

CoderRun Compress(StreamCoder& coder, const Bytes& input, runtime::Platform& streamPlatform,
                  uint32_t originalCount, uint32_t packedCount) {
  CoderChannel channel;
  channel.originalCount = originalCount;
  channel.packedCount = packedCount;
  return Run(coder, &StreamCoder::CompressStream, input, streamPlatform, channel);
}

CoderRun Compress(StreamCoder& coder, const Bytes& input) { return Compress(coder, input, Machine()); }

CoderRun Expand(StreamCoder& coder, const Bytes& packed, uint32_t count, runtime::Platform& streamPlatform,
                uint64_t packedLimit) {
  CoderChannel channel;
  channel.originalCount = count;
  channel.packedLimit = packedLimit;
  return Run(coder, &StreamCoder::ExpandStream, packed, streamPlatform, channel);
}

CoderRun Expand(StreamCoder& coder, const Bytes& packed, uint32_t count, uint64_t packedLimit) {
  return Expand(coder, packed, count, Machine(), packedLimit);
}

}  // namespace daruze::compression::testing
