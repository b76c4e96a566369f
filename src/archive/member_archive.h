// The member archive: the archive file of a library, a level-0 archive whose members are the
// entries' image files. It adds a file as a member (replacing one of the same name by removal and
// appending), deletes a member (moving the members behind it forward), and extracts a member, stored
// ("-lh0-") or compressed ("-lh1-"), with its time stamp and attribute.
//
// Contract of every operation (AddMember, DeleteMember, ExtractMember, and the read-only ScanArchive
// and ExpandMemberAt): it starts with the fault status at Done, opens and closes its own files, and
// before it returns has released every memory block it obtained and closed every file it opened,
// on every path. A fault the coder reported in the fault status takes the place of the operation's
// own result. A failed final flush or close of a file the operation wrote is reported
// (ArchiveWriteFailed for the archive, OutputFailed for a destination), never passed off as success.
//
// A new member's header carries the CRC-16 of its original bytes. Extraction compares a CRC-16
// field other than 0 with the CRC of the bytes written, and ends with ArchiveDamaged on a mismatch
// or when a compressed member's data runs out before its output is complete; the destination then
// holds what was written.
//
// The steps below the operations are public so that tests can drive them one by one. They work on
// the state this object holds (the two member streams, the coder channel and the current header)
// exactly as the operations use them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_code.h"
#include "archive/archive_index.h"
#include "archive/member_cache.h"
#include "format/member_header.h"
#include "compression/coder_channel.h"
#include "compression/stream_coder.h"
#include "runtime/platform.h"
#include "runtime/stream.h"

namespace daruze::archive {

using format::MemberHeader;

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

// What a scan reports for one member header.
struct MemberInfo {
  int64_t headerOffset;  // the member's first byte
  int64_t dataOffset;    // its first data byte (headerOffset + H + 2)
  MemberHeader header;   // valid only during the visit
};

class MemberArchive {
 public:
  // Bytes ShiftTail moves per pass. The bytes on disk do not depend on it: passes run front to back
  // and never read a byte an earlier pass wrote.
  static constexpr size_t kMovePass = 64 * 1024;
  // Sizes in a header are 32 bits: a source of this length or more cannot be a member.
  static constexpr uint64_t kSourceLimit = uint64_t{1} << 32;

  MemberArchive(runtime::Platform& platform, compression::StreamCoder& coder)
      : platform_(platform), coder_(coder) {}
  MemberArchive(const MemberArchive&) = delete;
  MemberArchive& operator=(const MemberArchive&) = delete;
  ~MemberArchive() { ReleaseHeader(); }

  // Operations. Each uses an index of the archive (see ArchiveIndex) while the file's stamp is the
  // index's, and walks the archive otherwise; the results and the bytes are the same.
  // Adds the file as a member named after the path's last component.
  ArchiveCode AddMember(const char* sourcePath, const char* archivePath);
  ArchiveCode AddMember(const MemberSource& source, const char* archivePath);
  // Compresses the source as AddMember would, into `member`; no archive is touched. The coder's
  // mirror bytes move on as for an add.
  ArchiveCode PackMember(const MemberSource& source, PackedMember& member);
  // Adds a member compressed beforehand, replacing one of the same name as AddMember does.
  ArchiveCode AddPacked(const PackedMember& member, const char* archivePath);
  // Adds members compressed beforehand, in order, in one pass over the archive: the bytes AddPacked
  // of each in turn would write when the archive holds none of their names and they are distinct
  // (the caller sees to that; no member is removed). `replacing` with one member is AddPacked.
  ArchiveCode AddPackedMembers(std::span<const PackedMember> members, const char* archivePath,
                               bool replacing = false);
  ArchiveCode DeleteMember(const char* memberName, const char* archivePath);
  ArchiveCode ExtractMember(const char* archivePath, const char* destinationPath);

  // Removals from the archive at `archivePath` may leave holes in it until Squeeze: the archive of a
  // library in update mode is private to it until the commit, so each removal need not move every
  // byte behind it at once.
  void DeferRemovals(const std::string& archivePath) { deferredPath_ = archivePath; }
  // Moves the members behind the holes forward in one pass and cuts the file; afterwards it holds
  // the bytes it would hold had every removal moved the tail at once. Done when there was nothing
  // to squeeze. Removals are no longer deferred.
  ArchiveCode Squeeze(const char* archivePath);
  // Forgets what is known of the archive at `path` and defers no more removals from it, its holes
  // left as they are: for a working copy that is given up.
  void Abandon(const std::string& path);
  // Searches of the archive at `archivePath` ask its member cache at `cachePath` first and make
  // it when it does not hold (member_cache.h); `smallest`: the least archive size it is made for.
  // Other archives, and every archive once NoCache is called, are only walked.
  void UseCache(const std::string& archivePath, const std::string& cachePath,
                int64_t smallest = MemberCache::kSmallestArchive) {
    cache_.emplace(platform_, archivePath, cachePath, smallest);
  }
  void NoCache() { cache_.reset(); }
  // Whether the indexes are used (the default). For tests that compare with the walks.
  void SetIndexing(bool on) {
    indexing_ = on;
    indexes_.clear();
  }

  // Where the member `name` (a last component) that ExtractMember would find has its header. Done
  // with `headerOffset` set, Absent, or how the search failed.
  ArchiveCode LocateMember(const char* archivePath, std::string_view name, int64_t& headerOffset);
  // ExtractMember for the member whose header starts at `headerOffset`, from an archive the caller
  // holds open, for one extraction after another, into the file `name` of the open folder `folder`
  // (see Platform::OpenDirectory).
  ArchiveCode ExtractFrom(runtime::Stream& archiveStream, int64_t headerOffset, int folder, const char* name);
  // Where the archive's end-of-archive byte stands: Done with `offset`, Absent when a walk of its
  // headers ends otherwise (at the end of the file, or at a header it cannot take).
  ArchiveCode EndByteAt(const char* archivePath, int64_t& offset);
  // The header of the member LocateMember finds, as it stands.
  ArchiveCode DescribeMember(const char* archivePath, std::string_view name, SurveyedMember& member);
  // LocateMember for many names in one walk: each name's header offset (-1 when none) and code.
  ArchiveCode LocateMembers(const char* archivePath, std::span<const std::string> names,
                            std::vector<int64_t>& offsets, std::vector<ArchiveCode>& codes);

  // Read-only scanning. Walks every member header from offset 0, calling `visit` for each until it
  // returns false. Done when the walk met the end of the archive (the end-of-archive byte or the end
  // of the file) or was stopped; ArchiveDamaged when a member's data runs past the end of the file
  // or a header does not hold; ArchiveReadFailed or OutOfMemory as the steps give them. Nameless
  // headers are reported like any other.
  ArchiveCode ScanArchive(const char* archivePath,
                          const std::function<bool(const MemberInfo&)>& visit);
  // Decodes the member whose header starts at `headerOffset` into `destination` (an open, writable
  // stream that the caller flushes and closes), checking its CRC-16 when the field is not 0.
  ArchiveCode ExpandMemberAt(const char* archivePath, int64_t headerOffset,
                             runtime::Stream& destination);
  // ExpandMemberAt for a header that a salvage search found (see archive_survey.h): its checksum
  // need not hold, since a member whose data expands to its original size (with its CRC-16, when the
  // field is not 0) is whole whatever its header's sum. Its fields must lie inside it.
  ArchiveCode ExpandFoundMemberAt(const char* archivePath, int64_t headerOffset,
                                  runtime::Stream& destination);

  // Header steps. ReadMemberHeader gives H (1 to 255) with the header current and the stream at
  // the member's first data byte, 0 at the end of the archive, or a negative ArchiveCode value with
  // no header current.
  int ReadMemberHeader(runtime::Stream& stream);
  ArchiveCode FindMember(runtime::Stream& stream, const char* path);
  ArchiveCode BuildMemberHeader(const char* sourcePath, runtime::Stream& sourceStream);
  ArchiveCode ReadFileStamp(runtime::Stream& sourceStream, const char* sourcePath,
                            MemberHeader header);
  ArchiveCode WriteMemberHeader(MemberHeader header, runtime::Stream& stream);
  void ReleaseHeader();
  // The current header, or nullptr when none is.
  uint8_t* CurrentHeader() const { return currentHeader_; }

  // Member steps. RemoveMember and ShiftTail work on an archive open for update; AppendMember
  // writes the new member over the archive's last byte; ExpandMember and CopyStoredMember need the
  // member's header current and the archive stream at its first data byte. Each step releases the
  // current header it used before it returns. CopyStoredMember leaves the CRC-16 of the bytes it
  // wrote in the channel, as the expander does.
  ArchiveCode RemoveMember(runtime::Stream& archiveStream, const char* name);
  ArchiveCode ShiftTail(runtime::Stream& archiveStream, int64_t to, int64_t from);
  // `index`, when given, is the archive's index, which tells where the archive ends.
  ArchiveCode AppendMember(runtime::Stream& sourceStream, runtime::Stream& archiveStream,
                           const MemberSource& source, const ArchiveIndex* index = nullptr);
  // ExpandMember opens the folder of `destinationPath` and expands into the file of its last name there.
  ArchiveCode ExpandMember(runtime::Stream& archiveStream, const char* destinationPath);
  ArchiveCode ExpandMember(runtime::Stream& archiveStream, int folder, const char* name);
  ArchiveCode CopyStoredMember(MemberHeader header, runtime::Stream& archiveStream,
                               runtime::Stream& destinationStream);
  bool FileExists(const char* path);

  // The state shared with the coder, for tests.
  const compression::CoderChannel& Channel() const { return channel_; }

 private:
  // Whether a source can be described by a new header: its name fits the header block and its
  // length the 32-bit sizes. Checked before the archive is touched.
  ArchiveCode CheckSource(const MemberSource& source, runtime::Stream& sourceStream);
  // Opens the source as the input stream and checks it; closed again when it does not pass.
  ArchiveCode OpenSource(const MemberSource& source);
  // The source's length into the channel's originalCount, the stream back at its start.
  ArchiveCode MeasureSource(runtime::Stream& sourceStream, int64_t& length);
  // The current header for a new member of `source`.
  ArchiveCode BuildHeaderFor(const MemberSource& source, runtime::Stream& sourceStream);
  // Runs the coder from the source (at its start) into `out`; SourceFailed when what it read is not
  // the source as `header` describes it.
  ArchiveCode CompressSource(runtime::Stream& sourceStream, runtime::Stream& out, MemberHeader header);
  // Opens the archive (or makes it), removes any member named `name` (none when it is empty), and
  // lets `append` write the new members where the archive ends; the index follows.
  ArchiveCode AddWith(std::string_view name, const char* archivePath,
                      const std::function<ArchiveCode(runtime::Stream&, const ArchiveIndex*)>& append);
  // ReadMemberHeader, taking a header whose checksum does not hold when `checksumMustHold` is false.
  int ReadHeader(runtime::Stream& stream, bool checksumMustHold);
  // ExpandMemberAt, with the header read by ReadHeader.
  ArchiveCode ExpandAt(const char* archivePath, int64_t headerOffset, runtime::Stream& destination,
                       bool checksumMustHold);
  // Gives the file without a name open at `fd` the name `name` in the open folder, replacing a file
  // that came to stand there meanwhile. False (errno set) when it cannot.
  bool NameNewFile(int fd, int folder, const char* name);
  // Decodes the current header's member from `archiveStream` (at its first data byte) into
  // `destination`, and compares the CRC-16 of the bytes written with a field that is not 0.
  ArchiveCode ExpandInto(runtime::Stream& archiveStream, runtime::Stream& destination);
  // Walks the headers from offset 0, calling `visit` with each header current and its offset. A
  // visit returns nothing to go on to the next member, or the code to end the walk with. Absent when
  // the end of the archive was met.
  ArchiveCode WalkHeaders(
      runtime::Stream& stream,
      const std::function<std::optional<ArchiveCode>(MemberHeader, int64_t)>& visit);
  // The index of the archive at `path`, open in `stream`: the kept one while the file's stamp is
  // its, else one built by walking the stream. None when the walk met a failure of the moment (a
  // failed read, no memory) rather than a property of the file. `opened`: the file's status, when
  // the caller has just asked the stream's descriptor for it.
  ArchiveIndex* IndexOf(const char* path, runtime::Stream& stream, const runtime::FileInfo* opened = nullptr);
  // Walks on from where the index's walk stopped, through `stream`'s file: to the member `name`
  // (a last component) or a nameless header, or, when `name` is empty, to the end. False when a
  // read failed: the index is then to be forgotten.
  bool Extend(ArchiveIndex& index, runtime::Stream& stream, std::string_view name);
  // The index's answer for `name`, walking on as far as it takes; none when a read failed.
  std::optional<ArchiveIndex::Search> Search(ArchiveIndex& index, runtime::Stream& stream, std::string_view name);
  // After a change the archive made: the index takes the file's new stamp.
  void IndexFollows(const char* path, ArchiveIndex* index);
  // Drops the index of the archive at `path` (after a failure, or when the file changed). Holes it
  // knows of are squeezed out first, since a walk of the file would take them for members.
  void Forget(const std::string& path);
  // Squeezes the holes `index` knows of out of the file.
  ArchiveCode SqueezeHoles(ArchiveIndex& index);
  // RemoveMember, answered from the index.
  ArchiveCode RemoveIndexed(ArchiveIndex& index, runtime::Stream& archiveStream, const char* name);
  // Where a new member goes: the end-of-archive byte that ends a walk of the headers, or where the
  // walk ends at the end of the file; behind the last byte when the walk ends at a header it cannot
  // read, so that nothing is written over. `endByte` tells whether an end-of-archive byte stands
  // there.
  ArchiveCode FindEnd(runtime::Stream& archiveStream, const ArchiveIndex* index, int64_t& start,
                      bool& endByte);
  // Moves `count` bytes from `from` to `to` (to < from), front to back.
  ArchiveCode MoveBytes(runtime::Stream& archiveStream, int64_t to, int64_t from, int64_t count,
                        uint8_t* buffer);
  // The fault status: what the coder's fault means for a member operation (Done while none).
  ArchiveCode FatalStatus() const;
  // The fault status when the coder reported a fault, else the operation's own result.
  ArchiveCode Finish(ArchiveCode result) const;

  runtime::Platform& platform_;
  compression::StreamCoder& coder_;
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
  bool indexing_ = true;
  // The indexes of the last archives used, the latest first.
  std::deque<ArchiveIndex> indexes_;
  std::optional<MemberCache> cache_;
  std::string deferredPath_;
};

}  // namespace daruze::archive
