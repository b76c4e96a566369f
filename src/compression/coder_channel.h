// What the member archive and the coder share for one compression or expansion: the two streams,
// the byte counters and the fault status. The member archive owns it; the coder reads and writes it.
#pragma once

#include <cstdint>
#include <limits>

#include "archive/archive_code.h"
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
  // Done while no fault has been reported.
  archive::ArchiveCode fatalStatus = archive::ArchiveCode::Done;
  // Expansion: how many compressed bytes the member holds. An expander that would need more than
  // that (plus the two bytes its refills may read ahead) stops and reports ArchiveDamaged.
  uint64_t packedLimit = kNoLimit;
  // CRC-16/ARC (reflected 0xA001, initial 0) of the original bytes: those read and coded by the
  // compressor, those written by the expander.
  uint16_t crc = 0;
};

}  // namespace daruze::compression
