// Copying bytes between open catalog handles and whole files between paths, each side reporting
// into its own word so that the caller can tell a failing source from a failing destination.
#pragma once

#include <cstddef>
#include <cstdint>

#include "library/status.h"
#include "runtime/platform.h"

namespace daruze::library {

constexpr size_t kCopyChunk = 512;

// Copies `count` bytes from the source's position to the destination's, in chunks of 512 bytes
// through one buffer. A count of 0 or less copies nothing and succeeds. Stops at the first failure.
bool CopyBytes(runtime::Platform& platform, int destination, int source, int64_t count,
               EngineStatus& destinationWord, EngineStatus& sourceWord);

enum class Durability : uint8_t {
  Cached,     // the bytes may still be in the system's cache when the copy returns
  Synced,     // the destination is flushed to the disk before it is closed
  IntoEmpty,  // as Cached, into a destination that is empty already (a working copy just made),
              // which an empty source leaves unopened
};

// Makes the destination (created or emptied) a copy of the source. A partly written destination is
// left in place on failure. The system copies what it can (a clone that shares the source's
// blocks, where the file system has them); the rest moves through memory in large chunks. The
// bytes are the same either way, and so are the words of a failure.
bool CopyWholeFile(runtime::Platform& platform, const char* source, const char* destination,
                   EngineStatus& sourceWord, EngineStatus& destinationWord,
                   Durability durability = Durability::Cached);

}  // namespace daruze::library
