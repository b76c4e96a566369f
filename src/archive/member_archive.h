// The member archive. (Placeholder until the member archive lands.)
#pragma once

#include "archive/archive_code.h"
#include "compression/stream_coder.h"
#include "runtime/platform.h"

namespace daruze::archive {

class MemberArchive {
 public:
  MemberArchive(runtime::Platform& platform, compression::StreamCoder& coder)
      : platform_(platform), coder_(coder) {}

 private:
  runtime::Platform& platform_;
  compression::StreamCoder& coder_;
};

}  // namespace daruze::archive
