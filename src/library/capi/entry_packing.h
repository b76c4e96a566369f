// The C interface's record structures and the engine's fields: EntryInfo is packed (27 bytes, no
// padding) and EntryData is the host's, so each call copies between them and the engine's own.
// A reading starts from the caller's EntryInfo, so that what the engine does not reach keeps what
// the caller's structure held.
#pragma once

#include <cstring>

#include "dar_uze.h"
#include "library/entry_fields.h"

namespace daruze::capi {

inline library::EntryFields Unpacked(const EntryInfo& info) {
  library::EntryFields fields;
  fields.nameLength = info.nameLength;
  std::memcpy(fields.name, info.name, sizeof fields.name);
  fields.block1Offset = info.block1Offset;
  fields.block2Offset = info.block2Offset;
  fields.imageSize = info.imageSize;
  return fields;
}

inline void Pack(const library::EntryFields& fields, EntryInfo& info) {
  info.nameLength = fields.nameLength;
  std::memcpy(info.name, fields.name, sizeof info.name);
  info.block1Offset = fields.block1Offset;
  info.block2Offset = fields.block2Offset;
  info.imageSize = fields.imageSize;
}

inline library::EntryContent ContentOf(const EntryData& data) {
  return {data.block1Length, data.block1Data, data.block2Length, data.block2Data, data.imageSize};
}

static_assert(sizeof(EntryInfo) == 27, "EntryInfo is packed");
static_assert(sizeof(EntryInfo::name) == sizeof(library::EntryFields::name));

}  // namespace daruze::capi
