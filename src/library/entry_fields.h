// A catalog record's fields as the engine reads them for a caller, and what it takes to write one:
// the engine's own types, which the C interface packs into its EntryFields and unpacks from its
// EntryContent (capi/entry_packing.h).
#pragma once

#include <cstdint>

#include "format/catalog_record.h"

namespace daruze::library {

// What a reading of a record fills in. A reading that fails part way leaves the fields it did not
// reach as they were.
struct EntryFields {
  uint16_t nameLength;  // the stored name's length, counting its NUL (1 to 13)
  char name[format::kMaxNameLength];  // nameLength bytes of the stored name; the rest keep what they held
  int32_t block1Offset;  // catalog offset of block 1's length field; the block starts 4 bytes on
  int32_t block2Offset;  // catalog offset of block 2's length field
  uint32_t imageSize;    // the image's size when the record was written
};

// A record to be written: its two blocks, and the image's size, which the engine replaces with the
// size of the image it takes.
struct EntryContent {
  int32_t block1Length;
  const void* block1Data;
  int32_t block2Length;
  const void* block2Data;
  uint32_t imageSize;
};

}  // namespace daruze::library
