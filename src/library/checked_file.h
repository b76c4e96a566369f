// The checked file primitives: each makes one platform call, returns true when it succeeded by the
// rule given with it, and on failure records the failure, with the system error behind it, in the
// engine status it was given (whose word keeps its subject; see RecordFailure). This is where most
// failures of the engine are born. Handles are the platform's descriptors and are greater than 0;
// a handle of 0 or less fails as a bad handle without reaching the platform. Offsets, lengths and
// sizes are 64-bit byte counts. No primitive retries or undoes anything.
#pragma once

#include <cstddef>
#include <cstdint>

#include "library/status.h"
#include "runtime/platform.h"

namespace daruze::library {

enum class OpenMode : uint8_t { ReadOnly = 0, ReadWrite = 2 };
enum class SeekOrigin : uint8_t { Start = 0, Current = 1, End = 2 };

// Marks the word's medium as File first; opens an existing file. On failure the handle is 0 and
// Opening a File is recorded.
bool CheckedOpen(runtime::Platform& platform, const char* path, OpenMode mode, int& handle,
                 EngineStatus& word);
// Marks the word's medium as File first; creates the file (or empties an existing one), open for
// reading and writing, mode 0666 before the umask. On failure the handle is 0 and Creating is
// recorded.
bool CheckedCreate(runtime::Platform& platform, const char* path, int& handle, EngineStatus& word);
// Fails (Reading) when the position would fall before the start of the file.
bool CheckedSeek(runtime::Platform& platform, int handle, int64_t offset, SeekOrigin origin,
                 EngineStatus& word);
// Succeeds only when exactly `count` bytes were read; a short read at the end fails (Reading).
bool CheckedRead(runtime::Platform& platform, int handle, void* buffer, size_t count, EngineStatus& word);
// Succeeds only when all `count` bytes were written (Writing).
bool CheckedWrite(runtime::Platform& platform, int handle, const void* buffer, size_t count,
                  EngineStatus& word);
// True when the position is exactly at the end of the file. False when it is not (word untouched)
// and when the test itself failed (Reading recorded); a position beyond the end is not the end.
bool CheckedAtEnd(runtime::Platform& platform, int handle, EngineStatus& word);
// Cuts or extends (with zero bytes) the file to `length` (Writing).
bool CheckedSetSize(runtime::Platform& platform, int handle, int64_t length, EngineStatus& word);
// The length of the open file; untouched on failure (Reading).
bool CheckedLength(runtime::Platform& platform, int handle, int64_t& length, EngineStatus& word);
// The current position; -1 on failure (Reading).
bool CheckedTell(runtime::Platform& platform, int handle, int64_t& position, EngineStatus& word);
// Closes the handle. A failure (Closing) is recorded only into a word that carries none yet, so
// closing on the way out never hides the first failure.
bool CheckedClose(runtime::Platform& platform, int handle, EngineStatus& word);
// Whether the path names a regular file; anything else fails as not found (Reading).
bool CheckedExists(runtime::Platform& platform, const char* path, EngineStatus& word);
// The size of the regular file at the path; untouched on failure (Reading).
bool CheckedFileSize(runtime::Platform& platform, const char* path, int64_t& size, EngineStatus& word);
// Free bytes on the file system that holds the path; untouched on failure (Accessing a Disk).
bool CheckedDiskFree(runtime::Platform& platform, const char* path, uint64_t& freeBytes,
                     EngineStatus& word);
// Renames a file, also into another directory of the same file system. Fails (Renaming) when the
// new name exists already, when the old file is missing, or across file systems.
bool CheckedRename(runtime::Platform& platform, const char* from, const char* to, EngineStatus& word);
// Deletes the file (Deleting).
bool CheckedDelete(runtime::Platform& platform, const char* path, EngineStatus& word);

}  // namespace daruze::library
