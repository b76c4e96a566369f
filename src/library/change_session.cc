#include "library/change_session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <unordered_set>
#include <utility>

#include "format/little_endian.h"
#include "format/names.h"
#include "library/status.h"
#include "library/catalog.h"
#include "library/checked_file.h"
#include "library/appending.h"
#include "library/commit.h"
#include "library/file_copy.h"
#include "library/library_paths.h"
#include "runtime/files.h"

namespace daruze::library {
namespace {

// An archive failure replaces the caller's word whole; success (or an absent member) leaves it.
bool ArchiveSucceeded(EngineStatus status, EngineStatus& word) {
  if (!HasFailure(status)) return true;
  word = std::move(status);
  return false;
}

// Whether every answer is that the archive holds no such member.
bool NoneFound(std::span<const EngineStatus> answers) {
  return std::all_of(answers.begin(), answers.end(),
                     [](const EngineStatus& answer) { return answer.kind == EngineStatus::Kind::NoSuchMember; });
}

}  // namespace

bool ChangeSession::ResolvePaths(const char* catalogPath, StatusOperation operation, CallerPaths& paths,
                           EngineStatus& word) {
  // The archive is the one beside the path as given, as readers find it; links of either path are
  // followed, so that the commit replaces the files they lead to.
  if (!runtime::FollowLinks(platform_, catalogPath, paths.catalog)) {
    SetStatusSubject(StatusSubject::YourClb, word);
    RecordFailure(FailureKind(StatusOperation::Reading, StatusMedium::File), word, errno);
    return false;
  }
  if (!runtime::FollowLinks(platform_, ArchivePathBeside(platform_, catalogPath), paths.archive)) {
    SetStatusSubject(StatusSubject::YourClh, word);
    RecordFailure(FailureKind(StatusOperation::Reading, StatusMedium::File), word, errno);
    return false;
  }
  if (!NameOneFile(platform_, paths.catalog, paths.archive)) return true;
  SetStatusSubject(StatusSubject::YourClh, word);
  RecordFailure(FailureKind(operation, StatusMedium::File), word, EINVAL);
  return false;
}

void ChangeSession::Begin(CallerPaths&& paths, bool updateMode) {
  GiveUpOpenLibrary();
  state_.archiveInPlace = false;
  state_.appending = false;
  state_.catalogInPlace = false;
  state_.newRecords.clear();
  if (records_ != nullptr) records_->Release();
  state_.deletedRecords = false;
  state_.updateMode = updateMode;
  state_.readOnly = false;
  state_.workingCatalogPath.clear();
  state_.workingArchivePath.clear();
  state_.workingCatalogKeeper = 0;
  state_.workingArchiveKeeper = 0;
  state_.catalogHandle = 0;
  state_.callerCatalogPath = std::move(paths.catalog);
  state_.callerArchivePath = std::move(paths.archive);
}

bool ChangeSession::Opened(StatusOperation operation, EngineStatus& word) const {
  if (state_.catalogHandle > 0) return true;
  // As a failed call on a bad descriptor would record it; the subject stays.
  RecordFailure(FailureKind(operation, StatusMedium::File), word, EBADF);
  return false;
}

bool ChangeSession::MakeWorkingCopies(EngineStatus& word) {
  state_.workingDirectory = runtime::TemporaryDirectory(platform_);
  runtime::OwnFile catalog;
  runtime::OwnFile archive;
  if (runtime::MakeOwnFile(platform_, state_.workingDirectory, catalog)) {
    state_.workingCatalogPath = catalog.path;
    state_.workingCatalogKeeper = catalog.keeper;
    if (runtime::MakeOwnFile(platform_, state_.workingDirectory, archive)) {
      state_.workingArchivePath = archive.path;
      state_.workingArchiveKeeper = archive.keeper;
      return true;
    }
  }
  SetStatusSubject(StatusSubject::OurTemporaryClb, word);
  RecordFailure(FailureKind(StatusOperation::Creating, StatusMedium::File), word, errno);
  return false;
}

bool ChangeSession::FillWorkingCopies(EngineStatus& word) {
  int64_t catalogSize = 0;
  int64_t archiveSize = 0;
  uint64_t freeBytes = 0;
  SetStatusSubject(StatusSubject::YourClb, word);
  if (!CheckedFileSize(platform_, state_.callerCatalogPath.c_str(), catalogSize, word)) return false;
  SetStatusSubject(StatusSubject::YourClh, word);
  if (!CheckedFileSize(platform_, state_.callerArchivePath.c_str(), archiveSize, word) ||
      !CheckedDiskFree(platform_, state_.workingCatalogPath.c_str(), freeBytes, word)) {
    return false;
  }
  // The copies are made only when they need strictly fewer bytes than are free. An archive or a
  // catalog that stays in place is not copied.
  if (state_.archiveInPlace) archiveSize = 0;
  if (state_.catalogInPlace) catalogSize = 0;
  if (static_cast<uint64_t>(catalogSize + archiveSize) >= freeBytes) {
    word.Store(DiskFullStatus);
    return false;
  }
  SetStatusSubject(StatusSubject::YourClb, word);
  if (!state_.catalogInPlace && !CopyWholeFile(platform_, state_.callerCatalogPath.c_str(),
                                               state_.workingCatalogPath.c_str(), word, word, Durability::IntoEmpty)) {
    return false;
  }
  SetStatusSubject(StatusSubject::YourClh, word);
  if (state_.archiveInPlace) return true;
  return CopyWholeFile(platform_, state_.callerArchivePath.c_str(), state_.workingArchivePath.c_str(),
                       word, word, Durability::IntoEmpty);
}

void ChangeSession::GiveUpOpenLibrary() {
  if (state_.catalogHandle <= 0) return;
  EngineStatus ignored;
  CloseAbort(ignored);
}

int ChangeSession::Open(const char* catalogPath, int16_t mode, uint32_t& count, EngineStatus& word, bool readOnly) {
  // A library already open is given up only once this open has passed its existence test and its
  // paths are known to be usable: a probe of a path that names no library leaves it as it is.
  SetStatusSubject(StatusSubject::YourClb, word);
  CallerPaths paths;
  if (!CheckedExists(platform_, catalogPath, word) ||
      !ResolvePaths(catalogPath, StatusOperation::Opening, paths, word)) {
    return 0;
  }
  Begin(std::move(paths), mode == kUpdateMode && !readOnly);
  // In direct mode the catalog the lock opens is the open catalog itself.
  const StatusSubject lockSubject = state_.updateMode ? StatusSubject::YourClb : StatusSubject::OurTemporaryClb;
  if (!state_.lock.LockSession(platform_, state_.callerCatalogPath, !state_.updateMode && !readOnly, word,
                               readOnly, lockSubject)) {
    return 0;
  }
  state_.readOnly = readOnly;
  // What an appending session left behind is mended by the next session, which alone may write.
  if (!readOnly && !Recover(word)) {
    FinishLibrary(platform_, state_, FinishMode::Discard, word);
    return 0;
  }
  if (state_.updateMode && appendingAllowed_ && hold_ != nullptr) {
    // The archive may stay in place when it is a file that ends with its end byte.
    runtime::FileInfo info;
    uint8_t last = 1;
    int fd = platform_.Open(state_.callerArchivePath.c_str(), runtime::kOpenRead, 0);
    if (fd > 0) {
      state_.archiveInPlace = platform_.FileStat(fd, info) == 0 && info.IsRegular() && info.size > 0 &&
                              platform_.ReadAt(fd, &last, 1, info.size - 1) == 1 && last == 0;
      platform_.Close(fd);
    }
    // So may the catalog, whose new records wait in memory for the commit.
    state_.catalogInPlace = state_.archiveInPlace && records_ != nullptr;
  }
  if (state_.updateMode) {
    if (!MakeWorkingCopies(word) || !FillWorkingCopies(word)) {
      FinishLibrary(platform_, state_, FinishMode::Discard, word);
      return 0;
    }
  } else {
    state_.workingCatalogPath = state_.callerCatalogPath;
    state_.workingArchivePath = state_.callerArchivePath;
  }
  SetStatusSubject(StatusSubject::OurTemporaryClb, word);
  int handle = 0;
  const std::string& opened = state_.catalogInPlace ? state_.callerCatalogPath : state_.workingCatalogPath;
  if (state_.catalogInPlace) SetStatusSubject(StatusSubject::YourClb, word);
  if (!CheckedOpen(platform_, opened.c_str(),
                   readOnly || state_.catalogInPlace ? OpenMode::ReadOnly : OpenMode::ReadWrite, handle, word)) {
    FinishLibrary(platform_, state_, FinishMode::Discard, word);
    return 0;
  }
  if (state_.catalogInPlace) {
    runtime::FileInfo info;
    if (platform_.FileStat(handle, info) != 0) {
      RecordFailure(FailureKind(StatusOperation::Reading, StatusMedium::File), word, errno);
      CheckedClose(platform_, handle, word);
      FinishLibrary(platform_, state_, FinishMode::Discard, word);
      return 0;
    }
    state_.catalogFrom = info.size;
    records_->Hold(handle, info.size);
  }
  // The index is built by the walk that counts the records; a catalog it cannot index is counted
  // by the walk itself, which then fails where the catalog is damaged.
  index_.reset();
  unindexable_.reset();
  lastFound_.reset();
  lastAbsent_.reset();
  // So does one whose catalog stays in place: an add of one entry to a big catalog costs less as
  // scans than as an index of every record.
  lazyIndex_ = readOnly || state_.catalogInPlace;
  lookups_ = 0;
  bool counted = !lazyIndex_ && IndexReady(handle);
  if (counted) {
    count = index_->Count();
  } else {
    counted = (lazyIndex_ && ScanCount(handle, count)) || CountRecords(platform_, handle, count, word);
  }
  if (counted && count > recordLimit_) {
    word.Store(CatalogFullAtOpenStatus);
    counted = false;
  }
  if (!counted) {
    index_.reset();
    CheckedClose(platform_, handle, word);
    FinishLibrary(platform_, state_, FinishMode::Discard, word);
    return 0;
  }
  state_.catalogHandle = handle;
  if (state_.updateMode && !state_.archiveInPlace) archive_.indexes.DeferRemovals(state_.workingArchivePath);
  return handle;
}

int ChangeSession::Create(const char* catalogPath, EngineStatus& word) {
  CallerPaths paths;
  if (!ResolvePaths(catalogPath, StatusOperation::Creating, paths, word)) return 0;
  Begin(std::move(paths), true);
  if (!state_.lock.LockSession(platform_, state_.callerCatalogPath, false, word)) return 0;
  index_.reset();
  unindexable_.reset();
  int handle = 0;
  if (!Recover(word)) {
    FinishLibrary(platform_, state_, FinishMode::Discard, word);
    return 0;
  }
  if (MakeWorkingCopies(word)) {
    SetStatusSubject(StatusSubject::OurTemporaryClb, word);
    if (CheckedCreate(platform_, state_.workingCatalogPath.c_str(), handle, word)) {
      state_.catalogHandle = handle;
      archive_.indexes.DeferRemovals(state_.workingArchivePath);
      return handle;
    }
  }
  FinishLibrary(platform_, state_, FinishMode::Discard, word);
  return 0;
}

bool ChangeSession::Close(EngineStatus& word) {
  if (!Opened(StatusOperation::Closing, word)) return false;
  const int handle = state_.catalogHandle;
  state_.catalogHandle = 0;
  index_.reset();
  // The compaction names the working catalog itself; a close that fails names it too. A close that
  // succeeds leaves the word as it was.
  bool result = !state_.deletedRecords ||
                CompactCatalog(platform_, handle, state_.workingCatalogPath.c_str(), word);
  EngineStatus closing = word;
  SetStatusSubject(CatalogSubject(), closing);
  if (!CheckedClose(platform_, handle, closing)) {
    if (!HasFailure(word)) word = closing;
    result = false;
  }
  if (state_.updateMode) {
    // Removals gathered in the working archive are squeezed out before it is committed.
    result = result && ArchiveSucceeded(archive_.indexes.Squeeze(state_.ArchivePath().c_str()), word);
    archive_.indexes.Abandon(state_.ArchivePath());
  }
  // The commit writes the held byte and the held records itself.
  if (state_.appending) {
    state_.endByte = hold_->Value();
    hold_->Release();
  }
  if (state_.catalogInPlace) {
    state_.newRecords = records_->Tail();
    records_->Release();
  }
  // The member cache takes the members the commit appended, so that the next search need not
  // walk the archive.
  const auto follow = [this] {
    archive_.indexes.CacheFollows(state_.callerArchivePath.c_str(), appendStamp_, state_.appendFrom - 1);
  };
  return FinishLibrary(platform_, state_, result ? FinishMode::Commit : FinishMode::Discard, word, follow) &&
         result;
}

bool ChangeSession::CloseAbort(EngineStatus& word) {
  if (!Opened(StatusOperation::Closing, word)) return false;
  const int handle = state_.catalogHandle;
  state_.catalogHandle = 0;
  index_.reset();
  SetStatusSubject(CatalogSubject(), word);
  if (state_.updateMode) archive_.indexes.Abandon(state_.ArchivePath());
  if (state_.appending) hold_->Release();
  bool closed = CheckedClose(platform_, handle, word);
  if (records_ != nullptr) records_->Release();
  FinishLibrary(platform_, state_, FinishMode::Discard, word);
  return closed;
}

bool ChangeSession::EntryGetNext(EntryFields& info, EngineStatus& word) {
  return Opened(StatusOperation::Reading, word) && ReadEntryInfo(platform_, state_.catalogHandle, info, word);
}

bool ChangeSession::IndexReady(int handle, bool needed) {
  if (!indexing_) return false;
  constexpr unsigned kLookupsBeforeIndexing = 2;
  if (lazyIndex_ && !index_ && !needed && lookups_++ < kLookupsBeforeIndexing) return false;
  runtime::FileInfo info;
  if (platform_.FileStat(handle, info) != 0) {
    index_.reset();
    return false;
  }
  runtime::FileStamp stamp = runtime::StampOf(info);
  if (index_ && index_->stamp == stamp) return true;
  index_.reset();
  if (unindexable_ && *unindexable_ == stamp) return false;
  index_.emplace();
  if (index_->Build(platform_, handle) && index_->stamp == stamp) {
    unindexable_.reset();
    return true;
  }
  index_.reset();
  unindexable_ = stamp;
  return false;
}

void ChangeSession::IndexFollows(int handle) {
  runtime::FileInfo info;
  if (!index_) return;
  if (platform_.FileStat(handle, info) != 0) {
    index_.reset();
    return;
  }
  index_->stamp = runtime::StampOf(info);
}

bool ChangeSession::EntryGetById(uint32_t ordinal, EntryFields& info, EngineStatus& word) {
  if (!Opened(StatusOperation::Reading, word)) return false;
  const int handle = state_.catalogHandle;
  if (!IndexReady(handle)) {
    // The record a search has just found is read where it stands.
    runtime::FileInfo now;
    if (lastFound_ && lastFound_->ordinal == ordinal && platform_.FileStat(handle, now) == 0 &&
        runtime::StampOf(now) == lastFound_->stamp) {
      return CheckedSeek(platform_, handle, lastFound_->offset, SeekOrigin::Start, word) &&
             ReadEntryInfo(platform_, handle, info, word);
    }
    return SeekRecord(platform_, handle, ordinal, word) && ReadEntryInfo(platform_, handle, info, word);
  }
  // As the walk leaves it: the ordinal's record read, and the position behind it; at the end of
  // the catalog a failed read; past the end nothing recorded, the position at the end.
  const uint32_t count = index_->Count();
  if (ordinal >= count) {
    bool moved = CheckedSeek(platform_, handle, index_->End(), SeekOrigin::Start, word);
    if (moved && ordinal == count) RecordFailure(FailureKind(StatusOperation::Reading, StatusMedium::File), word, 0);
    return false;
  }
  index_->Describe(ordinal, info);
  return CheckedSeek(platform_, handle, index_->OffsetOf(ordinal + 1), SeekOrigin::Start, word);
}

bool ChangeSession::RecordAt(uint32_t ordinal, CatalogIndex::Record& record, EngineStatus& word) {
  EntryFields info;
  if (!EntryGetById(ordinal, info, word)) return false;
  const int handle = state_.catalogHandle;
  if (index_ && ordinal < index_->Count()) {
    record = index_->At(ordinal);
    return true;
  }
  // The walk found the record: its length fields are read where it said they stand.
  record = CatalogIndex::Record{};
  record.offset = info.block1Offset - format::Block1FieldAt(info.nameLength);
  record.nameLength = info.nameLength;
  std::memcpy(record.name, info.name, info.nameLength);
  record.imageSize = info.imageSize;
  uint8_t field[format::kBlockLengthWidth];
  for (auto [offset, length] : {std::pair{info.block1Offset, &record.block1Length},
                                std::pair{info.block2Offset, &record.block2Length}}) {
    if (platform_.ReadAt(handle, field, sizeof field, offset) != static_cast<int64_t>(sizeof field)) {
      RecordFailure(FailureKind(StatusOperation::Reading, StatusMedium::File), word, errno);
      return false;
    }
    *length = static_cast<int32_t>(format::Load32(field));
  }
  return true;
}

bool ChangeSession::Records(const std::function<void(uint32_t, const CatalogIndex::Record&)>& visit,
                            EngineStatus& word) {
  uint32_t count = 0;
  if (!Opened(StatusOperation::Reading, word)) return false;
  const int handle = state_.catalogHandle;
  IndexReady(handle, true);
  if (!CountEntries(handle, count, word)) return false;
  if (index_ && index_->Count() == count) {
    for (uint32_t ordinal = 0; ordinal < count; ++ordinal) visit(ordinal, index_->At(ordinal));
    return CheckedSeek(platform_, handle, index_->End(), SeekOrigin::Start, word);
  }
  for (uint32_t ordinal = 0; ordinal < count; ++ordinal) {
    CatalogIndex::Record record;
    if (!RecordAt(ordinal, record, word)) return false;
    visit(ordinal, record);
  }
  return true;
}

bool ChangeSession::FindEntry(int handle, const char* name, uint32_t& index, EngineStatus& word) {
  if (!IndexReady(handle)) {
    lastFound_.reset();
    if (lazyIndex_) {
      // The name the last scan did not find, in the catalog as it still stands: the same answer.
      runtime::FileInfo info;
      if (lastAbsent_ && format::EqualIgnoringCase(lastAbsent_->name, name) && platform_.FileStat(handle, info) == 0 &&
          runtime::StampOf(info) == lastAbsent_->stamp) {
        index = lastAbsent_->count;
        CheckedSeek(platform_, handle, lastAbsent_->end, SeekOrigin::Start, word);
        return false;
      }
      std::optional<bool> found = ScanFind(handle, name, index, word);
      if (found) return *found;
    }
    return FindRecord(platform_, handle, name, index, word);
  }
  std::optional<uint32_t> found = index_->Find(name);
  index = found.value_or(index_->Count());
  bool moved = CheckedSeek(platform_, handle, index_->OffsetOf(index), SeekOrigin::Start, word);
  return found.has_value() && moved;
}

bool ChangeSession::CountEntries(int handle, uint32_t& count, EngineStatus& word) {
  if (IndexReady(handle)) {
    count = index_->Count();
    return true;
  }
  return CountRecords(platform_, handle, count, word);
}

bool ChangeSession::EntryExists(const char* name, uint32_t& index, EngineStatus& word) {
  return Opened(StatusOperation::Reading, word) && FindEntry(state_.catalogHandle, name, index, word);
}

bool ChangeSession::MarkEntryDeleted(int handle, uint32_t ordinal, EngineStatus& word) {
  if (!MarkDeleted(platform_, handle, state_.deletedRecords, word)) {
    index_.reset();
    return false;
  }
  if (index_) index_->MarkDeleted(ordinal);
  IndexFollows(handle);
  return true;
}

bool ChangeSession::AdmitEntryChange(const char* name, EngineStatus& word) const {
  // The working catalog is named first, and the first use of the catalog is its search, a reading
  // step: with no library open, the change fails as that step would.
  SetStatusSubject(StatusSubject::OurTemporaryClb, word);
  if (!Opened(StatusOperation::Reading, word)) return false;
  if (!format::IsValidEntryName(name)) {
    word.Store(InvalidNameStatus);
    return false;
  }
  return true;
}

bool ChangeSession::CheckImage(const std::string& imagePath, EntryContent& data, EngineStatus& word) {
  int64_t imageSize = 0;
  if (!CheckedFileSize(platform_, imagePath.c_str(), imageSize, word)) return false;
  if (imageSize > static_cast<int64_t>(UINT32_MAX)) {
    // The record holds a 32-bit size, and the archive takes no larger member.
    RecordFailure(FailureKind(StatusOperation::Reading, StatusMedium::File), word, EFBIG);
    return false;
  }
  // One the archive could not open would fail as a source that cannot be opened.
  int fd = platform_.Open(imagePath.c_str(), runtime::kOpenRead, 0);
  if (fd < 0) {
    word = archive::ImageOpenFailure(errno);
    return false;
  }
  platform_.Close(fd);
  data.imageSize = static_cast<uint32_t>(imageSize);
  return true;
}

bool ChangeSession::EntryUpdate(EntryContent& data, const char* directory, const char* name, EngineStatus& word) {
  if (!AdmitEntryChange(name, word)) return false;
  const int handle = state_.catalogHandle;
  // The image file is looked at before anything is changed: an entry it would replace is not lost
  // to a file that is missing or cannot be read.
  std::string imagePath = ImagePath(directory, name);
  if (!CheckImage(imagePath, data, word)) return false;
  return ChangeEntry(handle, data, name, word, [&] {
    return archive_.writer.AddMember(archive::MemberSource{name, imagePath.c_str(), {}}, state_.ArchivePath().c_str());
  });
}

bool ChangeSession::EntryUpdate(EntryContent& data, const archive::MemberSource& source, EngineStatus& word) {
  const std::string name(source.name);
  if (!AdmitEntryChange(name.c_str(), word)) return false;
  const int handle = state_.catalogHandle;
  if (source.path != nullptr) {
    if (!CheckImage(source.path, data, word)) return false;
  } else if (source.bytes.size() > UINT32_MAX) {
    RecordFailure(FailureKind(StatusOperation::Reading, StatusMedium::File), word, EFBIG);
    return false;
  } else {
    data.imageSize = static_cast<uint32_t>(source.bytes.size());
  }
  return ChangeEntry(handle, data, name.c_str(), word,
                     [&] { return archive_.writer.AddMember(source, state_.ArchivePath().c_str()); });
}

bool ChangeSession::EntryUpdate(EntryContent& data, const char* name, const archive::PackedMember& member,
                                EngineStatus& word) {
  if (!AdmitEntryChange(name, word)) return false;
  const int handle = state_.catalogHandle;
  data.imageSize = member.originalSize;
  return ChangeEntry(handle, data, name, word,
                     [&] { return archive_.writer.AddPacked(member, state_.ArchivePath().c_str()); });
}

bool ChangeSession::EntriesUpdate(std::span<EntryContent> data, std::span<const archive::PackedMember> members,
                                  size_t& added, EngineStatus& word) {
  added = 0;
  const int handle = state_.catalogHandle;
  if (data.size() != members.size()) return false;
  std::vector<std::string> names;
  for (const archive::PackedMember& member : members) names.push_back(member.name);
  if (AppendableTogether(handle, members) && ReadyArchive(names, false, word)) {
    std::vector<NewRecord> records;
    records.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      data[i].imageSize = members[i].originalSize;
      records.push_back(NewRecord{members[i].name.c_str(), &data[i]});
    }
    std::vector<int64_t> offsets;
    if (!AppendRecords(platform_, handle, records, word, &offsets)) {
      index_.reset();
      return false;
    }
    if (!ArchiveSucceeded(archive_.writer.AddPackedMembers(members, state_.ArchivePath().c_str()), word)) {
      // None of the run is added: its records go again, so that none is left without its member.
      EngineStatus ignored;
      CheckedSetSize(platform_, handle, offsets.front(), ignored);
      CheckedSeek(platform_, handle, offsets.front(), SeekOrigin::Start, ignored);
      index_.reset();
      return false;
    }
    for (size_t i = 0; i < records.size(); ++i) index_->Append(offsets[i], records[i].name, data[i]);
    IndexFollows(handle);
    added = members.size();
    return true;
  }
  for (; added < members.size(); ++added) {
    if (!EntryUpdate(data[added], members[added].name.c_str(), members[added], word)) return false;
  }
  return true;
}

bool ChangeSession::AppendableTogether(int handle, std::span<const archive::PackedMember> members) {
  if (members.size() < 2 || state_.readOnly || !IndexReady(handle, true)) return false;
  std::unordered_set<std::string> names;
  std::vector<std::string> wanted;
  for (const archive::PackedMember& member : members) {
    EngineStatus scratch;
    if (!AdmitEntryChange(member.name.c_str(), scratch) || index_->Find(member.name).has_value() ||
        !names.insert(format::FoldedName(member.name)).second) {
      return false;
    }
    wanted.push_back(member.name);
  }
  if (static_cast<uint64_t>(index_->Count()) + members.size() > recordLimit_) return false;
  // No member of those names in the archive either (one a damaged library kept without a record).
  std::vector<int64_t> offsets;
  std::vector<EngineStatus> answers;
  return archive_.reader.LocateMembers(state_.ArchivePath().c_str(), wanted, offsets, answers).ok() && NoneFound(answers);
}

bool ChangeSession::ChangeEntry(int handle, EntryContent& data, const char* name, EngineStatus& word,
                          const std::function<EngineStatus()>& addMember) {
  if (state_.readOnly) {
    RecordFailure(FailureKind(StatusOperation::Writing, StatusMedium::File), word, EBADF);
    return false;
  }
  // A search that failed is not taken for an absent name: adding the entry then would leave its
  // old record live beside the new one, with one member for the two.
  uint32_t index = 0;
  EngineStatus search = word;
  search.condition = StatusCondition::None;
  bool found = FindEntry(handle, name, index, search);
  if (HasFailure(search)) {
    word = search;
    return false;
  }
  // The new record must be one the interface can still count; nothing is written otherwise. An
  // index left by the search was checked against the file by it.
  uint32_t count = 0;
  if (index_) {
    count = index_->Count();
  } else if (lazyIndex_ && !found) {
    count = index;  // the search for an absent name counted the records
  } else if (!(lazyIndex_ && ScanCount(handle, count)) && !CountEntries(handle, count, word)) {
    return false;
  }
  if (count >= recordLimit_) {
    word.Store(CatalogFullStatus);
    return false;
  }
  const std::string names[] = {name};
  if (!ReadyArchive(names, found, word)) return false;
  if (found && !MarkEntryDeleted(handle, index, word)) return false;
  if (found && !ArchiveSucceeded(archive_.writer.DeleteMember(name, state_.ArchivePath().c_str()), word)) {
    return false;
  }
  SetStatusSubject(CatalogSubject(), word);
  int64_t offset = 0;
  bool appended = AppendRecord(platform_, handle, name, data, word, &offset);
  if (!appended) {
    index_.reset();
    return false;
  }
  if (index_) index_->Append(offset, name, data);
  IndexFollows(handle);
  // What a failed add leaves behind the held end byte is what it would leave in a working copy.
  return ArchiveSucceeded(addMember(), word);
}

bool ChangeSession::EntryExtract(const char* catalogPath, const char* directory, const char* name,
                           EngineStatus& word) {
  // Held to the end of the extraction. A name that cannot be an entry's is refused below before any
  // file is touched, so it takes no lock.
  LibraryLock reading;
  if (format::IsValidEntryName(name) && !reading.LockReading(platform_, catalogPath, state_.lock, word)) {
    return false;
  }
  if (!format::IsValidEntryName(name)) {
    word.Store(InvalidNameStatus);
    return false;
  }
  std::string archivePath = ArchivePathBeside(platform_, catalogPath);
  std::string imagePath = ImagePath(directory, name);
  EngineStatus extracted = archive_.reader.ExtractMember(archivePath.c_str(), imagePath.c_str());
  // A name the archive does not hold has no image to give: that is no success.
  if (extracted.kind == EngineStatus::Kind::NoSuchMember) {
    word.Store(MemberNotFoundStatus);
    return false;
  }
  return ArchiveSucceeded(std::move(extracted), word);
}

bool ChangeSession::EntryRemove(const char* name, EngineStatus& word) {
  if (!AdmitEntryChange(name, word)) return false;
  const int handle = state_.catalogHandle;
  if (state_.readOnly) {
    RecordFailure(FailureKind(StatusOperation::Writing, StatusMedium::File), word, EBADF);
    return false;
  }
  uint32_t index = 0;
  return FindEntry(handle, name, index, word) && ReadyArchive({}, true, word) &&
         MarkEntryDeleted(handle, index, word) &&
         ArchiveSucceeded(archive_.writer.DeleteMember(name, state_.ArchivePath().c_str()), word);
}

bool ChangeSession::ReadyArchive(std::span<const std::string> names, bool rewrites, EngineStatus& word) {
  if (!state_.archiveInPlace) return true;
  const std::string& archivePath = state_.callerArchivePath;
  bool appendable = !rewrites;
  if (appendable && !names.empty()) {
    std::vector<int64_t> offsets;
    std::vector<EngineStatus> answers;
    appendable = archive_.reader.LocateMembers(archivePath.c_str(), names, offsets, answers).ok() && NoneFound(answers);
  }
  int64_t endByte = -1;
  runtime::FileInfo info;
  appendable = appendable && archive_.reader.EndByteAt(archivePath.c_str(), endByte).ok() && endByte >= 0 &&
               platform_.Stat(archivePath.c_str(), info) == 0 && endByte == info.size - 1;
  if (!appendable) return MoveArchiveToWorkingCopy(word);
  if (state_.appending) return true;
  // The journal stands before the first new byte is written.
  runtime::FileInfo catalog;
  AppendJournal journal;
  journal.archiveLength = info.size;
  journal.archiveDevice = info.device;
  journal.archiveInode = info.file;
  if (platform_.Stat(state_.callerCatalogPath.c_str(), catalog) == 0) {
    journal.catalogDevice = catalog.device;
    journal.catalogInode = catalog.file;
  }
  if (!WriteJournal(platform_, JournalPath(archivePath), journal, false, true)) {
    // Without a journal (none could be made, or a file of another program stands at its path) the
    // session cannot append: it copies instead.
    return MoveArchiveToWorkingCopy(word);
  }
  hold_->Hold(info, endByte, 0);
  appendStamp_ = runtime::StampOf(info);
  state_.appending = true;
  state_.appendFrom = info.size;
  return true;
}

bool ChangeSession::MoveCatalogToWorkingCopy(EngineStatus& word) {
  if (!state_.catalogInPlace) return true;
  const int handle = state_.catalogHandle;
  // The space test the open would have made for the copy.
  EngineStatus steps = word;
  uint64_t freeBytes = 0;
  SetStatusSubject(StatusSubject::OurTemporaryClb, steps);
  if (!CheckedDiskFree(platform_, state_.workingCatalogPath.c_str(), freeBytes, steps)) {
    word = steps;
    return false;
  }
  if (static_cast<uint64_t>(records_->Base()) + records_->Tail().size() >= freeBytes) {
    word.Store(DiskFullStatus);
    return false;
  }
  const int64_t position = platform_.Seek(handle, 0, runtime::SeekFrom::Current);
  int working = 0;
  if (position < 0 || !FillWorkingCatalog(platform_, state_, records_->Tail(), steps) ||
      !CheckedOpen(platform_, state_.workingCatalogPath.c_str(), OpenMode::ReadWrite, working, steps)) {
    word = steps;
    return false;
  }
  if (platform_.Seek(working, position, runtime::SeekFrom::Start) != position) {
    RecordFailure(FailureKind(StatusOperation::Writing, StatusMedium::File), word, errno);
    platform_.Close(working);
    return false;
  }
  records_->Redirect(working);
  state_.catalogInPlace = false;
  return true;
}

bool ChangeSession::MoveArchiveToWorkingCopy(EngineStatus& word) {
  if (!state_.archiveInPlace) return true;
  if (!MoveCatalogToWorkingCopy(word)) return false;
  // The steps name the caller's archive in a word of their own, which takes the caller's only when
  // one fails: the change's own steps go on naming what they name.
  EngineStatus steps = word;
  // The space test the open would have made for the copy.
  int64_t archiveSize = 0;
  uint64_t freeBytes = 0;
  SetStatusSubject(StatusSubject::YourClh, steps);
  if (!CheckedFileSize(platform_, state_.callerArchivePath.c_str(), archiveSize, steps) ||
      !CheckedDiskFree(platform_, state_.workingArchivePath.c_str(), freeBytes, steps)) {
    word = steps;
    return false;
  }
  if (static_cast<uint64_t>(archiveSize) >= freeBytes) {
    word.Store(DiskFullStatus);
    return false;
  }
  // The copy reads the archive through the hold, as the session sees it.
  if (!CopyWholeFile(platform_, state_.callerArchivePath.c_str(), state_.workingArchivePath.c_str(), steps, steps)) {
    word = steps;
    return false;
  }
  archive_.indexes.Abandon(state_.callerArchivePath);
  UndoAppending();
  state_.archiveInPlace = false;
  archive_.indexes.DeferRemovals(state_.workingArchivePath);
  return true;
}

void ChangeSession::UndoAppending() {
  if (!state_.appending) return;
  hold_->Release();
  if (CutBack(platform_, state_.callerArchivePath, state_.appendFrom)) {
    RemoveJournal(platform_, JournalPath(state_.callerArchivePath), true);
  }
  state_.appending = false;
}

bool ChangeSession::Recover(EngineStatus& word) {
  runtime::Platform& machine = hold_ != nullptr ? static_cast<runtime::Platform&>(*hold_) : platform_;
  return RecoverAppending(machine, state_.callerCatalogPath, state_.callerArchivePath, word);
}

bool ChangeSession::ScanCount(int handle, uint32_t& count) {
  runtime::FileInfo info;
  if (platform_.FileStat(handle, info) != 0) return false;
  RecordScan scan(platform_, handle, info.size);
  const uint64_t records = scan.SkipAll();
  if (!scan.Sound() || records > UINT32_MAX) return false;
  count = static_cast<uint32_t>(records);
  return true;
}

std::optional<bool> ChangeSession::ScanFind(int handle, const char* name, uint32_t& index, EngineStatus& word) {
  runtime::FileInfo info;
  if (platform_.FileStat(handle, info) != 0) return std::nullopt;
  RecordScan scan(platform_, handle, info.size);
  CatalogIndex::Record record;
  const std::string_view wanted(name);
  const format::NameMatcher matcher(wanted);
  index = 0;
  if (scan.NextNamed(matcher, record, index)) {
    // Where the walk leaves it: at the record found, which the look-up of its ordinal then reads.
    if (!CheckedSeek(platform_, handle, record.offset, SeekOrigin::Start, word)) return false;
    lastFound_ = Found{index, record.offset, runtime::StampOf(info)};
    return true;
  }
  if (!scan.Sound()) return std::nullopt;
  // Absent: the position is at the end.
  CheckedSeek(platform_, handle, scan.Position(), SeekOrigin::Start, word);
  lastAbsent_ = Absent{std::string(wanted), index, scan.Position(), runtime::StampOf(info)};
  return false;
}

}  // namespace daruze::library
