// What the member archive and the coder share for one compression or expansion: the two streams,
// the byte counters and the coder's fault. The member archive owns it; the coder reads and writes it.
#pragma once

#include <cstdint>
#include <limits>

#include "runtime/stream.h"

namespace daruze::compression {

// What went wrong while coding, in the coder's own terms; the caller decides what it means for its
// operation. A later fault replaces an earlier one.
enum class CoderFault : uint8_t {
  None,
  OutputFailed,   // a write of the output failed; coding went on
  OutOfMemory,    // the compressor's block for its trees could not be had; nothing was coded
  DataExhausted,  // expansion needed more input than the member holds; it stopped there
};

struct CoderChannel {
  static constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

  runtime::Stream* inputStream = nullptr;
  runtime::Stream* outputStream = nullptr;
  // Compression: nonzero to code anything; afterwards the bytes read and coded.
  // Expansion: the bytes to produce; afterwards zero.
  uint32_t originalCount = 0;
  // Compressed bytes written; grows during compression, untouched by expansion.
  uint32_t packedCount = 0;
  // None while no fault has been reported.
  CoderFault fault = CoderFault::None;
  // Expansion: how many compressed bytes the member holds. An expander that would need more than
  // that (plus the two bytes its refills may read ahead) stops and reports DataExhausted.
  uint64_t packedLimit = kNoLimit;
  // CRC-16/ARC (reflected 0xA001, initial 0) of the original bytes: those read and coded by the
  // compressor, those written by the expander.
  uint16_t crc = 0;
};

}  // namespace daruze::compression
