// The "-lh1-" coder. (Placeholder until the coder lands.)
#pragma once

#include "compression/coder_channel.h"
#include "runtime/platform.h"

namespace daruze::compression {

class StreamCoder {
 public:
  explicit StreamCoder(runtime::Platform& platform) : platform_(platform) {}
  void CompressStream(CoderChannel& channel);
  void ExpandStream(CoderChannel& channel);

 private:
  runtime::Platform& platform_;
};

}  // namespace daruze::compression
