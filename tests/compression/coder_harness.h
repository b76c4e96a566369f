// Runs the coder over real streams on temporary files, the way the member archive does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compression/coder_channel.h"
#include "compression/stream_coder.h"
#include "runtime/platform.h"

namespace daruze::compression::testing {

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(const std::string& text);
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);

// A temporary file that is removed with the object.
class ScratchFile {
 public:
  explicit ScratchFile(const Bytes& contents = {});
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& Path() const { return path_; }
  Bytes Contents() const { return ReadFile(path_); }

 private:
  std::string path_;
};

struct CoderRun {
  Bytes output;
  CoderChannel channel;  // as the coder left it (streams cleared)
  int64_t inputPosition = 0;  // where the input stream stood afterwards
};

// Compresses `input` with `coder`. `streamPlatform` carries the streams' calls (for write faults).
CoderRun Compress(StreamCoder& coder, const Bytes& input, runtime::Platform& streamPlatform,
                  uint32_t originalCount = 1, uint32_t packedCount = 0);
CoderRun Compress(StreamCoder& coder, const Bytes& input);

// Expands `packed` into `count` bytes.
CoderRun Expand(StreamCoder& coder, const Bytes& packed, uint32_t count, runtime::Platform& streamPlatform,
                uint64_t packedLimit = CoderChannel::kNoLimit);
CoderRun Expand(StreamCoder& coder, const Bytes& packed, uint32_t count,
                uint64_t packedLimit = CoderChannel::kNoLimit);

// A deterministic byte generator for test inputs.
class Xorshift {
 public:
  explicit Xorshift(uint64_t seed) : state_(seed * 2654435761u + 1) {}
  uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  uint64_t state_;
};

}  // namespace daruze::compression::testing
