#include "archive/member_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/crc16.h"
#include "format/names.h"
#include "runtime/files.h"

namespace daruze::archive {
namespace {

using namespace format;
using runtime::Stream;

ArchiveCode CodeOf(int value) { return static_cast<ArchiveCode>(value); }

// Releases the current header when a step returns, whichever way it returns.
class HeaderRelease {
 public:
  explicit HeaderRelease(MemberArchive& archive) : archive_(archive) {}
  ~HeaderRelease() { archive_.ReleaseHeader(); }
  HeaderRelease(const HeaderRelease&) = delete;
  HeaderRelease& operator=(const HeaderRelease&) = delete;

 private:
  MemberArchive& archive_;
};

}  // namespace

// ---- header steps

void MemberArchive::ReleaseHeader() {
  if (currentHeader_ != nullptr) platform_.Release(currentHeader_);
  currentHeader_ = nullptr;
}

int MemberArchive::ReadMemberHeader(Stream& stream) { return ReadHeader(stream, true); }

int MemberArchive::ReadHeader(Stream& stream, bool checksumMustHold) {
  ReleaseHeader();
  int size = stream.GetByte();
  if (size < 0) return stream.Failed() ? static_cast<int>(ArchiveCode::ArchiveReadFailed) : 0;
  if (size == kEndOfArchive) return 0;
  auto* block = static_cast<uint8_t*>(platform_.Allocate(static_cast<size_t>(size) + 2));
  if (block == nullptr) return static_cast<int>(ArchiveCode::OutOfMemory);
  block[kHeaderSizeAt] = static_cast<uint8_t>(size);
  size_t rest = static_cast<size_t>(size) + 1;
  if (stream.Read(block + 1, rest) != rest) {
    platform_.Release(block);
    return static_cast<int>(ArchiveCode::ArchiveReadFailed);
  }
  MemberHeader header(block);
  // A header whose name or CRC-16 field would lie outside it is damaged like one whose checksum
  // does not hold: no field is read from beyond the header.
  if ((checksumMustHold && HeaderChecksum(block) != header.Checksum()) || !header.FieldsFit()) {
    platform_.Release(block);
    return static_cast<int>(ArchiveCode::ArchiveDamaged);
  }
  currentHeader_ = block;
  return size;
}

ArchiveCode MemberArchive::WalkHeaders(
    Stream& stream,
    const std::function<std::optional<ArchiveCode>(MemberHeader, int64_t)>& visit) {
  if (!stream.Seek(0, SEEK_SET)) return ArchiveCode::ArchiveReadFailed;
  for (;;) {
    int64_t offset = stream.Tell();
    int read = ReadMemberHeader(stream);
    if (read < 0) return CodeOf(read);
    if (read == 0) return ArchiveCode::Absent;
    MemberHeader header(currentHeader_);
    if (std::optional<ArchiveCode> stop = visit(header, offset)) return *stop;
    bool moved = stream.Seek(header.PackedSize(), SEEK_CUR);
    ReleaseHeader();
    if (!moved) return ArchiveCode::ArchiveReadFailed;
  }
}

ArchiveCode MemberArchive::FindMember(Stream& stream, const char* path) {
  if (path[0] == '\0') return ArchiveCode::Absent;
  std::string_view name = LastComponent(path);
  return WalkHeaders(stream, [&](MemberHeader header, int64_t) -> std::optional<ArchiveCode> {
    // A nameless header ends the search: no member behind it is examined.
    if (header.NameLength() == 0) {
      ReleaseHeader();
      return ArchiveCode::Absent;
    }
    if (NamesMatch(header.Name(), header.NameLength(), name)) return ArchiveCode::Done;
    return std::nullopt;
  });
}

ArchiveCode MemberArchive::ReadFileStamp(Stream& sourceStream, const char* sourcePath,
                                         MemberHeader header) {
  runtime::FileInfo byPath;
  runtime::FileInfo byHandle;
  if (platform_.Stat(sourcePath, byPath) != 0 ||
      platform_.FileStat(sourceStream.Descriptor(), byHandle) != 0) {
    return ArchiveCode::StepFailed;
  }
  runtime::DosStamp stamp = runtime::PackDosStamp(byHandle.modified.seconds);
  header.SetStamp(stamp.time, stamp.date, runtime::DosAttributeOf(byPath));
  return ArchiveCode::Done;
}

ArchiveCode MemberArchive::BuildMemberHeader(const char* sourcePath, Stream& sourceStream) {
  return BuildHeaderFor(MemberSource{LastComponent(sourcePath), sourcePath, {}}, sourceStream);
}

ArchiveCode MemberArchive::BuildHeaderFor(const MemberSource& source, Stream& sourceStream) {
  ReleaseHeader();
  // The block holds no longer name; AddMember refuses such a source before this step.
  if (source.name.size() > kLongestNewName) return ArchiveCode::SourceFailed;
  auto* block = static_cast<uint8_t*>(platform_.Allocate(kNewHeaderBlock));
  if (block == nullptr) return ArchiveCode::OutOfMemory;
  currentHeader_ = block;
  MemberHeader header(block);
  if (source.path == nullptr) {
    // Bytes from memory have no file's stamp: they are stamped with the moment they are stored.
    runtime::DosStamp stamp = runtime::PackDosStamp(platform_.Now());
    header.SetStamp(stamp.time, stamp.date, runtime::kDosArchive);
  } else if (ReadFileStamp(sourceStream, source.path, header) != ArchiveCode::Done) {
    ReleaseHeader();
    return ArchiveCode::SourceFailed;
  }
  LayOutNewHeader(block, source.name, 0, header.Time(), header.Date(), header.Attribute());
  return ArchiveCode::Done;
}

ArchiveCode MemberArchive::WriteMemberHeader(MemberHeader header, Stream& stream) {
  size_t size = header.BlockSize();
  return stream.Write(header.Bytes(), size) == size ? ArchiveCode::Done : ArchiveCode::StepFailed;
}

// ---- operations

ArchiveCode MemberArchive::FatalStatus() const {
  const runtime::EngineStatus& status = channel_.status;
  if (status.ok()) return ArchiveCode::Done;
  if (runtime::ConditionOf(status) == runtime::StatusCondition::NoMemory) return ArchiveCode::OutOfMemory;
  if (runtime::OperationOf(status) == runtime::StatusOperation::Writing) return ArchiveCode::OutputFailed;
  return ArchiveCode::ArchiveDamaged;
}

ArchiveCode MemberArchive::Finish(ArchiveCode result) const {
  ArchiveCode fatal = FatalStatus();
  return fatal != ArchiveCode::Done ? fatal : result;
}

bool MemberArchive::FileExists(const char* path) {
  runtime::FileInfo info;
  return platform_.Stat(path, info) == 0 && info.IsRegular();
}

ArchiveCode MemberArchive::CheckSource(const MemberSource& source, Stream& sourceStream) {
  // A name that does not fit the header block (or is empty, which would hide every member behind
  // it from a search) cannot describe the source, and a source of 4 GiB or more cannot be described
  // by the 32-bit sizes. Both get SourceFailed, the code of a source that cannot be described
  // because its stamp cannot be read; the archive is not touched.
  if (source.name.empty() || source.name.size() > kLongestNewName) return ArchiveCode::SourceFailed;
  if (source.path == nullptr) return source.bytes.size() >= kSourceLimit ? ArchiveCode::SourceFailed : ArchiveCode::Done;
  runtime::FileInfo info;
  if (platform_.FileStat(sourceStream.Descriptor(), info) != 0) return ArchiveCode::SourceFailed;
  // A directory opens for reading here but is no file to add: it counts as a source that cannot be
  // opened.
  if (!info.IsRegular()) return ArchiveCode::NoSource;
  if (static_cast<uint64_t>(info.size) >= kSourceLimit) return ArchiveCode::SourceFailed;
  return ArchiveCode::Done;
}

ArchiveCode MemberArchive::OpenSource(const MemberSource& source) {
  channel_.status = {};
  channel_.originalCount = 0;
  channel_.packedCount = 0;
  bool open = source.path != nullptr ? inputStream_.Open(source.path, Stream::Style::Read)
                                     : inputStream_.OpenBytes(source.bytes);
  if (!open) return ArchiveCode::NoSource;
  ArchiveCode checked = CheckSource(source, inputStream_);
  if (checked != ArchiveCode::Done) inputStream_.Close();
  return checked;
}

ArchiveCode MemberArchive::AddMember(const char* sourcePath, const char* archivePath) {
  return AddMember(MemberSource{LastComponent(sourcePath), sourcePath, {}}, archivePath);
}

ArchiveCode MemberArchive::AddMember(const MemberSource& source, const char* archivePath) {
  ArchiveCode result = OpenSource(source);
  if (result != ArchiveCode::Done) return result;
  result = AddWith(source.name, archivePath, [&](Stream& archiveStream, const ArchiveIndex* index) {
    return AppendMember(inputStream_, archiveStream, source, index);
  });
  inputStream_.Close();
  return Finish(result);
}

ArchiveCode MemberArchive::AddPacked(const PackedMember& member, const char* archivePath) {
  return AddPackedMembers(std::span<const PackedMember>(&member, 1), archivePath, true);
}

ArchiveCode MemberArchive::AddPackedMembers(std::span<const PackedMember> members, const char* archivePath,
                                            bool replacing) {
  channel_.status = {};
  for (const PackedMember& member : members) {
    if (member.name.empty() || member.name.size() > kLongestNewName) return ArchiveCode::SourceFailed;
  }
  const std::string_view replaced = replacing && members.size() == 1 ? std::string_view(members[0].name) : "";
  return AddWith(replaced, archivePath, [&](Stream& archiveStream, const ArchiveIndex* index) {
    int64_t start = 0;
    bool endByte = false;
    if (ArchiveCode found = FindEnd(archiveStream, index, start, endByte); found != ArchiveCode::Done) {
      return found;
    }
    for (const PackedMember& member : members) {
      // The header as AppendMember leaves it once the data is written.
      uint8_t block[kNewHeaderBlock];
      LayOutNewHeader(block, member.name, member.originalSize, member.time, member.date, member.attribute);
      MemberHeader header(block);
      header.SetPackedSize(static_cast<uint32_t>(member.data.size()));
      header.SetCrc(member.crc);
      header.SetChecksum(HeaderChecksum(block));
      if (WriteMemberHeader(header, archiveStream) != ArchiveCode::Done ||
          archiveStream.Write(member.data.data(), member.data.size()) != member.data.size()) {
        return ArchiveCode::ArchiveWriteFailed;
      }
      appended_.push_back(Appended{start, static_cast<uint32_t>(header.BlockSize()), header.PackedSize(),
                                   std::string(header.NameText())});
      start += static_cast<int64_t>(header.BlockSize()) + header.PackedSize();
    }
    if (!archiveStream.PutByte(kEndOfArchive) || !archiveStream.Flush()) return ArchiveCode::ArchiveWriteFailed;
    return ArchiveCode::Done;
  });
}

ArchiveCode MemberArchive::PackMember(const MemberSource& source, PackedMember& member) {
  ArchiveCode result = OpenSource(source);
  if (result != ArchiveCode::Done) return result;
  HeaderRelease release(*this);
  int64_t length = 0;
  result = MeasureSource(inputStream_, length);
  if (result == ArchiveCode::Done) result = BuildHeaderFor(source, inputStream_);
  if (result == ArchiveCode::Done) {
    MemberHeader header(currentHeader_);
    header.SetOriginalSize(channel_.originalCount);
    outputStream_.OpenSink(&member.data);
    result = CompressSource(inputStream_, outputStream_, header);
    outputStream_.Close();
    member.name = std::string(header.NameText());
    member.originalSize = header.OriginalSize();
    member.time = header.Time();
    member.date = header.Date();
    member.attribute = header.Attribute();
    member.crc = channel_.crc;
  }
  inputStream_.Close();
  return Finish(result);
}

ArchiveCode MemberArchive::AddWith(std::string_view name, const char* archivePath,
                                   const std::function<ArchiveCode(Stream&, const ArchiveIndex*)>& append) {
  ArchiveIndex* index = nullptr;
  ArchiveCode result = ArchiveCode::NoArchive;
  const std::string memberName(name);
  // An archive that is there is updated; one that is missing is created. One that may be there but
  // cannot be opened is neither: creating it anew would empty it. What is there but is no regular
  // file (a device, a pipe) is written as a new archive.
  bool open = outputStream_.Open(archivePath, Stream::Style::Update);
  runtime::FileInfo info;
  if (!open) {
    open = errno == ENOENT && outputStream_.Open(archivePath, Stream::Style::Create);
  } else if (platform_.FileStat(outputStream_.Descriptor(), info) != 0) {
    outputStream_.Close();
    open = false;
  } else if (!info.IsRegular()) {
    outputStream_.Close();
    open = outputStream_.Open(archivePath, Stream::Style::Create);
  } else {
    index = IndexOf(archivePath, outputStream_, &info);
    // A change needs the whole walk: where the archive ends, and what follows a removed member.
    if (index != nullptr && !Extend(*index, outputStream_, "")) {
      Forget(archivePath);
      index = nullptr;
    }
    // A failed removal of the old member is reported as an archive that cannot be opened.
    if (!memberName.empty() && Failed(index != nullptr ? RemoveIndexed(*index, outputStream_, memberName.c_str())
                                                       : RemoveMember(outputStream_, memberName.c_str()))) {
      outputStream_.Close();
      open = false;
    }
  }
  if (open) {
    appended_.clear();
    result = append(outputStream_, index);
    // A member appended behind a header that cannot be read is out of every walk's reach.
    if (index != nullptr && !index->EndsAtArchiveEnd()) {
      index = nullptr;
    }
    if (!outputStream_.Close() && result == ArchiveCode::Done) result = ArchiveCode::ArchiveWriteFailed;
    if (result == ArchiveCode::Done && index != nullptr && FatalStatus() == ArchiveCode::Done) {
      for (const Appended& member : appended_) {
        index->Append(member.offset, member.blockSize, member.packedSize, member.name);
      }
    } else {
      index = nullptr;
    }
  }
  if (index != nullptr && result == ArchiveCode::Done) {
    IndexFollows(archivePath, index);
  } else {
    Forget(archivePath);
  }
  return result;
}

ArchiveCode MemberArchive::FindEnd(Stream& archiveStream, const ArchiveIndex* index, int64_t& start,
                                   bool& endByte) {
  if (!archiveStream.Seek(0, SEEK_END)) return ArchiveCode::ArchiveReadFailed;
  const int64_t length = archiveStream.Tell();
  if (length < 0) return ArchiveCode::ArchiveReadFailed;
  Ending ending;
  if (index != nullptr) {
    ending = index->HowItEnds();
    start = index->EndOffset();
  } else {
    // The walk the index would make, without keeping it.
    HeaderWalk walk(platform_, archiveStream.Descriptor(), static_cast<uint64_t>(length), true);
    while (walk.Next()) {
    }
    if (walk.Failed()) return ArchiveCode::ArchiveReadFailed;
    ending = walk.Ending();
    start = static_cast<int64_t>(walk.EndOffset());
  }
  endByte = ending == Ending::EndByte;
  if (ending != Ending::EndByte && ending != Ending::EndOfFile && ending != Ending::DataPastEnd) start = length;
  return archiveStream.Seek(start, SEEK_SET) ? ArchiveCode::Done : ArchiveCode::ArchiveReadFailed;
}

ArchiveCode MemberArchive::MeasureSource(Stream& sourceStream, int64_t& length) {
  if (!sourceStream.Seek(0, SEEK_END)) return ArchiveCode::SourceFailed;
  length = sourceStream.Tell();
  if (length < 0 || static_cast<uint64_t>(length) >= kSourceLimit) return ArchiveCode::SourceFailed;
  channel_.originalCount = static_cast<uint32_t>(length);
  return sourceStream.Seek(0, SEEK_SET) ? ArchiveCode::Done : ArchiveCode::SourceFailed;
}

ArchiveCode MemberArchive::CompressSource(Stream& sourceStream, Stream& out, MemberHeader header) {
  channel_.inputStream = &sourceStream;
  channel_.outputStream = &out;
  // The output is the archive, or memory; a failed write names the image, as it always has.
  channel_.inputSubject = runtime::StatusSubject::YourImage;
  channel_.outputSubject = runtime::StatusSubject::YourImage;
  channel_.packedLimit = compression::CoderChannel::kNoLimit;
  channel_.crc = 0;
  coder_.CompressStream(channel_);
  if (FatalStatus() != ArchiveCode::Done) return FatalStatus();
  // The coder takes a failed read for the end of the file, and reads a source that grows or
  // shrinks meanwhile to wherever it ends: a member that is not the source as it was measured would
  // pass for the whole file.
  runtime::FileInfo now;
  if (sourceStream.Failed() || channel_.originalCount != header.OriginalSize() ||
      (sourceStream.Descriptor() > 0 && (platform_.FileStat(sourceStream.Descriptor(), now) != 0 ||
                                          static_cast<uint64_t>(now.size) != header.OriginalSize()))) {
    return ArchiveCode::SourceFailed;
  }
  return ArchiveCode::Done;
}

ArchiveCode MemberArchive::AppendMember(Stream& sourceStream, Stream& archiveStream,
                                        const MemberSource& source, const ArchiveIndex* index) {
  HeaderRelease release(*this);
  // The new member goes where the archive ends, over its end-of-archive byte; an archive that has
  // lost that byte keeps every byte of its last member.
  int64_t start = 0;
  bool endByte = false;
  if (ArchiveCode found = FindEnd(archiveStream, index, start, endByte); found != ArchiveCode::Done) {
    return found;
  }
  int64_t length = 0;
  if (ArchiveCode measured = MeasureSource(sourceStream, length); measured != ArchiveCode::Done) {
    return measured;
  }
  ArchiveCode built = BuildHeaderFor(source, sourceStream);
  if (built != ArchiveCode::Done) return built;
  MemberHeader header(currentHeader_);
  header.SetOriginalSize(channel_.originalCount);
  if (WriteMemberHeader(header, archiveStream) != ArchiveCode::Done) {
    return ArchiveCode::ArchiveWriteFailed;
  }
  ArchiveCode compressed = CompressSource(sourceStream, archiveStream, header);
  if (compressed == ArchiveCode::SourceFailed) {
    // The member is taken back, and the archive ends where it did.
    if (archiveStream.Truncate(start) && endByte && archiveStream.Seek(start, SEEK_SET)) {
      archiveStream.PutByte(kEndOfArchive);
    }
  }
  if (compressed != ArchiveCode::Done) return compressed;

  // The flush makes a failure to write the data count as a failed write, not as a failed seek.
  if (!archiveStream.PutByte(kEndOfArchive) || !archiveStream.Flush()) {
    return ArchiveCode::ArchiveWriteFailed;
  }
  if (!archiveStream.Seek(start, SEEK_SET)) return ArchiveCode::ArchiveReadFailed;
  header.SetPackedSize(channel_.packedCount);
  header.SetCrc(channel_.crc);
  header.SetChecksum(HeaderChecksum(header.Bytes()));
  if (WriteMemberHeader(header, archiveStream) != ArchiveCode::Done) {
    return ArchiveCode::ArchiveWriteFailed;
  }
  appended_.push_back(Appended{start, static_cast<uint32_t>(header.BlockSize()), header.PackedSize(),
                               std::string(header.NameText())});
  return ArchiveCode::Done;
}

ArchiveCode MemberArchive::DeleteMember(const char* memberName, const char* archivePath) {
  channel_.status = {};
  if (!FileExists(archivePath)) return ArchiveCode::NoArchive;
  if (!outputStream_.Open(archivePath, Stream::Style::Update)) return ArchiveCode::NoArchive;
  ArchiveIndex* index = IndexOf(archivePath, outputStream_);
  if (index != nullptr && !Extend(*index, outputStream_, "")) {
    Forget(archivePath);
    index = nullptr;
  }
  ArchiveCode result = index != nullptr ? RemoveIndexed(*index, outputStream_, memberName)
                                        : RemoveMember(outputStream_, memberName);
  if (!outputStream_.Close() && result == ArchiveCode::Done) result = ArchiveCode::ArchiveWriteFailed;
  if (index != nullptr && !Failed(result)) {
    IndexFollows(archivePath, index);
  } else {
    Forget(archivePath);
  }
  return Finish(result);
}

ArchiveCode MemberArchive::RemoveMember(Stream& archiveStream, const char* name) {
  HeaderRelease release(*this);
  ArchiveCode found = FindMember(archiveStream, name);
  if (found != ArchiveCode::Done) return found;
  MemberHeader header(currentHeader_);
  int64_t data = archiveStream.Tell();
  if (data < 0) return ArchiveCode::ArchiveReadFailed;
  int64_t start = data - static_cast<int64_t>(header.BlockSize());
  if (start < 0) return ArchiveCode::ArchiveDamaged;
  int64_t next = data + header.PackedSize();
  ReleaseHeader();

  if (!archiveStream.Seek(next, SEEK_SET)) return ArchiveCode::ArchiveReadFailed;
  int following = archiveStream.GetByte();
  if (following < 0) {
    // Neither a header nor the end-of-archive byte follows the member.
    return archiveStream.Failed() ? ArchiveCode::ArchiveReadFailed : ArchiveCode::ArchiveDamaged;
  }
  if (following == kEndOfArchive) {
    // The last member: the end-of-archive byte takes its place.
    if (!archiveStream.Seek(start, SEEK_SET) || !archiveStream.PutByte(kEndOfArchive)) {
      return ArchiveCode::ArchiveReadFailed;
    }
    if (!archiveStream.Truncate(start + 1)) return ArchiveCode::ArchiveWriteFailed;
    return ArchiveCode::Done;
  }
  ArchiveCode moved = ShiftTail(archiveStream, start, next);
  return Failed(moved) ? moved : ArchiveCode::Done;
}

namespace {

// One pass of a move: up to `want` bytes read at `from` and written at `to`. `moved` tells how many,
// `atEnd` whether the read met the end of the file.
ArchiveCode MovePass(Stream& archiveStream, int64_t to, int64_t from, size_t want, uint8_t* buffer,
                     size_t& moved, bool& atEnd) {
  if (!archiveStream.Seek(from, SEEK_SET)) return ArchiveCode::ArchiveReadFailed;
  moved = archiveStream.Read(buffer, want);
  atEnd = archiveStream.AtEnd();
  if (moved < want && !atEnd) return ArchiveCode::ArchiveReadFailed;
  if (!archiveStream.Seek(to, SEEK_SET)) return ArchiveCode::ArchiveReadFailed;
  if (archiveStream.Write(buffer, moved) != moved) return ArchiveCode::ArchiveWriteFailed;
  return ArchiveCode::Done;
}

}  // namespace

ArchiveCode MemberArchive::ShiftTail(Stream& archiveStream, int64_t to, int64_t from) {
  if (to == from) return ArchiveCode::Absent;
  if (to > from) return ArchiveCode::ArchiveDamaged;
  auto* buffer = static_cast<uint8_t*>(platform_.Allocate(kMovePass));
  if (buffer == nullptr) return ArchiveCode::OutOfMemory;
  ArchiveCode result = ArchiveCode::Done;
  for (bool atEnd = false; !atEnd && result == ArchiveCode::Done;) {
    size_t moved = 0;
    result = MovePass(archiveStream, to, from, kMovePass, buffer, moved, atEnd);
    from += static_cast<int64_t>(moved);
    to += static_cast<int64_t>(moved);
  }
  if (result == ArchiveCode::Done && !archiveStream.Truncate(to)) {
    result = ArchiveCode::ArchiveWriteFailed;
  }
  platform_.Release(buffer);
  return result;
}

ArchiveCode MemberArchive::MoveBytes(Stream& archiveStream, int64_t to, int64_t from, int64_t count,
                                     uint8_t* buffer) {
  while (count > 0) {
    size_t want = count < static_cast<int64_t>(kMovePass) ? static_cast<size_t>(count) : kMovePass;
    size_t moved = 0;
    bool atEnd = false;
    ArchiveCode result = MovePass(archiveStream, to, from, want, buffer, moved, atEnd);
    if (result != ArchiveCode::Done) return result;
    // The index said these bytes are there.
    if (moved < want) return ArchiveCode::ArchiveDamaged;
    from += static_cast<int64_t>(moved);
    to += static_cast<int64_t>(moved);
    count -= static_cast<int64_t>(moved);
  }
  return ArchiveCode::Done;
}

// ---- the index

ArchiveIndex* MemberArchive::IndexOf(const char* path, Stream& stream, const runtime::FileInfo* opened) {
  if (!indexing_) return nullptr;
  // The file as the stream has it open from that path.
  runtime::FileInfo info;
  if (opened != nullptr) {
    info = *opened;
  } else if (platform_.FileStat(stream.Descriptor(), info) != 0) {
    Forget(path);
    return nullptr;
  }
  runtime::FileStamp stamp = runtime::StampOf(info);
  for (auto kept = indexes_.begin(); kept != indexes_.end(); ++kept) {
    if (kept->Path() != path) continue;
    if (kept->Stamp() == stamp) return &*kept;
    Forget(path);
    break;
  }
  // Nothing is walked yet: each operation walks as far as it needs.
  indexes_.emplace_front(path, stamp);
  // The archive of the open library, and the last one extracted from.
  if (indexes_.size() > 2) indexes_.pop_back();
  return &indexes_.front();
}

bool MemberArchive::Extend(ArchiveIndex& index, Stream& stream, std::string_view name) {
  if (index.Walked()) return true;
  HeaderWalk walk(platform_, stream.Descriptor(), static_cast<uint64_t>(index.Stamp().size), true,
                  static_cast<uint64_t>(index.WalkedTo()));
  // A search ends at the member it looks for, and at a nameless header, which hides the rest; the
  // headers that the block already read holds are taken too, for the searches that follow.
  bool found = false;
  while (!found || walk.NextIsRead()) {
    if (!walk.Next()) {
      if (walk.Failed()) return false;
      index.SetEnding(walk.Ending(), static_cast<int64_t>(walk.EndOffset()));
      return true;
    }
    MemberHeader header = walk.Header();
    index.AddMember(static_cast<int64_t>(walk.Offset()), header);
    found = found ||
            (!name.empty() && (header.NameLength() == 0 || NamesMatch(header.Name(), header.NameLength(), name)));
  }
  return true;
}

std::optional<ArchiveIndex::Search> MemberArchive::Search(ArchiveIndex& index, Stream& stream, std::string_view name) {
  // An empty name finds nothing, and nothing is read for it.
  if (name.empty()) return ArchiveIndex::Search{};
  ArchiveIndex::Search search = index.Find(name);
  // Before a walk from the archive's start, its member cache; when that does not hold, the walk
  // goes to the end of the archive and makes it.
  if (search.unknown && index.WalkedTo() == 0 && cache_ && cache_->ArchivePath() == index.Path()) {
    int64_t offset = 0;
    uint32_t span = 0;
    switch (cache_->Look(stream.Descriptor(), index.Stamp(), name, offset, span)) {
      case MemberCache::Answer::Absent: return ArchiveIndex::Search{};
      case MemberCache::Answer::Found: return ArchiveIndex::Search{ArchiveCode::Done, 0, false, offset, span};
      case MemberCache::Answer::Unknown:
        if (cache_->Wanted(stream.Descriptor(), index.Stamp())) {
          if (!Extend(index, stream, "")) return std::nullopt;
          cache_->Write(stream.Descriptor(), index);
          search = index.Find(name);
        }
        break;
    }
  }
  while (search.unknown) {
    if (!Extend(index, stream, name)) return std::nullopt;
    search = index.Find(name);
  }
  return search;
}

void MemberArchive::IndexFollows(const char* path, ArchiveIndex* index) {
  runtime::FileInfo info;
  if (platform_.Stat(path, info) != 0) {
    Forget(path);
    return;
  }
  index->SetStamp(runtime::StampOf(info));
}

void MemberArchive::Forget(const std::string& path) {
  for (auto kept = indexes_.begin(); kept != indexes_.end(); ++kept) {
    if (kept->Path() != path) continue;
    if (kept->HasHoles()) SqueezeHoles(*kept);
    indexes_.erase(kept);
    return;
  }
}

void MemberArchive::Abandon(const std::string& path) {
  if (deferredPath_ == path) deferredPath_.clear();
  for (auto kept = indexes_.begin(); kept != indexes_.end(); ++kept) {
    if (kept->Path() == path) {
      indexes_.erase(kept);
      return;
    }
  }
}

ArchiveCode MemberArchive::RemoveIndexed(ArchiveIndex& index, Stream& archiveStream, const char* name) {
  if (name[0] == '\0') return ArchiveCode::Absent;
  ArchiveIndex::Search search = index.Find(LastComponent(name));
  if (search.code != ArchiveCode::Done) return search.code;
  const ArchiveIndex::Member& member = index.At(search.member);
  const int64_t start = member.offset;
  const int64_t next = member.End();
  // What follows the member decides, as when the byte at `next` is read: the end-of-archive byte
  // (the member is the last), the end of the file (damaged), or anything else (the tail moves).
  if (!index.NextLive(search.member)) {
    if (index.EndsAtArchiveEnd() && index.HowItEnds() != Ending::EndByte) return ArchiveCode::ArchiveDamaged;
    if (index.HowItEnds() == Ending::EndByte) {
      if (!archiveStream.Seek(start, SEEK_SET) || !archiveStream.PutByte(kEndOfArchive)) {
        return ArchiveCode::ArchiveReadFailed;
      }
      if (!archiveStream.Truncate(start + 1)) return ArchiveCode::ArchiveWriteFailed;
      index.RemoveLast(search.member);
      return ArchiveCode::Done;
    }
  }
  if (deferredPath_ == index.Path() && index.HowItEnds() == Ending::EndByte) {
    index.RemoveDeferred(search.member);
    return ArchiveCode::Done;
  }
  ArchiveCode moved = ShiftTail(archiveStream, start, next);
  if (Failed(moved)) return moved;
  index.RemoveShifting(search.member);
  return ArchiveCode::Done;
}

ArchiveCode MemberArchive::Squeeze(const char* archivePath) {
  deferredPath_.clear();
  for (ArchiveIndex& kept : indexes_) {
    if (kept.Path() != archivePath || !kept.HasHoles()) continue;
    ArchiveCode result = SqueezeHoles(kept);
    if (result == ArchiveCode::Done) {
      IndexFollows(archivePath, &kept);
    } else {
      Abandon(archivePath);
    }
    return result;
  }
  return ArchiveCode::Done;
}

ArchiveCode MemberArchive::SqueezeHoles(ArchiveIndex& index) {
  // Its own stream: a squeeze may be needed while an operation holds the others.
  Stream stream(platform_);
  if (!stream.Open(index.Path().c_str(), Stream::Style::Update)) return ArchiveCode::NoArchive;
  auto* buffer = static_cast<uint8_t*>(platform_.Allocate(kMovePass));
  ArchiveCode result = buffer == nullptr ? ArchiveCode::OutOfMemory : ArchiveCode::Done;
  int64_t to = 0;
  for (size_t i = 0; result == ArchiveCode::Done && i < index.Count(); ++i) {
    const ArchiveIndex::Member& member = index.At(i);
    if (!member.live) continue;
    const int64_t length = member.End() - member.offset;
    if (member.offset != to) result = MoveBytes(stream, to, member.offset, length, buffer);
    to += length;
  }
  platform_.Release(buffer);
  // The end-of-archive byte, and whatever stands behind it, close the file.
  if (result == ArchiveCode::Done) {
    ArchiveCode tail = ShiftTail(stream, to, index.EndOffset());
    if (Failed(tail)) result = tail;
  }
  if (!stream.Close() && result == ArchiveCode::Done) result = ArchiveCode::ArchiveWriteFailed;
  if (result == ArchiveCode::Done) index.Squeezed();
  return result;
}

// ---- extraction and scanning

ArchiveCode MemberArchive::ExtractMember(const char* archivePath, const char* destinationPath) {
  channel_.status = {};
  if (!inputStream_.Open(archivePath, Stream::Style::Read)) return ArchiveCode::NoArchive;
  ArchiveCode result = ArchiveCode::Absent;
  ArchiveIndex* index = destinationPath[0] != '\0' ? IndexOf(archivePath, inputStream_) : nullptr;
  std::optional<ArchiveIndex::Search> search;
  if (index != nullptr && !(search = Search(*index, inputStream_, LastComponent(destinationPath)))) {
    Forget(archivePath);
    index = nullptr;
  }
  if (index == nullptr) {
    result = FindMember(inputStream_, destinationPath);
  } else if (search->code != ArchiveCode::Done) {
    result = search->code;
  } else {
    // One member is read, and no more than its bytes (and the byte behind) are read from the file.
    inputStream_.SetReadAhead(size_t{search->span} + 1);
    if (!inputStream_.Seek(search->offset, SEEK_SET)) {
      result = ArchiveCode::ArchiveReadFailed;
    } else if (int read = ReadMemberHeader(inputStream_); read <= 0) {
      result = read < 0 ? CodeOf(read) : ArchiveCode::ArchiveDamaged;
    } else {
      result = ArchiveCode::Done;
    }
  }
  if (result == ArchiveCode::Done) {
    ArchiveCode expanded = ExpandMember(inputStream_, destinationPath);
    if (Failed(expanded)) result = expanded;
  }
  ReleaseHeader();
  inputStream_.Close();
  return Finish(result);
}

ArchiveCode MemberArchive::ExpandMember(Stream& archiveStream, const char* destinationPath) {
  // The folder is opened once, and the file made in it by its name.
  const std::string path(destinationPath);
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int folder = platform_.OpenDirectory(runtime::DirectoryOf(path).c_str());
  if (folder < 0) return ArchiveCode::NoDestination;
  ArchiveCode result = ExpandMember(archiveStream, folder, name.c_str());
  const int error = errno;
  platform_.Close(folder);
  errno = error;
  return result;
}

ArchiveCode MemberArchive::ExpandMember(Stream& archiveStream, int folder, const char* name) {
  // The member is expanded into a new file beside the destination, which takes the destination's
  // place only once it is whole, its CRC checked and its stamp set: a damaged member or a full disk
  // leave the destination as it was, and a link standing at the destination is replaced, never
  // followed. A file that is replaced hands its permission bits on, and is only replaced by one
  // that is on the disk. Where no file stands yet, the new one is made without a name where the
  // file system allows it, and given the destination's name once whole: a process killed halfway
  // leaves nothing behind. Every step is taken in the open folder by a name in it, so that a rename
  // of the folder, or a link put in its place, cannot carry the file elsewhere.
  runtime::FileInfo existing;
  const bool replacing = platform_.StatIn(folder, name, existing) == 0;
  if (!replacing && errno != ENOENT) return ArchiveCode::NoDestination;
  if (replacing && existing.IsFolder()) return ArchiveCode::NoDestination;
  // A file the process may not write is not replaced either.
  if (replacing && existing.IsRegular()) {
    int fd = platform_.OpenIn(folder, name, runtime::kOpenWrite, 0);
    if (fd < 0) return ArchiveCode::NoDestination;
    platform_.Close(fd);
  }
  int fd = -1;
  std::string fresh;  // the name of the new file in the folder, unless it has none
  if (!replacing) fd = platform_.OpenAnonymousIn(folder, 0666);
  const bool anonymous = fd > 0;
  if (!anonymous) {
    fresh = runtime::MakeFileInFolder(platform_, folder, fd);
    if (fresh.empty()) return ArchiveCode::NoDestination;
  }
  outputStream_.Adopt(fd, Stream::Style::Update);
  ArchiveCode result = ExpandInto(archiveStream, outputStream_);
  const bool regular = replacing && existing.IsRegular();
  if (result == ArchiveCode::Done && (!outputStream_.Flush() || (regular && platform_.Sync(fd) != 0))) {
    result = ArchiveCode::OutputFailed;
  }
  // The stamp is set through the descriptor, once no byte is written any more; of the attribute
  // only the read-only bit has a counterpart here, and it is cleared: the owner may write the file.
  MemberHeader header(currentHeader_);
  runtime::FileInfo made;
  if (result == ArchiveCode::Done &&
      (platform_.SetFileTimes(fd, runtime::UnpackDosStamp({header.Time(), header.Date()})) != 0 ||
       platform_.FileStat(fd, made) != 0)) {
    result = ArchiveCode::OutputFailed;
  }
  const runtime::Permissions mode = (regular ? existing.permissions : made.permissions) | runtime::kOwnerWrite;
  if (result == ArchiveCode::Done && mode != made.permissions && platform_.FileChangeMode(fd, mode) != 0) {
    result = ArchiveCode::OutputFailed;
  }
  if (anonymous) {
    // Named while it is open: closed, it would go.
    if (result == ArchiveCode::Done && !NameNewFile(fd, folder, name)) result = ArchiveCode::OutputFailed;
    if (!outputStream_.Close() && result == ArchiveCode::Done) {
      platform_.UnlinkIn(folder, name);
      result = ArchiveCode::OutputFailed;
    }
    return result;
  }
  if (!outputStream_.Close() && result == ArchiveCode::Done) result = ArchiveCode::OutputFailed;
  if (result == ArchiveCode::Done && platform_.RenameIn(folder, fresh.c_str(), name) != 0) {
    result = ArchiveCode::OutputFailed;
  }
  if (result != ArchiveCode::Done) platform_.UnlinkIn(folder, fresh.c_str());
  return result;
}

bool MemberArchive::NameNewFile(int fd, int folder, const char* name) {
  if (platform_.LinkIn(fd, folder, name) == 0) return true;
  if (errno != EEXIST) return false;
  // A file came to stand there meanwhile: it is replaced, as a rename replaces it.
  std::string named;
  if (!runtime::LinkInFolderUnderFreshName(platform_, fd, folder, named)) return false;
  if (platform_.RenameIn(folder, named.c_str(), name) == 0) return true;
  platform_.UnlinkIn(folder, named.c_str());
  return false;
}

ArchiveCode MemberArchive::ExpandInto(Stream& archiveStream, Stream& destination) {
  MemberHeader header(currentHeader_);
  channel_.originalCount = header.OriginalSize();
  channel_.crc = 0;
  ArchiveCode result;
  switch (header.MethodCharacter()) {
    case kStoredCharacter:
      // Stored bytes are the original ones: sizes that differ say the member is damaged, as a
      // compressed member that does not expand to its size is.
      if (header.OriginalSize() != header.PackedSize()) return ArchiveCode::ArchiveDamaged;
      result = CopyStoredMember(header, archiveStream, destination);
      break;
    case kCompressedCharacter:
      channel_.inputStream = &archiveStream;
      channel_.outputStream = &destination;
      channel_.inputSubject = runtime::StatusSubject::OurTemporaryClh;
      channel_.outputSubject = runtime::StatusSubject::YourImage;
      // The expander stops with ArchiveDamaged when the member's data runs out before its output,
      // and the data ends where the file does when the header claims more than the file holds.
      channel_.packedLimit = header.PackedSize();
      if (int64_t length = archiveStream.Length(); length >= 0) {
        int64_t at = archiveStream.Tell();
        if (at >= 0 && length >= at) {
          channel_.packedLimit = std::min<uint64_t>(header.PackedSize(), static_cast<uint64_t>(length - at));
        }
      }
      coder_.ExpandStream(channel_);
      result = FatalStatus();
      break;
    default:
      return ArchiveCode::ArchiveDamaged;
  }
  // A CRC-16 field of 0 is how members written without one look; it is not checked.
  if (result == ArchiveCode::Done && header.Crc() != 0 && channel_.crc != header.Crc()) {
    result = ArchiveCode::ArchiveDamaged;
  }
  return result;
}

ArchiveCode MemberArchive::CopyStoredMember(MemberHeader header, Stream& archiveStream,
                                            Stream& destinationStream) {
  uint8_t chunk[4096];
  uint32_t left = header.PackedSize();
  uint16_t crc = 0;
  ArchiveCode result = ArchiveCode::Done;
  while (left > 0) {
    size_t wanted = std::min<size_t>(left, sizeof chunk);
    size_t got = archiveStream.Read(chunk, wanted);
    crc = UpdateCrc16(crc, chunk, got);
    if (destinationStream.Write(chunk, got) != got) {
      result = ArchiveCode::OutputFailed;
      break;
    }
    if (got < wanted) {
      result = ArchiveCode::ArchiveReadFailed;
      break;
    }
    left -= static_cast<uint32_t>(got);
  }
  channel_.crc = crc;
  return result;
}

ArchiveCode MemberArchive::LocateMember(const char* archivePath, std::string_view name, int64_t& headerOffset) {
  const std::string names[] = {std::string(name)};
  std::vector<int64_t> offsets;
  std::vector<ArchiveCode> codes;
  ArchiveCode located = LocateMembers(archivePath, names, offsets, codes);
  if (located != ArchiveCode::Done) return located;
  if (codes[0] == ArchiveCode::Done) headerOffset = offsets[0];
  return codes[0];
}

ArchiveCode MemberArchive::EndByteAt(const char* archivePath, int64_t& offset) {
  if (!inputStream_.Open(archivePath, Stream::Style::Read)) return ArchiveCode::NoArchive;
  ArchiveCode result = ArchiveCode::Absent;
  ArchiveIndex* index = IndexOf(archivePath, inputStream_);
  if (index != nullptr && Extend(*index, inputStream_, "")) {
    if (index->HowItEnds() == Ending::EndByte) {
      offset = index->EndOffset();
      result = ArchiveCode::Done;
    }
  } else {
    Forget(archivePath);
    HeaderWalk walk(platform_, inputStream_.Descriptor(), static_cast<uint64_t>(inputStream_.Length()), true);
    while (walk.Next()) {
    }
    if (walk.Failed()) {
      result = ArchiveCode::ArchiveReadFailed;
    } else if (walk.Ending() == Ending::EndByte) {
      offset = static_cast<int64_t>(walk.EndOffset());
      result = ArchiveCode::Done;
    }
  }
  inputStream_.Close();
  return result;
}

ArchiveCode MemberArchive::DescribeMember(const char* archivePath, std::string_view name, SurveyedMember& member) {
  // A member the kept index has met and described is answered from it, with the file's stamp
  // checked by its path: nothing is opened.
  runtime::FileInfo info;
  if (indexing_ && !name.empty() && platform_.Stat(archivePath, info) == 0) {
    for (ArchiveIndex& kept : indexes_) {
      if (kept.Path() != archivePath || !(kept.Stamp() == runtime::StampOf(info))) continue;
      ArchiveIndex::Search search = kept.Find(name);
      if (search.unknown) break;
      if (search.code != ArchiveCode::Done) return search.code;
      const ArchiveIndex::Member& found = kept.At(search.member);
      if (!found.described) break;
      member = SurveyedMember{};
      member.offset = static_cast<uint64_t>(found.offset);
      member.headerSize = found.blockSize - 2;
      member.storedChecksum = found.checksum;
      member.checksum = found.checksum;  // the walk that met it holds checksums
      member.method.assign(found.method, sizeof found.method);
      member.packedSize = found.packedSize;
      member.originalSize = found.originalSize;
      member.time = found.time;
      member.date = found.date;
      member.attribute = found.attribute;
      member.level = found.level;
      member.name = found.name;
      member.crc = found.crc;
      member.hasCrcField = true;
      return ArchiveCode::Done;
    }
  }
  if (!inputStream_.Open(archivePath, Stream::Style::Read)) return ArchiveCode::NoArchive;
  const std::string wanted(name);
  ArchiveCode result = ArchiveCode::Absent;
  int64_t offset = -1;
  ArchiveIndex* index = IndexOf(archivePath, inputStream_);
  std::optional<ArchiveIndex::Search> search;
  if (index != nullptr && !(search = Search(*index, inputStream_, wanted))) {
    Forget(archivePath);
    index = nullptr;
  }
  if (index != nullptr) {
    result = search->code;
    if (result == ArchiveCode::Done) offset = search->offset;
  } else if ((result = FindMember(inputStream_, wanted.c_str())) == ArchiveCode::Done) {
    offset = inputStream_.Tell() - static_cast<int64_t>(MemberHeader(currentHeader_).BlockSize());
  }
  ReleaseHeader();
  // The header is read where it stands, and no more than it.
  if (result == ArchiveCode::Done) {
    inputStream_.SetReadAhead(format::kLongestHeader);
    result = ArchiveCode::ArchiveReadFailed;
    if (inputStream_.Seek(offset, SEEK_SET)) {
      int read = ReadMemberHeader(inputStream_);
      result = read < 0 ? CodeOf(read) : read == 0 ? ArchiveCode::ArchiveDamaged : ArchiveCode::Done;
      if (result == ArchiveCode::Done) member = DescribeHeader(currentHeader_, static_cast<uint64_t>(offset));
    }
    ReleaseHeader();
  }
  inputStream_.Close();
  return result;
}

ArchiveCode MemberArchive::ExtractFrom(Stream& archiveStream, int64_t headerOffset, int folder, const char* name) {
  channel_.status = {};
  ArchiveCode result = ArchiveCode::ArchiveReadFailed;
  if (archiveStream.Seek(headerOffset, SEEK_SET)) {
    int read = ReadMemberHeader(archiveStream);
    result = read < 0 ? CodeOf(read) : read == 0 ? ArchiveCode::ArchiveDamaged
                                                 : ExpandMember(archiveStream, folder, name);
  }
  ReleaseHeader();
  return Finish(result);
}

ArchiveCode MemberArchive::LocateMembers(const char* archivePath, std::span<const std::string> names,
                                         std::vector<int64_t>& offsets, std::vector<ArchiveCode>& codes) {
  offsets.assign(names.size(), -1);
  codes.assign(names.size(), ArchiveCode::Absent);
  if (!inputStream_.Open(archivePath, Stream::Style::Read)) return ArchiveCode::NoArchive;
  ArchiveIndex* index = IndexOf(archivePath, inputStream_);
  for (size_t i = 0; i < names.size(); ++i) {
    std::optional<ArchiveIndex::Search> search;
    if (index != nullptr && !(search = Search(*index, inputStream_, names[i]))) {
      Forget(archivePath);
      index = nullptr;
    }
    if (index != nullptr) {
      codes[i] = search->code;
      if (search->code == ArchiveCode::Done) offsets[i] = search->offset;
    } else if ((codes[i] = FindMember(inputStream_, names[i].c_str())) == ArchiveCode::Done) {
      offsets[i] = inputStream_.Tell() - static_cast<int64_t>(MemberHeader(currentHeader_).BlockSize());
    }
    ReleaseHeader();
  }
  inputStream_.Close();
  return ArchiveCode::Done;
}

// ---- read-only scanning

ArchiveCode MemberArchive::ScanArchive(const char* archivePath,
                                       const std::function<bool(const MemberInfo&)>& visit) {
  channel_.status = {};
  if (!inputStream_.Open(archivePath, Stream::Style::Read)) return ArchiveCode::NoArchive;
  int64_t dataEnd = 0;
  ArchiveCode result = WalkHeaders(
      inputStream_, [&](MemberHeader header, int64_t offset) -> std::optional<ArchiveCode> {
        MemberInfo info{offset, offset + static_cast<int64_t>(header.BlockSize()), header};
        dataEnd = info.dataOffset + header.PackedSize();
        if (!visit(info)) return ArchiveCode::Done;
        return std::nullopt;
      });
  if (result == ArchiveCode::Absent) {
    // The walk ended at the end of the archive; the last member's data must lie inside the file.
    result = ArchiveCode::Done;
    if (!inputStream_.Seek(0, SEEK_END)) {
      result = ArchiveCode::ArchiveReadFailed;
    } else if (dataEnd > inputStream_.Tell()) {
      result = ArchiveCode::ArchiveDamaged;
    }
  }
  ReleaseHeader();
  inputStream_.Close();
  return Finish(result);
}

ArchiveCode MemberArchive::ExpandMemberAt(const char* archivePath, int64_t headerOffset,
                                          Stream& destination) {
  return ExpandAt(archivePath, headerOffset, destination, true);
}

ArchiveCode MemberArchive::ExpandFoundMemberAt(const char* archivePath, int64_t headerOffset,
                                               Stream& destination) {
  return ExpandAt(archivePath, headerOffset, destination, false);
}

ArchiveCode MemberArchive::ExpandAt(const char* archivePath, int64_t headerOffset, Stream& destination,
                                    bool checksumMustHold) {
  channel_.status = {};
  if (!inputStream_.Open(archivePath, Stream::Style::Read)) return ArchiveCode::NoArchive;
  ArchiveCode result = ArchiveCode::ArchiveReadFailed;
  if (inputStream_.Seek(headerOffset, SEEK_SET)) {
    int read = ReadHeader(inputStream_, checksumMustHold);
    if (read < 0) {
      result = CodeOf(read);
    } else if (read == 0) {
      result = ArchiveCode::Absent;
    } else {
      result = ExpandInto(inputStream_, destination);
    }
  }
  ReleaseHeader();
  inputStream_.Close();
  return Finish(result);
}

}  // namespace daruze::archive
