#include "library/file_copy.h"

#include <cerrno>

#include "library/checked_file.h"

namespace daruze::library {
namespace {

constexpr size_t kWholeFileChunk = 64 * 1024;

bool CopyThrough(runtime::Platform& platform, int destination, int source, int64_t count,
                 unsigned char* buffer, size_t capacity, EngineStatus& destinationWord,
                 EngineStatus& sourceWord) {
  while (count > 0) {
    size_t chunk = count < static_cast<int64_t>(capacity) ? static_cast<size_t>(count) : capacity;
    if (!CheckedRead(platform, source, buffer, chunk, sourceWord)) return false;
    if (!CheckedWrite(platform, destination, buffer, chunk, destinationWord)) return false;
    count -= static_cast<int64_t>(chunk);
  }
  return true;
}

// Copies up to `count` bytes from the source's position to the destination's within the system,
// going on after short copies; returns the bytes copied, after which both positions stand.
int64_t CopyInSystem(runtime::Platform& platform, int destination, int source, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const int64_t copied = platform.CopyRange(destination, source, count - done);
    if (copied <= 0) break;
    done += copied;
  }
  return done;
}

}  // namespace

bool CopyBytes(runtime::Platform& platform, int destination, int source, int64_t count,
               EngineStatus& destinationWord, EngineStatus& sourceWord) {
  unsigned char buffer[kCopyChunk];
  return CopyThrough(platform, destination, source, count, buffer, sizeof buffer, destinationWord,
                     sourceWord);
}

bool CopyWholeFile(runtime::Platform& platform, const char* source, const char* destination,
                   EngineStatus& sourceWord, EngineStatus& destinationWord, Durability durability) {
  int from = 0;
  if (!CheckedOpen(platform, source, OpenMode::ReadOnly, from, sourceWord)) return false;
  // An empty source leaves a destination that is empty already as it is.
  int64_t length = -1;
  if (durability == Durability::IntoEmpty) {
    if (!CheckedLength(platform, from, length, sourceWord)) {
      CheckedClose(platform, from, sourceWord);
      return false;
    }
    if (length == 0) return CheckedClose(platform, from, sourceWord);
  }
  int to = 0;
  if (!CheckedCreate(platform, destination, to, destinationWord)) {
    CheckedClose(platform, from, sourceWord);
    return false;
  }
  // The source's length, where the check for an empty one has not asked it already.
  bool copied = length >= 0 || CheckedLength(platform, from, length, sourceWord);
  // The system copies what it can (sharing the blocks where the file system does); whatever it
  // does not, for any reason, is copied through memory below, whose reads and writes report a
  // failure in the words they always have.
  if (copied) length -= CopyInSystem(platform, to, from, length);
  if (copied && length > 0) {
    // A large buffer when one can be had and the file needs it; the small one otherwise.
    const size_t capacity = length < static_cast<int64_t>(kWholeFileChunk) ? static_cast<size_t>(length) : kWholeFileChunk;
    auto* block = capacity > kCopyChunk ? static_cast<unsigned char*>(platform.Allocate(capacity)) : nullptr;
    if (block != nullptr) {
      copied = CopyThrough(platform, to, from, length, block, capacity, destinationWord, sourceWord);
      platform.Release(block);
    } else {
      copied = CopyBytes(platform, to, from, length, destinationWord, sourceWord);
    }
  }
  if (copied && durability == Durability::Synced && platform.Sync(to) != 0) {
    RecordFailure(FailureKind(StatusOperation::Writing, StatusMedium::File), destinationWord, errno);
    copied = false;
  }
  copied = CheckedClose(platform, to, destinationWord) && copied;
  copied = CheckedClose(platform, from, sourceWord) && copied;
  return copied;
}

}  // namespace daruze::library
