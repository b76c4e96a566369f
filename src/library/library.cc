#include "library/library.h"

#include <cerrno>

#include "library/catalog.h"
#include "library/checked_file.h"
#include "library/commit.h"
#include "library/file_copy.h"
#include "library/library_paths.h"
#include "runtime/files.h"

namespace daruze::library {

void Library::Begin(const char* catalogPath, bool updateMode) {
  state_.deletedRecords = false;
  state_.updateMode = updateMode;
  state_.callerCatalogPath = catalogPath;
  state_.callerArchivePath = ArchivePathBeside(platform_, state_.callerCatalogPath);
  state_.workingCatalogPath.clear();
  state_.workingArchivePath.clear();
}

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
  if (!CheckedFileSize(platform_, state_.callerArchivePath.c_str(), archiveSize, word) ||
      !CheckedDiskFree(platform_, state_.workingCatalogPath.c_str(), freeBytes, word)) {
    return false;
  }
  // The copies are made only when they need strictly fewer bytes than are free.
  if (static_cast<uint64_t>(catalogSize + archiveSize) >= freeBytes) {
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
    CheckedClose(platform_, handle, word);
    FinishLibrary(platform_, state_, FinishMode::Discard, word);
    return 0;
  }
  return handle;
}

int Library::Create(const char* catalogPath, StatusWord& word) {
  Begin(catalogPath, true);
  int handle = 0;
  if (MakeWorkingCopies(word)) {
    SetStatusSubject(StatusSubject::OurTemporaryClb, word);
    if (CheckedCreate(platform_, state_.workingCatalogPath.c_str(), handle, word)) return handle;
  }
  FinishLibrary(platform_, state_, FinishMode::Discard, word);
  return 0;
}

bool Library::Close(int handle, StatusWord& word) {
  bool result = !state_.deletedRecords ||
                CompactCatalog(platform_, handle, state_.workingCatalogPath.c_str(), word);
  result = CheckedClose(platform_, handle, word) && result;
  return FinishLibrary(platform_, state_, result ? FinishMode::Commit : FinishMode::Discard, word) &&
         result;
}

bool Library::CloseAbort(int handle, StatusWord& word) {
  bool closed = CheckedClose(platform_, handle, word);
  FinishLibrary(platform_, state_, FinishMode::Discard, word);
  return closed;
}

bool Library::EntryGetNext(int handle, EntryInfo& info, StatusWord& word) {
  return ReadEntryInfo(platform_, handle, info, word);
}

bool Library::EntryGetById(int handle, uint16_t ordinal, EntryInfo& info, StatusWord& word) {
  return SeekRecord(platform_, handle, ordinal, word) && ReadEntryInfo(platform_, handle, info, word);
}

bool Library::EntryExists(int handle, const char* name, uint16_t& index, StatusWord& word) {
  return FindRecord(platform_, handle, name, index, word);
}

}  // namespace daruze::library
