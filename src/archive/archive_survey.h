// A survey of an archive file for people who look after it: every header a walk from offset 0
// meets, with each field as it stands and its checksum computed, and how the walk ended. Unlike the
// walks that find members, it goes on past a header whose checksum does not hold (its sizes still
// say where the next header would be) and stops only where no next header can be told: at the end
// byte, at the end of the file, at a header cut short or too small for its fields, or at data that
// runs past the end of the file. It is the header walk (header_walk.h) with checksums not held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_status.h"
#include "archive/header_walk.h"
#include "format/member_header.h"
#include "runtime/platform.h"

namespace daruze::archive {

// The walk of a survey holds no checksum to account: it never ends with BadChecksum.
struct ArchiveSurvey {
  uint64_t fileSize = 0;
  std::vector<SurveyedMember> members;
  Ending ending = Ending::EndOfFile;
  uint64_t endOffset = 0;
  uint64_t trailingBytes = 0;  // behind the end byte
};

// Ok; ArchiveOpenFailure when the file cannot be opened, ArchiveReadFailure when it cannot be read.
EngineStatus SurveyArchive(runtime::Platform& platform, const char* path, ArchiveSurvey& survey);

// A header that a salvage search found (docs/format.md, "Finding members").
struct FoundHeader {
  SurveyedMember member;
  format::HeaderFlaw flaw = format::HeaderFlaw::None;
  bool walked = false;  // reached by the walk from offset 0 while every checksum held
};

// The search for members in a damaged archive: every header that the walk from offset 0 reaches
// while the checksums hold, whatever its flaw, and every other offset of the whole file, the bytes
// behind an end-of-archive byte included, where a plausible header stands; in offset order. Reads
// with positioned reads and never reads member data beyond the headers. Answers as SurveyArchive;
// `fileSize` receives the file's length.
EngineStatus FindMemberHeaders(runtime::Platform& platform, const char* path, std::vector<FoundHeader>& found,
                              uint64_t& fileSize);

}  // namespace daruze::archive
