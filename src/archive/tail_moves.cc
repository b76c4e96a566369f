#include "archive/tail_moves.h"

#include <cerrno>
#include <cstdio>

namespace daruze::archive {
namespace {

using runtime::Stream;

// One pass of a move: up to `want` bytes read at `from` and written at `to`. `moved` tells how many,
// `atEnd` whether the read met the end of the file.
EngineStatus MovePass(Stream& archiveStream, int64_t to, int64_t from, size_t want, uint8_t* buffer,
                      size_t& moved, bool& atEnd) {
  if (!archiveStream.Seek(from, SEEK_SET)) return ArchiveReadFailure(errno);
  moved = archiveStream.Read(buffer, want);
  atEnd = archiveStream.AtEnd();
  if (moved < want && !atEnd) return ArchiveReadFailure(errno);
  if (!archiveStream.Seek(to, SEEK_SET)) return ArchiveReadFailure(errno);
  if (archiveStream.Write(buffer, moved) != moved) return ArchiveWriteFailure(errno);
  return EngineStatus::Ok();
}

}  // namespace

EngineStatus ShiftTail(runtime::Platform& platform, Stream& archiveStream, int64_t to, int64_t from) {
  if (to == from) return EngineStatus::Ok();
  if (to > from) return ArchiveDamage();
  auto* buffer = static_cast<uint8_t*>(platform.Allocate(kMovePass));
  if (buffer == nullptr) return OutOfMemory(errno);
  EngineStatus result;
  for (bool atEnd = false; !atEnd && result.ok();) {
    size_t moved = 0;
    result = MovePass(archiveStream, to, from, kMovePass, buffer, moved, atEnd);
    from += static_cast<int64_t>(moved);
    to += static_cast<int64_t>(moved);
  }
  if (result.ok() && !archiveStream.Truncate(to)) result = ArchiveWriteFailure(errno);
  platform.Release(buffer);
  return result;
}

EngineStatus MoveBytes(Stream& archiveStream, int64_t to, int64_t from, int64_t count, uint8_t* buffer) {
  while (count > 0) {
    size_t want = count < static_cast<int64_t>(kMovePass) ? static_cast<size_t>(count) : kMovePass;
    size_t moved = 0;
    bool atEnd = false;
    EngineStatus result = MovePass(archiveStream, to, from, want, buffer, moved, atEnd);
    if (!result.ok()) return result;
    // The index said these bytes are there.
    if (moved < want) return ArchiveDamage();
    from += static_cast<int64_t>(moved);
    to += static_cast<int64_t>(moved);
    count -= static_cast<int64_t>(moved);
  }
  return EngineStatus::Ok();
}

}  // namespace daruze::archive
