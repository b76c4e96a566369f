// Moving the bytes of an archive forward over a removed member or a hole, in passes front to back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive_status.h"
#include "runtime/platform.h"
#include "runtime/stream.h"

namespace daruze::archive {

// Bytes moved per pass. The bytes on disk do not depend on it: passes run front to back and never
// read a byte an earlier pass wrote.
constexpr size_t kMovePass = 64 * 1024;

// Moves every byte from `from` to the end of the file to `to` (to < from), and cuts the file behind
// them. Ok at once when `to` is `from` (nothing to move), ArchiveDamage when `to` lies behind `from`.
EngineStatus ShiftTail(runtime::Platform& platform, runtime::Stream& archiveStream, int64_t to, int64_t from);
// Moves `count` bytes from `from` to `to` (to < from), front to back, through `buffer` (kMovePass
// bytes). ArchiveDamage when the file ends before them.
EngineStatus MoveBytes(runtime::Stream& archiveStream, int64_t to, int64_t from, int64_t count, uint8_t* buffer);

}  // namespace daruze::archive
