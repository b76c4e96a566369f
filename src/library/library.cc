/*
 * Runs one editing session at a time over a catalog and the archive beside it. Open and Create
 * reset the shared state, settle which pair of files to work on and hand out a handle, and the
 * calls that take a handle are refused unless it is that one. Entry changes go to the working
 * catalog and archive in step, until Close commits them through FinishLibrary or CloseAbort
 * discards them. EntryExtract stands apart and needs no session. Failures are reported in the
 * caller's status word, whose subject is set ahead of many steps so that it names the file
 * concerned.
 */
#include "library/library.h"

#include <cerrno>

#include "library/archive_status.h"
#include "library/catalog.h"
#include "library/checked_file.h"
#include "library/commit.h"
#include "format/names.h"
#include "library/file_copy.h"
#include "library/library_paths.h"
#include "runtime/files.h"

namespace daruze::library {
namespace {

// An archive failure replaces the caller's word whole; success (or an absent member) leaves it.
bool ArchiveSucceeded(archive::ArchiveCode code, StatusWord& word) {
  StatusWord status = ArchiveCodeToStatus(code);
  if (status == 0) return true;
  word = status;
  return false;
}

}  // namespace

// The caller's catalog path must be stored before the archive path is derived from it. Empty
// working paths tell a later FinishLibrary that no files were made yet.
void Library::Begin(const char* catalogPath, bool updateMode) {
  state_.deletedRecords = false;
  state_.updateMode = updateMode;
  state_.callerCatalogPath = catalogPath;
  state_.callerArchivePath = ArchivePathBeside(platform_, state_.callerCatalogPath);
  state_.workingCatalogPath.clear();
  state_.workingArchivePath.clear();
  state_.catalogHandle = 0;
}

bool Library::IsCatalogHandle(int handle, StatusOperation operation, StatusWord& word) const {
  // The test for a positive handle matters because the stored handle is 0 between sessions, and a
  // caller's 0 would otherwise match it.
  if (handle > 0 && handle == state_.catalogHandle) return true;
  // As a failed call on a bad descriptor would record it; the subject stays the caller's.
  RecordFailure(FailureKind(operation, StatusMedium::File), word, EBADF);
  return false;
}

// If the second file cannot be made, the first path stays in the state, so the caller's
// FinishLibrary call still knows of it.
bool Library::MakeWorkingCopies(StatusWord& word) {
  state_.workingCatalogPath = runtime::MakeTemporaryFile(platform_);
  if (!state_.workingCatalogPath.empty()) {
    state_.workingArchivePath = runtime::MakeTemporaryFile(platform_);
    if (!state_.workingArchivePath.empty()) return true;
  }
  SetStatusSubject(StatusSubject::OurTemporaryClb, word);
  RecordFailure(FailureKind(StatusOperation::Creating, StatusMedium::File), word, errno);
  return false;
}

bool Library::FillWorkingCopies(StatusWord& word) {
  int64_t catalogSize = 0;
  int64_t archiveSize = 0;
  uint64_t freeBytes = 0;
  SetStatusSubject(StatusSubject::YourClb, word);
  if (!CheckedFileSize(platform_, state_.callerCatalogPath.c_str(), catalogSize, word)) return false;
  SetStatusSubject(StatusSubject::YourClh, word);
  // Free space is asked for at the working catalog's path, since that is where the copies will be
  // written.
  if (!CheckedFileSize(platform_, state_.callerArchivePath.c_str(), archiveSize, word) ||
      !CheckedDiskFree(platform_, state_.workingCatalogPath.c_str(), freeBytes, word)) {
    return false;
  }
  // The copies are made only when they need strictly fewer bytes than are free.
  if (static_cast<uint64_t>(catalogSize + archiveSize) >= freeBytes) {
    // With a 300-byte catalog and a 700-byte archive, 1000 free bytes end here, while 1001 let the
    // copying start.
    word = DiskFullStatus;
    return false;
  }
  SetStatusSubject(StatusSubject::YourClb, word);
  if (!CopyWholeFile(platform_, state_.callerCatalogPath.c_str(), state_.workingCatalogPath.c_str(),
                     word, word)) {
    return false;
  }
  SetStatusSubject(StatusSubject::YourClh, word);
  return CopyWholeFile(platform_, state_.callerArchivePath.c_str(), state_.workingArchivePath.c_str(),
                       word, word);
}

// Returns a positive handle, or 0 on failure. Existence is checked before Begin, so a missing
// catalog leaves the current state untouched.
int Library::Open(const char* catalogPath, int16_t mode, uint16_t& count, StatusWord& word) {
  SetStatusSubject(StatusSubject::YourClb, word);
  if (!CheckedExists(platform_, catalogPath, word)) return 0;
  Begin(catalogPath, mode == kUpdateMode);
  if (state_.updateMode) {
    if (!MakeWorkingCopies(word) || !FillWorkingCopies(word)) {
      FinishLibrary(platform_, state_, FinishMode::Discard, word);
      return 0;
    }
  } else {
    // Direct mode points the working paths at the caller's own files, so the entry calls need no
    // separate case and their changes land there at once.
    state_.workingCatalogPath = state_.callerCatalogPath;
    state_.workingArchivePath = state_.callerArchivePath;
  }
  SetStatusSubject(StatusSubject::OurTemporaryClb, word);
  int handle = 0;
  if (!CheckedOpen(platform_, state_.workingCatalogPath.c_str(), OpenMode::ReadWrite, handle, word)) {
    FinishLibrary(platform_, state_, FinishMode::Discard, word);
    return 0;
  }
  if (!CountRecords(platform_, handle, count, word)) {
    // The handle is not in the state yet, so it has to be closed here before FinishLibrary deals
    // with the files.
    CheckedClose(platform_, handle, word);
    FinishLibrary(platform_, state_, FinishMode::Discard, word);
    return 0;
  }
  state_.catalogHandle = handle;
  return handle;
}

// Works as update mode but skips FillWorkingCopies, as there is no content to bring over.
int Library::Create(const char* catalogPath, StatusWord& word) {
  Begin(catalogPath, true);
  int handle = 0;
  if (MakeWorkingCopies(word)) {
    SetStatusSubject(StatusSubject::OurTemporaryClb, word);
    if (CheckedCreate(platform_, state_.workingCatalogPath.c_str(), handle, word)) {
      state_.catalogHandle = handle;
      return handle;
    }
  }
  FinishLibrary(platform_, state_, FinishMode::Discard, word);
  return 0;
}

bool Library::Close(int handle, StatusWord& word) {
  if (!IsCatalogHandle(handle, StatusOperation::Closing, word)) return false;
  // Cleared first, so the same handle is refused from here on, even if a later step fails.
  state_.catalogHandle = 0;
  // Compaction needs the catalog still open, so it comes before the close, and is skipped when no
  // record was deleted.
  bool result = !state_.deletedRecords ||
                CompactCatalog(platform_, handle, state_.workingCatalogPath.c_str(), word);
  // The close stands left of the && so that it runs even after a failed compaction.
  result = CheckedClose(platform_, handle, word) && result;
  return FinishLibrary(platform_, state_, result ? FinishMode::Commit : FinishMode::Discard, word) &&
         result;
}

bool Library::CloseAbort(int handle, StatusWord& word) {
  if (!IsCatalogHandle(handle, StatusOperation::Closing, word)) return false;
  state_.catalogHandle = 0;
  bool closed = CheckedClose(platform_, handle, word);
  FinishLibrary(platform_, state_, FinishMode::Discard, word);
  return closed;
}

// Does no seek of its own: it reads on from wherever the last call left the handle.
bool Library::EntryGetNext(int handle, EntryInfo& info, StatusWord& word) {
  return IsCatalogHandle(handle, StatusOperation::Reading, word) &&
         ReadEntryInfo(platform_, handle, info, word);
}

bool Library::EntryGetById(int handle, uint16_t ordinal, EntryInfo& info, StatusWord& word) {
  return IsCatalogHandle(handle, StatusOperation::Reading, word) &&
         SeekRecord(platform_, handle, ordinal, word) && ReadEntryInfo(platform_, handle, info, word);
}

// False can mean an absent name or a failed search; only the word tells them apart.
bool Library::EntryExists(int handle, const char* name, uint16_t& index, StatusWord& word) {
  return IsCatalogHandle(handle, StatusOperation::Reading, word) &&
         FindRecord(platform_, handle, name, index, word);
}

bool Library::AdmitEntryChange(int handle, const char* name, StatusWord& word) const {
  if (!IsCatalogHandle(handle, StatusOperation::Writing, word)) return false;
  if (!format::IsValidEntryName(name)) {
    word = InvalidNameStatus;
    return false;
  }
  SetStatusSubject(StatusSubject::OurTemporaryClb, word);
  return true;
}

bool Library::EntryUpdate(int handle, EntryData& data, const char* directory, const char* name,
                          StatusWord& word) {
  if (!AdmitEntryChange(handle, name, word)) return false;
  // A search that failed is not taken for an absent name: adding the entry then would leave its
  // old record live beside the new one, with one member for the two.
  uint16_t index = 0;
  // The mask drops the top hex digit, so 0x3228 becomes 0x0228, and a condition left by an earlier
  // call is not taken for a failure of this search.
  StatusWord search = word & 0x0FFF;
  bool found = FindRecord(platform_, handle, name, index, search);
  if (HasFailure(search)) {
    word = search;
    return false;
  }
  if (found) {
    // MarkDeleted gets no ordinal and relies on the position FindRecord left, so nothing may move
    // the handle between them.
    if (!MarkDeleted(platform_, handle, state_.deletedRecords, word) ||
        !ArchiveSucceeded(archive_.DeleteMember(name, state_.workingArchivePath.c_str()), word)) {
      return false;
    }
  }
  std::string imagePath = ImagePath(directory, name);
  SetStatusSubject(StatusSubject::OurTemporaryClb, word);
  int64_t imageSize = 0;
  if (!CheckedFileSize(platform_, imagePath.c_str(), imageSize, word)) return false;
  if (imageSize > static_cast<int64_t>(UINT32_MAX)) {
    // The record holds a 32-bit size, and the archive takes no larger member.
    RecordFailure(FailureKind(StatusOperation::Reading, StatusMedium::File), word, EFBIG);
    return false;
  }
  // The limit check keeps this cast exact: 4294967295 fits, while 4294967296 would have become 0.
  data.imageSize = static_cast<uint32_t>(imageSize);
  return AppendRecord(platform_, handle, name, data, word) &&
         ArchiveSucceeded(archive_.AddMember(imagePath.c_str(), state_.workingArchivePath.c_str()), word);
}

// Reads the archive beside the given catalog, so changes held in an update session's working
// copies are not seen before the commit.
bool Library::EntryExtract(const char* catalogPath, const char* directory, const char* name,
                           StatusWord& word) {
  if (!format::IsValidEntryName(name)) {
    word = InvalidNameStatus;
    return false;
  }
  std::string archivePath = ArchivePathBeside(platform_, catalogPath);
  std::string imagePath = ImagePath(directory, name);
  return ArchiveSucceeded(archive_.ExtractMember(archivePath.c_str(), imagePath.c_str()), word);
}

// Unlike EntryUpdate, an absent name makes this return false, and the archive is then left alone.
bool Library::EntryRemove(int handle, const char* name, StatusWord& word) {
  if (!AdmitEntryChange(handle, name, word)) return false;
  uint16_t index = 0;
  return FindRecord(platform_, handle, name, index, word) &&
         MarkDeleted(platform_, handle, state_.deletedRecords, word) &&
         ArchiveSucceeded(archive_.DeleteMember(name, state_.workingArchivePath.c_str()), word);
}

}  // namespace daruze::library
