// The member archive: the archive file of a library, a level-0 archive whose members are the
// entries' image files. Its reader (member_reader.h) finds and expands members, its writer
// (member_writer.h) adds and removes them; both go through the indexes they share
// (kept_indexes.h), which the writer keeps in step with each change, and which hold the holes of
// deferred removals until a squeeze.
#pragma once

#include "archive/kept_indexes.h"
#include "archive/member_reader.h"
#include "archive/member_writer.h"
#include "compression/stream_coder.h"
#include "runtime/platform.h"

namespace daruze::archive {

struct MemberArchive {
  // `keepIndexes`: see KeptIndexes.
  MemberArchive(runtime::Platform& platform, compression::StreamCoder& coder, bool keepIndexes = true)
      : indexes(platform, keepIndexes), reader(platform, coder, indexes), writer(platform, coder, indexes) {}
  MemberArchive(const MemberArchive&) = delete;
  MemberArchive& operator=(const MemberArchive&) = delete;

  KeptIndexes indexes;
  MemberReader reader;
  MemberWriter writer;
};

}  // namespace daruze::archive
