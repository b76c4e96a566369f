// The catalog file's routines (the records are described in docs/format.md, "Catalog records").
//
// Every routine works through the catalog handle, whose file position is the catalog's only cursor,
// and passes over blocks by seeking. A damaged catalog is never read out of bounds and a walk never
// moves backwards: a name length above 13 or a negative block length ends it as a failure, with
// nothing recorded for that reason alone. Each routine returns true on success; the primitives
// record their failures in the word.
#pragma once

#include <cstdint>

#include "dar_uze.h"
#include "format/catalog_record.h"
#include "library/status_word.h"
#include "runtime/platform.h"

namespace daruze::library {

// Passes over the record at the position. False at the end of the file (nothing recorded) and on
// failure; on success the position is at the next record.
bool SkipRecord(runtime::Platform& platform, int handle, StatusWord& word);

// Counts the records (deleted ones included) from the start; true only when the walk ends exactly at
// the end of the file. The position is put back where it was.
bool CountRecords(runtime::Platform& platform, int handle, uint16_t& count, StatusWord& word);

// Moves to the start of record `ordinal` (counted from 0); with the number of records, to the end.
bool SeekRecord(runtime::Platform& platform, int handle, uint16_t ordinal, StatusWord& word);

// Reads the record at the position into `info` and leaves the position at the next record. At the
// end of the catalog this is a failed read. Fields read before a failure stay in `info`.
bool ReadEntryInfo(runtime::Platform& platform, int handle, EntryInfo& info, StatusWord& word);

// Searches from the start for a record named `name` (ignoring the case of A-Z): true with its
// ordinal in `index` and the position at its start. False when absent (index: the number of records,
// position: the end) or when the search failed.
bool FindRecord(runtime::Platform& platform, int handle, const char* name, uint16_t& index,
                StatusWord& word);

enum class RecordState : uint8_t { Live, Deleted, Unreadable };

// Looks at the record at the position without moving it.
RecordState IsLiveRecord(runtime::Platform& platform, int handle, StatusWord& word);

// Marks the record at the position deleted and leaves the position at its start; sets
// `deletedRecords` only when it succeeded.
bool MarkDeleted(runtime::Platform& platform, int handle, bool& deletedRecords, StatusWord& word);

// Writes `length` bytes in pieces of no more than 65,535 bytes. A length of 0 writes nothing.
bool WriteBlock(runtime::Platform& platform, int handle, const void* data, int64_t length,
                StatusWord& word);

// Names the working catalog as the subject, then writes a record at the end of the file and leaves
// the position there. A kind-1 block gets its true payload position in bytes 12-15. Refused before
// anything is written, with nothing recorded: a name that is not a valid entry name, a negative
// block length, a missing block, a block 1 of 1 byte, a kind other than 1 or 2, a kind-1 block
// shorter than 16 bytes. A record that would end past offset 2^31 - 1 is refused before anything
// is written, with a failure to write recorded. A write that fails cuts the file back to its old
// length.
bool AppendRecord(runtime::Platform& platform, int handle, const char* name, const EntryData& data,
                  StatusWord& word);

// Copies the record at the source's position to the destination's position, rewriting the payload
// position of a kind-1 block for its new place. Source failures go to `sourceWord`, destination
// failures to `destinationWord`; both get the working catalog as subject.
bool CopyRecord(runtime::Platform& platform, int destination, int source, StatusWord& destinationWord,
                StatusWord& sourceWord);

// Removes the deleted records in place: a second handle on `catalogPath` writes behind the catalog
// handle, which reads; records in front of the first deleted one are only passed over. The file is
// cut behind the last kept record. On failure the word holds the first failure of either side.
bool CompactCatalog(runtime::Platform& platform, int handle, const char* catalogPath, StatusWord& word);

}  // namespace daruze::library
