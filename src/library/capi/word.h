// The 16-bit status word of the C interface, and how a call's status is made from a host's word and
// back into one. Bits 0-3 hold the subject (whose file), bits 4-7 the medium (0x10 disk, 0x20 file,
// 0x40 memory), bits 8-11 the operation, bits 12-15 the condition (0: no failure recorded).
//
// The library never clears a host's word. A call's status starts from the fields of the word it is
// given: the call names its subject in place of the word's, a failure it records replaces the
// word's operation, medium and condition (the subject stays), and a failure the word carries counts
// as the first one, which a close on the way out does not hide. What the call leaves is packed
// back into the word. This header is the one place the word is packed and unpacked.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace daruze::capi {

using StatusWord = uint16_t;

constexpr StatusWord PackWord(const runtime::StatusFields& fields) {
  return static_cast<StatusWord>((static_cast<unsigned>(fields.condition) << 12) |
                                 ((static_cast<unsigned>(fields.operation) & 0x0F) << 8) |
                                 (static_cast<unsigned>(fields.medium) & 0xF0) |
                                 (static_cast<unsigned>(fields.subject) & 0x0F));
}

constexpr runtime::StatusFields UnpackWord(StatusWord word) {
  return runtime::StatusFields{static_cast<runtime::StatusSubject>(word & 0x0F),
                               static_cast<runtime::StatusMedium>(word & 0xF0),
                               static_cast<runtime::StatusOperation>((word >> 8) & 0x0F),
                               static_cast<runtime::StatusCondition>(word >> 12)};
}

// The word a status hands back: the one place where an engine status becomes a word.
inline StatusWord WordOf(const runtime::EngineStatus& status) { return PackWord(status.fields()); }

// The status a call starts from: the fields of the host's word, a failure among them included.
inline runtime::EngineStatus StatusFrom(StatusWord word) {
  runtime::EngineStatus status;
  status.Store(UnpackWord(word));
  return status;
}

}  // namespace daruze::capi
