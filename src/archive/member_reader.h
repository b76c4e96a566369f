// Reading the members of an archive: where a member stands, its header as it stands, and its
// expansion, stored ("-lh0-") or compressed ("-lh1-"), into a file (with its time stamp and
// attribute) or a stream. Members are found through the indexes the reader shares with the writer
// of the same archive (kept_indexes.h).
//
// Contract of every operation: it starts with the coder's status at Ok, opens and closes its own
// files, and before it returns has released every memory block it obtained and closed every file it
// opened, on every path. A fault the coder reported takes the place of the operation's own result.
// A failed final flush or close of a destination is reported (ImageWriteFailure), never passed off
// as success. Each answers in a status (archive_status.h).
//
// Extraction compares a CRC-16 field other than 0 with the CRC of the bytes written, and ends with
// ArchiveDamage on a mismatch or when a compressed member's data runs out before its output is
// complete.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_status.h"
#include "archive/header_walk.h"
#include "archive/kept_indexes.h"
#include "compression/coder_channel.h"
#include "compression/stream_coder.h"
#include "runtime/platform.h"
#include "runtime/stream.h"

namespace daruze::archive {

class MemberReader {
 public:
  MemberReader(runtime::Platform& platform, compression::StreamCoder& coder, KeptIndexes& indexes)
      : platform_(platform), coder_(coder), indexes_(indexes) {}
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;
  ~MemberReader() { ReleaseHeader(); }

  // Expands the member named by the last component of `destinationPath` into that file: made
  // beside it and put in its place once whole, so that a member that does not expand whole leaves
  // the file as it was.
  EngineStatus ExtractMember(const char* archivePath, const char* destinationPath);
  // ExtractMember for the member whose header starts at `headerOffset`, from an archive the caller
  // holds open, for one extraction after another, into the file `name` of the open folder `folder`
  // (see Platform::OpenDirectory).
  EngineStatus ExtractFrom(runtime::Stream& archiveStream, int64_t headerOffset, int folder, const char* name);

  // Where the member `name` (a last component) that ExtractMember would find has its header: Ok
  // with `headerOffset` set, NoSuchMember, or how the search failed.
  EngineStatus LocateMember(const char* archivePath, std::string_view name, int64_t& headerOffset);
  // LocateMember for many names in one walk: each name's header offset (-1 when none) and answer.
  // The status is that of the archive's opening.
  EngineStatus LocateMembers(const char* archivePath, std::span<const std::string> names,
                             std::vector<int64_t>& offsets, std::vector<EngineStatus>& answers);
  // The header of the member LocateMember finds, as it stands.
  EngineStatus DescribeMember(const char* archivePath, std::string_view name, SurveyedMember& member);
  // Where the archive's end-of-archive byte stands: Ok with `offset`, or -1 when a walk of its
  // headers ends otherwise (at the end of the file, or at a header it cannot take).
  EngineStatus EndByteAt(const char* archivePath, int64_t& offset);

  // Decodes the member whose header starts at `headerOffset` into `destination` (an open, writable
  // stream that the caller flushes and closes), checking its CRC-16 when the field is not 0.
  // NoSuchMember when the end-of-archive byte stands there.
  EngineStatus ExpandMemberAt(const char* archivePath, int64_t headerOffset, runtime::Stream& destination);
  // ExpandMemberAt for a header that a salvage search found (see archive_survey.h): its checksum
  // need not hold, since a member whose data expands to its original size (with its CRC-16, when the
  // field is not 0) is whole whatever its header's sum. Its fields must lie inside it.
  EngineStatus ExpandFoundMemberAt(const char* archivePath, int64_t headerOffset, runtime::Stream& destination);
  // The CRC-16 of the bytes the last expansion wrote.
  uint16_t Crc() const { return channel_.crc; }

 private:
  // Reads the header at the stream's position: Ok with the header current and the stream at the
  // member's first data byte, or Ok with `atEnd` set at the end of the archive; else how it failed,
  // with no header current. A header whose checksum does not hold is taken only when
  // `checksumMustHold` is false; one whose fields do not fit it never is.
  EngineStatus ReadHeader(runtime::Stream& stream, bool checksumMustHold, bool& atEnd);
  // ReadHeader where a member must stand: the end of the archive there is damage.
  EngineStatus ReadMemberHeader(runtime::Stream& stream);
  void ReleaseHeader();
  // The search for `name` in the archive at `path`, open as the input stream, on `index` when it is
  // given and then on one made anew; ArchiveReadFailure when the reads fail.
  ArchiveIndex::Search Lookup(const char* path, std::string_view name, ArchiveIndex*& index);
  // ExpandMemberAt, with the header read by ReadHeader.
  EngineStatus ExpandAt(const char* archivePath, int64_t headerOffset, runtime::Stream& destination,
                        bool checksumMustHold);
  // Opens the folder of `destinationPath` and expands the current header's member into the file of
  // its last name there.
  EngineStatus ExpandMember(runtime::Stream& archiveStream, const char* destinationPath);
  EngineStatus ExpandMember(runtime::Stream& archiveStream, int folder, const char* name);
  // Gives the file without a name open at `fd` the name `name` in the open folder, replacing a file
  // that came to stand there meanwhile. False (errno set) when it cannot.
  bool NameNewFile(int fd, int folder, const char* name);
  // Decodes the current header's member from `archiveStream` (at its first data byte) into
  // `destination`, and compares the CRC-16 of the bytes written with a field that is not 0.
  EngineStatus ExpandInto(runtime::Stream& archiveStream, runtime::Stream& destination);
  // Copies a stored member's bytes, leaving their CRC-16 in the channel, as the expander does.
  EngineStatus CopyStoredMember(format::MemberHeader header, runtime::Stream& archiveStream,
                                runtime::Stream& destinationStream);
  // The coder's fault when it reported one, else the operation's own result.
  EngineStatus Finish(EngineStatus result) const;

  runtime::Platform& platform_;
  compression::StreamCoder& coder_;
  KeptIndexes& indexes_;
  runtime::Stream inputStream_{platform_};
  runtime::Stream outputStream_{platform_};
  compression::CoderChannel channel_;
  uint8_t* currentHeader_ = nullptr;
};

}  // namespace daruze::archive
