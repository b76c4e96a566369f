// Writing the members of an archive: adding a file or bytes as a member (replacing one of the same
// name by removal and appending), adding members compressed beforehand, and deleting a member
// (moving the members behind it forward, or leaving a hole while removals are deferred). The writer
// keeps the indexes it shares with the reader of the same archive (kept_indexes.h) in step with
// every change.
//
// Contract of every operation: it starts with the coder's status at Ok, opens and closes its own
// files, and before it returns has released every memory block it obtained and closed every file it
// opened, on every path. A fault the coder reported takes the place of the operation's own result.
// A failed final flush or close of the archive is reported (ArchiveWriteFailure), never passed off
// as success. A new member's header carries the CRC-16 of its original bytes. Each answers in a
// status (archive_status.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_status.h"
#include "archive/kept_indexes.h"
#include "compression/coder_channel.h"
#include "compression/stream_coder.h"
#include "format/member_header.h"
#include "runtime/platform.h"
#include "runtime/stream.h"

namespace daruze::archive {

// What a new member is made from: a file, whose time stamp and attribute its header takes, or bytes
// in memory, stamped with the moment they are stored (attribute 0x20). The member takes `name`
// (letters a-z in upper case); a file's own name does not matter.
struct MemberSource {
  std::string_view name;
  const char* path = nullptr;
  std::span<const uint8_t> bytes;  // when there is no path
};

// A member compressed beforehand, away from any archive: its header's fields and its data. Added
// to an archive it gives the bytes AddMember gives for the same source.
struct PackedMember {
  std::string name;  // as the header stores it
  uint32_t originalSize = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint8_t attribute = 0;
  uint16_t crc = 0;
  std::vector<uint8_t> data;
};

class MemberWriter {
 public:
  // Sizes in a header are 32 bits: a source of this length or more cannot be a member.
  static constexpr uint64_t kSourceLimit = uint64_t{1} << 32;

  MemberWriter(runtime::Platform& platform, compression::StreamCoder& coder, KeptIndexes& indexes)
      : platform_(platform), coder_(coder), indexes_(indexes) {}
  MemberWriter(const MemberWriter&) = delete;
  MemberWriter& operator=(const MemberWriter&) = delete;
  ~MemberWriter() { ReleaseHeader(); }

  // Adds the file as a member named after the path's last component.
  EngineStatus AddMember(const char* sourcePath, const char* archivePath);
  EngineStatus AddMember(const MemberSource& source, const char* archivePath);
  // Compresses the source as AddMember would, into `member`; no archive is touched. The coder's
  // mirror bytes move on as for an add.
  EngineStatus PackMember(const MemberSource& source, PackedMember& member);
  // Adds a member compressed beforehand, replacing one of the same name as AddMember does.
  EngineStatus AddPacked(const PackedMember& member, const char* archivePath);
  // Adds members compressed beforehand, in order, in one pass over the archive: the bytes AddPacked
  // of each in turn would write when the archive holds none of their names and they are distinct
  // (the caller sees to that; no member is removed). `replacing` with one member is AddPacked.
  EngineStatus AddPackedMembers(std::span<const PackedMember> members, const char* archivePath,
                                bool replacing = false);
  // NoSuchMember when the archive holds no member of that name.
  EngineStatus DeleteMember(const char* memberName, const char* archivePath);

 private:
  void ReleaseHeader();
  // Whether a source can be described by a new header: its name fits the header block and its
  // length the 32-bit sizes. Checked before the archive is touched.
  EngineStatus CheckSource(const MemberSource& source, runtime::Stream& sourceStream);
  // Opens the source as the input stream and checks it; closed again when it does not pass.
  EngineStatus OpenSource(const MemberSource& source);
  // The source's length into the channel's originalCount, the stream back at its start.
  EngineStatus MeasureSource(runtime::Stream& sourceStream, int64_t& length);
  // The current header for a new member of `source`, with the file's stamp and attribute.
  EngineStatus BuildHeaderFor(const MemberSource& source, runtime::Stream& sourceStream);
  // False (errno set) when the file's status cannot be had by its path or its descriptor.
  bool ReadFileStamp(runtime::Stream& sourceStream, const char* sourcePath, format::MemberHeader header);
  bool WriteMemberHeader(format::MemberHeader header, runtime::Stream& stream);
  // Runs the coder from the source (at its start) into `out`: the coder's fault, or
  // ImageReadFailure when what it read is not the source as `header` describes it.
  EngineStatus CompressSource(runtime::Stream& sourceStream, runtime::Stream& out, format::MemberHeader header);
  // Opens the archive (or makes it), removes any member named `name` (none when it is empty), and
  // lets `append` write the new members where the archive ends; the index follows.
  EngineStatus AddWith(std::string_view name, const char* archivePath,
                       const std::function<EngineStatus(runtime::Stream&, const ArchiveIndex*)>& append);
  // Writes the new member over the archive's last byte; `index`, when given, is the archive's
  // index, which tells where the archive ends.
  EngineStatus AppendMember(runtime::Stream& sourceStream, runtime::Stream& archiveStream,
                            const MemberSource& source, const ArchiveIndex* index);
  // Removes the member `name` (its last component) that the index, walked to the end, finds.
  EngineStatus RemoveMember(ArchiveIndex& index, runtime::Stream& archiveStream, const char* name);
  // Where a new member goes: the end-of-archive byte that ends a walk of the headers, or where the
  // walk ends at the end of the file; behind the last byte when the walk ends at a header it cannot
  // read, so that nothing is written over. `endByte` tells whether an end-of-archive byte stands
  // there.
  EngineStatus FindEnd(runtime::Stream& archiveStream, const ArchiveIndex* index, int64_t& start, bool& endByte);
  // The coder's fault when it reported one, else the operation's own result.
  EngineStatus Finish(EngineStatus result) const;

  runtime::Platform& platform_;
  compression::StreamCoder& coder_;
  KeptIndexes& indexes_;
  runtime::Stream inputStream_{platform_};
  runtime::Stream outputStream_{platform_};
  compression::CoderChannel channel_;
  uint8_t* currentHeader_ = nullptr;
  // What the last add wrote: for each member, where, and the header's size, packed size and stored
  // name.
  struct Appended {
    int64_t offset = 0;
    uint32_t blockSize = 0;
    uint32_t packedSize = 0;
    std::string name;
  };
  std::vector<Appended> appended_;
  // Where the archive of the add under way ends, when its member cache told it without a walk.
  std::optional<int64_t> knownEnd_;
};

}  // namespace daruze::archive
