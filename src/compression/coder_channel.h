// What the member archive and the coder share for one compression or expansion: the two streams and
// whose files they are, the byte counters and the status of the coding. The member archive owns it;
// the coder reads and writes it.
#pragma once

#include <cstdint>
#include <limits>

#include "runtime/status.h"
#include "runtime/stream.h"

namespace daruze::compression {

struct CoderChannel {
  static constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

  runtime::Stream* inputStream = nullptr;
  runtime::Stream* outputStream = nullptr;
  // Compression: nonzero to code anything; afterwards the bytes read and coded.
  // Expansion: the bytes to produce; afterwards zero.
  uint32_t originalCount = 0;
  // Compressed bytes written; grows during compression, untouched by expansion.
  uint32_t packedCount = 0;
  // Whose files the streams are: a failed write of the output names the output's subject, damage
  // found in the input the input's.
  runtime::StatusSubject inputSubject = runtime::StatusSubject::None;
  runtime::StatusSubject outputSubject = runtime::StatusSubject::None;
  // Ok while coding met no fault; else the fault, in the coder's terms: a failed write of the output
  // (its condition not told, the error number kept; coding went on), memory for the compressor's
  // trees that could not be had (nothing was coded), or damage in the input (expansion needed more
  // than the member holds and stopped there). A later fault replaces an earlier one; the caller
  // decides what each means for its operation.
  runtime::EngineStatus status;
  // Expansion: how many compressed bytes the member holds. An expander that would need more than
  // that (plus the two bytes its refills may read ahead) stops and reports DataExhausted.
  uint64_t packedLimit = kNoLimit;
  // CRC-16/ARC (reflected 0xA001, initial 0) of the original bytes: those read and coded by the
  // compressor, those written by the expander.
  uint16_t crc = 0;
};

}  // namespace daruze::compression
