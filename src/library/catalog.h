// The catalog file's routines (the records are described in docs/format.md, "Catalog records").
//
// Every routine works through the catalog handle, whose file position is the catalog's only cursor,
// and leaves that position exactly where a walk of the records field by field would leave it; the
// walks read the file in blocks (see CatalogCursor) and set the position once. A damaged catalog
// is never read out of bounds and a walk never moves backwards: a name length above 13 or a
// negative block length ends it as a failure, with nothing recorded for that reason alone. Each
// routine returns true on success; failures are recorded in the word as the checked primitives
// record them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "library/entry_fields.h"
#include "format/catalog_record.h"
#include "library/catalog_index.h"
#include "library/status.h"
#include "runtime/platform.h"

namespace daruze::library {

// Counts the records (deleted ones included) from the start; true only when the walk ends exactly at
// the end of the file. The position is put back where it was.
bool CountRecords(runtime::Platform& platform, int handle, uint32_t& count, EngineStatus& word);

// Moves to the start of record `ordinal` (counted from 0); with the number of records, to the end.
// Beyond that it fails with nothing recorded, the position at the end.
bool SeekRecord(runtime::Platform& platform, int handle, uint32_t ordinal, EngineStatus& word);

// Reads the record at the position into `info` and leaves the position at the next record. At the
// end of the catalog this is a failed read. Fields read before a failure stay in `info`.
bool ReadEntryInfo(runtime::Platform& platform, int handle, EntryFields& info, EngineStatus& word);

// Searches from the start for a record named `name` (ignoring the case of A-Z): true with its
// ordinal in `index` and the position at its start. False when absent (index: the number of records,
// position: the end) or when the search failed.
bool FindRecord(runtime::Platform& platform, int handle, const char* name, uint32_t& index,
                EngineStatus& word);

// Marks the record at the position deleted and leaves the position at its start; sets
// `deletedRecords` only when it succeeded.
bool MarkDeleted(runtime::Platform& platform, int handle, bool& deletedRecords, EngineStatus& word);

// Writes `length` bytes in pieces of no more than 65,535 bytes. A length of 0 writes nothing.
bool WriteBlock(runtime::Platform& platform, int handle, const void* data, int64_t length,
                EngineStatus& word);

// Names the working catalog as the subject, then writes a record at the end of the file and leaves
// the position there; `recordOffset` receives where the record begins. A kind-1 block gets its true
// payload position in bytes 12-15. Refused before anything is written, with nothing recorded: a name
// that is not a valid entry name, a negative block length, a missing block, a block 1 that is not
// sound. A record that would end past offset 2^31 - 1 is refused before anything is written, with a
// failure to write recorded. A write that fails cuts the file back to its old length.
bool AppendRecord(runtime::Platform& platform, int handle, const char* name, const EntryContent& data,
                  EngineStatus& word, int64_t* recordOffset = nullptr);

// The bytes of the block whose length field stands at offset `field`, read with positioned reads (the
// handle's position does not move). A read that fails is a HostError with its error number, a block
// that runs past the end of the catalog one of EIO that says so.
EngineStatus ReadBlock(runtime::Platform& platform, int handle, int64_t field, std::vector<uint8_t>& out);

// A record to append: its name and its blocks.
struct NewRecord {
  const char* name;
  const EntryContent* data;
};
// Appends the records in order as AppendRecord appends each, gathered into few writes; `offsets`
// receives where each begins. Refused as AppendRecord refuses, before anything is written, when any
// record would be. A write that fails cuts the file back to its old length.
bool AppendRecords(runtime::Platform& platform, int handle, std::span<const NewRecord> records, EngineStatus& word,
                   std::vector<int64_t>* offsets);

// Where the records stop being sound, for people: the first record a walk cannot pass (its
// ordinal, its offset, and what is wrong with it, in words). False when the walk ends exactly at the
// end of the file. Reads with positioned reads; the handle's position does not move.
struct CatalogDamage {
  uint32_t record = 0;
  int64_t offset = 0;
  std::string what;
};
bool FindDamage(runtime::Platform& platform, int handle, CatalogDamage& damage);

// The records of a damaged catalog, for salvage (docs/format.md, "Finding records"): from offset 0
// each plausible record leads to the one behind it, and where no plausible record stands the search
// moves on one byte at a time until one does. `records` receives every record found, deleted ones
// included, in file order; `passedOver` the stretches [from, to) in which none was found. Reads with
// positioned reads; the handle's position does not move. False (Reading recorded) when the file
// cannot be read.
struct PassedOver {
  int64_t from = 0;
  int64_t to = 0;
};
bool FindRecords(runtime::Platform& platform, int handle, std::vector<CatalogIndex::Record>& records,
                 std::vector<PassedOver>& passedOver, EngineStatus& word);

// Removes the deleted records in place: a second handle on `catalogPath` writes behind the catalog
// handle, which reads; records in front of the first deleted one are only passed over, and a kind-1
// block that moves gets the payload position of its new place. The file is cut behind the last kept
// record. On failure the word holds the first failure of either side; a record that cannot be
// copied (name length above 13, a block length or kind outside the format) fails it with nothing
// recorded for that reason.
bool CompactCatalog(runtime::Platform& platform, int handle, const char* catalogPath, EngineStatus& word);

}  // namespace daruze::library
