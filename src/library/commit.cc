#include "library/commit.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "library/appending.h"
#include "library/checked_file.h"
#include "library/file_copy.h"
#include "library/library_paths.h"
#include "runtime/files.h"

namespace daruze::library {
namespace {

constexpr FailedStep kCreating = FailureKind(StatusOperation::Creating, StatusMedium::File);
constexpr FailedStep kReading = FailureKind(StatusOperation::Reading, StatusMedium::File);
constexpr FailedStep kWriting = FailureKind(StatusOperation::Writing, StatusMedium::File);
constexpr FailedStep kRenaming = FailureKind(StatusOperation::Renaming, StatusMedium::File);

void DeleteWorkingCopies(runtime::Platform& platform, SessionState& state) {
  runtime::OwnFile catalog = state.WorkingCatalog();
  runtime::OwnFile archive = state.WorkingArchive();
  runtime::DropOwnFile(platform, catalog);
  runtime::DropOwnFile(platform, archive);
  state.workingCatalogKeeper = 0;
  state.workingArchiveKeeper = 0;
}

// The space test itself; each step names in `word` the file it concerns.
bool MeasureSpace(runtime::Platform& platform, const SessionState& state, EngineStatus& word) {
  int64_t workingCatalog = 0;
  int64_t workingArchive = 0;
  SetStatusSubject(StatusSubject::OurTemporaryClb, word);
  if (!CheckedFileSize(platform, state.workingCatalogPath.c_str(), workingCatalog, word)) return false;
  SetStatusSubject(StatusSubject::OurTemporaryClh, word);
  if (!CheckedFileSize(platform, state.workingArchivePath.c_str(), workingArchive, word)) return false;
  int64_t oldSizes = 0;
  for (const std::string* caller : {&state.callerCatalogPath, &state.callerArchivePath}) {
    EngineStatus probe;
    int64_t size = 0;
    SetStatusSubject(caller == &state.callerCatalogPath ? StatusSubject::YourClb : StatusSubject::YourClh, word);
    if (CheckedExists(platform, caller->c_str(), probe) &&
        !CheckedFileSize(platform, caller->c_str(), size, word)) {
      return false;
    }
    oldSizes += size;
  }
  uint64_t freeBytes = 0;
  SetStatusSubject(StatusSubject::YourClb, word);
  if (!CheckedDiskFree(platform, state.callerCatalogPath.c_str(), freeBytes, word)) return false;
  if (freeBytes + static_cast<uint64_t>(oldSizes) <= static_cast<uint64_t>(workingCatalog + workingArchive)) {
    word.Store(DiskFullStatus);
    return false;
  }
  return true;
}

// The caller's file, when it exists, fits in the space left with the working copies. Each step's
// failure names the file it concerns; the free space is that of the caller's catalog's disk. A test
// that passes leaves the word as it was.
bool EnoughSpace(runtime::Platform& platform, const SessionState& state, EngineStatus& callerWord) {
  EngineStatus word = callerWord;
  if (MeasureSpace(platform, state, word)) return true;
  callerWord = word;
  return false;
}

// Whether the caller's file exists, and the permission bits a file that replaces it gets: its own,
// or those of a new file. False (Reading recorded) when that cannot be told.
bool ProbeCallerFile(runtime::Platform& platform, const std::string& caller, bool& exists, runtime::Permissions& mode,
                     EngineStatus& word) {
  runtime::FileInfo info;
  if (platform.Stat(caller.c_str(), info) != 0) {
    if (errno != ENOENT) {
      RecordFailure(kReading, word, errno);
      return false;
    }
    exists = false;
    mode = runtime::NewFileMode(platform);
    return true;
  }
  exists = info.IsRegular();
  mode = exists ? info.permissions : runtime::NewFileMode(platform);
  return true;
}

bool SyncFile(runtime::Platform& platform, const std::string& path, EngineStatus& word) {
  int handle = 0;
  if (!CheckedOpen(platform, path.c_str(), OpenMode::ReadOnly, handle, word)) return false;
  bool synced = platform.Sync(handle) == 0;
  if (!synced) RecordFailure(kWriting, word, errno);
  return CheckedClose(platform, handle, word) && synced;
}

// An anonymous own file is flushed through its keeper; a named one is opened for it.
bool SyncOwnFile(runtime::Platform& platform, const runtime::OwnFile& file, EngineStatus& word) {
  if (!file.Anonymous()) return SyncFile(platform, file.path, word);
  if (platform.Sync(file.keeper) == 0) return true;
  RecordFailure(kWriting, word, errno);
  return false;
}

// Renames over the destination in one step: an existing file there is replaced atomically.
bool RenameOver(runtime::Platform& platform, const std::string& from, const std::string& to,
                EngineStatus& word) {
  if (platform.Rename(from.c_str(), to.c_str()) == 0) return true;
  RecordFailure(kRenaming, word, errno);
  return false;
}

// One of the caller's files and what is to replace it. The replacement holds the keepers of the own
// files it works with and closes them when it goes.
struct Replacement {
  Replacement(runtime::Platform& machine, const runtime::OwnFile& workingCopy, std::string& callerFile,
              const char* suffix)
      : platform(machine), working(workingCopy), caller(callerFile), fallbackSuffix(suffix) {}
  ~Replacement() {
    if (working.Anonymous()) platform.Close(working.keeper);
    if (copy.Anonymous()) platform.Close(copy.keeper);
  }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The file that goes over the caller's.
  runtime::OwnFile& Prepared() { return usesWorking ? working : copy; }

  runtime::Platform& platform;
  runtime::OwnFile working;
  std::string& caller;
  const char* fallbackSuffix;
  runtime::OwnFile copy;     // made beside the caller's file when the working copy lies elsewhere
  bool usesWorking = false;  // the working copy itself is renamed over the caller's file
  bool callerExisted = false;
  bool placed = false;
  bool rescued = false;  // the new contents are kept under the fallback name
};

// Makes the file that will replace the caller's: complete and flushed, beside the caller's file, or
// the working copy itself when it lies on the caller's file system (a rename then needs no room).
// As the move of a working copy into the caller's place always has, it reports in words of its own
// that name no file, the reading side's (the working copy) and the writing side's, and a failure
// replaces the caller's word with the first of them that failed.
bool Prepare(runtime::Platform& platform, Replacement& replacement, EngineStatus& word) {
  EngineStatus sourceWord;
  EngineStatus destinationWord;
  runtime::Permissions mode = 0;
  if (!ProbeCallerFile(platform, replacement.caller, replacement.callerExisted, mode, destinationWord)) {
    word = destinationWord;
    return false;
  }
  bool prepared = false;
  if (runtime::SameFileSystem(platform, replacement.working.path, replacement.caller)) {
    replacement.usesWorking = true;
    prepared = SyncOwnFile(platform, replacement.working, sourceWord);
  } else if (!runtime::MakeOwnFile(platform, runtime::DirectoryOf(replacement.caller), replacement.copy)) {
    RecordFailure(kCreating, destinationWord, errno);
  } else {
    prepared = CopyWholeFile(platform, replacement.working.path.c_str(), replacement.copy.path.c_str(),
                             sourceWord, destinationWord, Durability::Synced);
  }
  if (prepared && platform.ChangeMode(replacement.Prepared().path.c_str(), mode) != 0) {
    RecordFailure(kWriting, destinationWord, errno);
    prepared = false;
  }
  if (!prepared) word = FirstFailure(sourceWord, destinationWord);
  return prepared;
}

// Gives an anonymous own file a fresh name in `directory`; it goes by that name from then on.
bool NameAnonymous(runtime::Platform& platform, runtime::OwnFile& file, const std::string& directory) {
  std::string name;
  if (!runtime::LinkUnderFreshName(platform, file.path, directory, name)) return false;
  platform.Close(file.keeper);
  file = runtime::OwnFile{name, 0};
  return true;
}

void SyncDirectory(runtime::Platform& platform, const std::string& path) {
  int handle = platform.Open(runtime::DirectoryOf(path).c_str(), runtime::kOpenRead | runtime::kOpenFolder, 0);
  if (handle <= 0) return;
  platform.Sync(handle);
  platform.Close(handle);
}

// Renames the prepared file over the caller's, and flushes the folder (unless the caller flushes
// it next) so that the rename reaches the disk before whatever follows it (the archive's rename
// after the catalog's); an anonymous file is first given a name beside the caller's.
bool Place(runtime::Platform& platform, Replacement& replacement, EngineStatus& word, bool flush = true) {
  runtime::OwnFile& prepared = replacement.Prepared();
  if ((prepared.Anonymous() && !NameAnonymous(platform, prepared, runtime::DirectoryOf(replacement.caller))) ||
      platform.Rename(prepared.path.c_str(), replacement.caller.c_str()) != 0) {
    // The word of the move, as Prepare's: one of its own, naming no file, in place of the caller's.
    EngineStatus sourceWord;
    RecordFailure(kRenaming, sourceWord, errno);
    word = sourceWord;
    return false;
  }
  replacement.placed = true;
  if (flush) SyncDirectory(platform, replacement.caller);
  return true;
}

// Removes a copy made beside the caller's file that was not renamed into place.
void RemoveCopy(runtime::Platform& platform, Replacement& replacement) {
  if (!replacement.usesWorking && !replacement.placed) runtime::DropOwnFile(platform, replacement.copy);
}

// Moves a file kept under `path` aside to the path with the next free number behind it (".1",
// ".2", ...), so that it survives a later rescue of the same name.
void MoveAside(runtime::Platform& platform, const std::string& path) {
  runtime::FileInfo info;
  if (platform.Stat(path.c_str(), info) != 0) return;
  for (unsigned number = 1;; ++number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%u", number);
    std::string aside = path + suffix;
    if (platform.Stat(aside.c_str(), info) == 0) continue;
    if (errno != ENOENT) return;
    EngineStatus ignored;
    CheckedRename(platform, path.c_str(), aside.c_str(), ignored);
    return;
  }
}

// Keeps the new contents in the working copies' directory under the caller's file name with the
// fallback suffix in place of its extension: the working copy, or (once it has been renamed over
// the caller's file) the caller's file by a second link, taken before the old file goes back. The
// latest rescue takes that name; an earlier one (of another library of the same name, or of an
// earlier commit) is moved aside. The fallback name is written into the caller's path.
void KeepUnderFallbackName(runtime::Platform& platform, Replacement& replacement,
                           const std::string& workingDirectory) {
  std::string folder = workingDirectory;
  if (folder.empty() || folder.back() != '/') folder += '/';
  std::string fallback =
      ComposePath(MixPaths(folder, replacement.caller, 12), nullptr, nullptr, nullptr, replacement.fallbackSuffix);
  MoveAside(platform, fallback);
  EngineStatus ignored;
  if (replacement.placed && replacement.usesWorking) {
    platform.Link(replacement.caller.c_str(), fallback.c_str());
  } else if (replacement.working.Anonymous()) {
    platform.Link(replacement.working.path.c_str(), fallback.c_str());
  } else {
    CheckedRename(platform, replacement.working.path.c_str(), fallback.c_str(), ignored);
  }
  replacement.rescued = true;
  replacement.caller = fallback;
}

// Keeps the caller's old catalog beside it under a second name, so that it can be put back; where
// the file system has no hard links, a copy.
bool KeepOldCatalog(runtime::Platform& platform, const std::string& caller, std::string& kept,
                    EngineStatus& word) {
  if (runtime::LinkUnderFreshName(platform, caller, runtime::DirectoryOf(caller), kept)) return true;
  if (errno != EPERM && errno != EOPNOTSUPP) {
    SetStatusSubject(StatusSubject::YourClb, word);
    RecordFailure(kCreating, word, errno);
    return false;
  }
  EngineStatus sourceWord;
  EngineStatus destinationWord;
  SetStatusSubject(StatusSubject::YourClb, sourceWord);
  SetStatusSubject(StatusSubject::YourClb, destinationWord);
  kept = runtime::MakeTemporaryFileIn(platform, runtime::DirectoryOf(caller));
  bool copied = false;
  if (kept.empty()) {
    RecordFailure(kCreating, destinationWord, errno);
  } else {
    copied = CopyWholeFile(platform, caller.c_str(), kept.c_str(), sourceWord, destinationWord,
                           Durability::Synced);
  }
  if (!copied) word = FirstFailure(sourceWord, destinationWord);
  return copied;
}

// The space test both commits begin with, when the working copies lie on another file system than
// the caller's files. False when there is too little room: the session is given up (an appending
// one's archive cut back) and its working copies deleted.
bool RoomForTheCommit(runtime::Platform& platform, SessionState& state, EngineStatus& word) {
  if (runtime::SameFileSystem(platform, state.workingCatalogPath, state.callerCatalogPath) ||
      EnoughSpace(platform, state, word)) {
    return true;
  }
  if (state.appending && CutBack(platform, state.callerArchivePath, state.appendFrom)) {
    RemoveJournal(platform, JournalPath(state.callerArchivePath), true);
  }
  state.appending = false;
  DeleteWorkingCopies(platform, state);
  return false;
}

// What both commits do before the first file is placed: the replacements take the working copies'
// keepers (the commit ends the session); the catalog's replacement (and the archive's, when given)
// is prepared beside the caller's file, the commit's lock taken, and the old catalog kept under a
// second name (`oldCatalog`) until the commit is over.
bool ReadyToPlace(runtime::Platform& platform, SessionState& state, Replacement& catalog, Replacement* archive,
                  std::string& oldCatalog, EngineStatus& word) {
  state.workingCatalogKeeper = 0;
  state.workingArchiveKeeper = 0;
  return Prepare(platform, catalog, word) && (archive == nullptr || Prepare(platform, *archive, word)) &&
         state.lock.LockCommit(platform, state.callerCatalogPath, catalog.Prepared().path, word) &&
         (!catalog.callerExisted || KeepOldCatalog(platform, state.callerCatalogPath, oldCatalog, word));
}

// After the new catalog was placed and the rest of the commit failed: the new catalog is kept
// under its fallback name (when it was a working copy) and the caller's old catalog, kept under a
// second name, is put back (where there was none, the new one is removed). Should the put-back
// fail, `oldCatalog` still names the old one beside the caller's files.
void PutOldCatalogBack(runtime::Platform& platform, SessionState& state, Replacement& catalog, bool hadCatalog,
                       std::string& oldCatalog, const std::string& callerCatalog) {
  EngineStatus ignored;
  if (catalog.usesWorking) KeepUnderFallbackName(platform, catalog, state.workingDirectory);
  if (hadCatalog) {
    if (RenameOver(platform, oldCatalog, callerCatalog, ignored)) oldCatalog.clear();
  } else {
    CheckedDelete(platform, callerCatalog.c_str(), ignored);
  }
  SyncDirectory(platform, callerCatalog);
}

bool Commit(runtime::Platform& platform, SessionState& state, EngineStatus& word) {
  if (!RoomForTheCommit(platform, state, word)) return false;
  Replacement catalog(platform, state.WorkingCatalog(), state.callerCatalogPath, "~LB");
  Replacement archive(platform, state.WorkingArchive(), state.callerArchivePath, "~LH");
  std::string oldCatalog;
  bool ready = ReadyToPlace(platform, state, catalog, &archive, oldCatalog, word);
  const bool hadCatalog = catalog.callerExisted;
  const std::string callerCatalog = state.callerCatalogPath;

  // The flush of the catalog's folder that ends the commit takes the archive's rename with it when
  // both files are in that folder.
  const bool oneFolder = runtime::DirectoryOf(state.callerArchivePath) == runtime::DirectoryOf(callerCatalog);
  bool placed = ready && Place(platform, catalog, word) && Place(platform, archive, word, !oneFolder);
  EngineStatus ignored;
  if (catalog.placed && !archive.placed) {
    // The new catalog is kept under its fallback name, and the old one put back so that the pair
    // stays the old one.
    PutOldCatalogBack(platform, state, catalog, hadCatalog, oldCatalog, callerCatalog);
  } else if (!oldCatalog.empty()) {
    CheckedDelete(platform, oldCatalog.c_str(), ignored);
  }

  if (placed) {
    SyncDirectory(platform, callerCatalog);  // the old catalog's second name is gone for good
    if (!catalog.usesWorking) runtime::DropOwnFile(platform, catalog.working);
    if (!archive.usesWorking) runtime::DropOwnFile(platform, archive.working);
    return true;
  }
  RemoveCopy(platform, catalog);
  RemoveCopy(platform, archive);
  if (!catalog.rescued) KeepUnderFallbackName(platform, catalog, state.workingDirectory);
  KeepUnderFallbackName(platform, archive, state.workingDirectory);
  return false;
}

// The archive as the session left it, kept in its working copy with the held byte in place, and the
// caller's archive cut back to what it was: for an appending commit that cannot go on.
void RescueAppended(runtime::Platform& platform, SessionState& state) {
  if (!state.appending) return;
  EngineStatus ignored;
  if (CopyWholeFile(platform, state.callerArchivePath.c_str(), state.workingArchivePath.c_str(), ignored, ignored)) {
    WriteByteAt(platform, state.workingArchivePath, state.appendFrom - 1, state.endByte);
  }
  if (CutBack(platform, state.callerArchivePath, state.appendFrom)) {
    RemoveJournal(platform, JournalPath(state.callerArchivePath), true);
  }
  state.appending = false;
}

// The commit of a session whose archive stayed in place (see appending.h): the catalog is put in
// place as Commit puts it, and the held byte written behind it.
bool CommitInPlace(runtime::Platform& platform, SessionState& state, EngineStatus& word) {
  if (!RoomForTheCommit(platform, state, word)) return false;
  Replacement catalog(platform, state.WorkingCatalog(), state.callerCatalogPath, "~LB");
  Replacement archive(platform, state.WorkingArchive(), state.callerArchivePath, "~LH");
  std::string oldCatalog;
  bool ready = ReadyToPlace(platform, state, catalog, nullptr, oldCatalog, word);
  const std::string journal = JournalPath(state.callerArchivePath);
  if (ready && state.appending) {
    // Step 1: the new members on the disk, and the byte that will end them in the journal.
    int fd = platform.Open(state.callerArchivePath.c_str(), runtime::kOpenRead, 0);
    ready = fd > 0 && platform.Sync(fd) == 0;
    if (fd > 0) platform.Close(fd);
    runtime::FileInfo before;
    AppendJournal record;
    record.archiveLength = state.appendFrom;
    record.committing = true;
    record.endByte = state.endByte;
    if (ready) {
      runtime::FileInfo archiveInfo;
      ready = platform.Stat(state.callerArchivePath.c_str(), archiveInfo) == 0;
      record.archiveDevice = archiveInfo.device;
      record.archiveInode = archiveInfo.file;
    }
    if (ready && catalog.callerExisted && platform.Stat(state.callerCatalogPath.c_str(), before) == 0) {
      record.catalogDevice = before.device;
      record.catalogInode = before.file;
    }
    ready = ready && WriteJournal(platform, journal, record, true);
    if (!ready) RecordFailure(kWriting, word, errno);
  }
  const bool hadCatalog = catalog.callerExisted;
  const std::string callerCatalog = state.callerCatalogPath;
  // Step 2, then step 3.
  bool placed = ready && Place(platform, catalog, word);
  if (placed && state.appending &&
      !WriteByteAt(platform, state.callerArchivePath, state.appendFrom - 1, state.endByte)) {
    RecordFailure(kWriting, word, errno);
    // The old catalog goes back, so that the pair is the old one.
    PutOldCatalogBack(platform, state, catalog, hadCatalog, oldCatalog, callerCatalog);
    placed = false;
  }
  EngineStatus ignored;
  if (!oldCatalog.empty()) CheckedDelete(platform, oldCatalog.c_str(), ignored);
  if (placed) {
    // Step 4.
    if (state.appending) RemoveJournal(platform, journal, false);
    state.appending = false;
    if (!catalog.usesWorking) runtime::DropOwnFile(platform, catalog.working);
    runtime::DropOwnFile(platform, archive.working);
    return true;
  }
  RescueAppended(platform, state);
  RemoveCopy(platform, catalog);
  if (!catalog.rescued) KeepUnderFallbackName(platform, catalog, state.workingDirectory);
  KeepUnderFallbackName(platform, archive, state.workingDirectory);
  return false;
}

// A session whose catalog stayed in place goes on as one whose catalog is a working copy: the
// caller's catalog with the records behind it.
bool MoveCatalogToWorkingCopy(runtime::Platform& platform, SessionState& state, EngineStatus& word) {
  if (!FillWorkingCatalog(platform, state, state.newRecords, word)) return false;
  state.catalogInPlace = false;
  state.newRecords.clear();
  return true;
}

// An appending commit with the catalog in place that cannot go on: the caller's files go back to
// their old lengths (the journal stays for recovery where they cannot), and the session's changes
// are kept under the fallback names, as a failed commit keeps them.
void GiveUpAppended(runtime::Platform& platform, SessionState& state, bool catalogWritten) {
  bool cut = !catalogWritten || CutCatalogBack(platform, state.callerCatalogPath, state.catalogFrom);
  EngineStatus ignored;
  if (cut) FillWorkingCatalog(platform, state, state.newRecords, ignored);
  Replacement catalog(platform, state.WorkingCatalog(), state.callerCatalogPath, "~LB");
  Replacement archive(platform, state.WorkingArchive(), state.callerArchivePath, "~LH");
  state.workingCatalogKeeper = 0;
  state.workingArchiveKeeper = 0;
  if (state.appending) {
    if (CopyWholeFile(platform, state.callerArchivePath.c_str(), state.workingArchivePath.c_str(), ignored, ignored)) {
      WriteByteAt(platform, state.workingArchivePath, state.appendFrom - 1, state.endByte);
    }
    cut = CutBack(platform, state.callerArchivePath, state.appendFrom) && cut;
    if (cut) RemoveJournal(platform, JournalPath(state.callerArchivePath), true);
    state.appending = false;
  }
  state.catalogInPlace = false;
  state.newRecords.clear();
  KeepUnderFallbackName(platform, catalog, state.workingDirectory);
  KeepUnderFallbackName(platform, archive, state.workingDirectory);
}

// The commit of a session whose catalog and archive both stayed in place (see appending.h): the
// records written behind the caller's catalog, then the held byte behind the new members. A
// catalog that cannot be opened for writing goes into place as a working copy (CommitInPlace).
bool CommitAppended(runtime::Platform& platform, SessionState& state, EngineStatus& word) {
  if (state.newRecords.empty() && !state.appending) {
    // Nothing was changed: nothing is written.
    DeleteWorkingCopies(platform, state);
    return true;
  }
  const int catalog =
      state.appending ? platform.Open(state.callerCatalogPath.c_str(), runtime::kOpenWrite, 0) : -1;
  if (catalog <= 0) {
    if (!MoveCatalogToWorkingCopy(platform, state, word)) {
      GiveUpAppended(platform, state, false);
      return false;
    }
    return CommitInPlace(platform, state, word);
  }
  const std::string journal = JournalPath(state.callerArchivePath);
  runtime::FileInfo catalogInfo;
  runtime::FileInfo archiveInfo;
  AppendJournal record;
  // The catalog must be the one the session read, as long as it was then.
  bool ready = state.lock.KeepReadersOut(platform, state.callerCatalogPath, word);
  if (ready && (platform.FileStat(catalog, catalogInfo) != 0 || catalogInfo.size != state.catalogFrom ||
                platform.Stat(state.callerArchivePath.c_str(), archiveInfo) != 0)) {
    RecordFailure(kWriting, word, errno != 0 ? errno : EIO);
    ready = false;
  }
  if (ready) {
    // Step 1: the new members on the disk, and the journal with both old lengths.
    int fd = platform.Open(state.callerArchivePath.c_str(), runtime::kOpenRead, 0);
    ready = fd > 0 && platform.Sync(fd) == 0;
    if (fd > 0) platform.Close(fd);
    record.archiveLength = state.appendFrom;
    record.archiveDevice = archiveInfo.device;
    record.archiveInode = archiveInfo.file;
    record.catalogDevice = catalogInfo.device;
    record.catalogInode = catalogInfo.file;
    record.catalogLength = state.catalogFrom;
    record.catalogInPlace = true;
    ready = ready && WriteJournal(platform, journal, record, true);
    if (!ready) RecordFailure(kWriting, word, errno);
  }
  // Step 2: the records behind the catalog's old end.
  bool written = false;
  if (ready) {
    const auto size = static_cast<int64_t>(state.newRecords.size());
    written = true;
    ready = platform.Seek(catalog, state.catalogFrom, runtime::SeekFrom::Start) == state.catalogFrom &&
            platform.Write(catalog, state.newRecords.data(), state.newRecords.size()) == size &&
            platform.Sync(catalog) == 0;
    if (!ready) RecordFailure(kWriting, word, errno);
  }
  if (platform.Close(catalog) != 0 && ready) {
    RecordFailure(kWriting, word, errno);
    ready = false;
  }
  // Step 3, then step 4: only once the journal is gone is the commit made.
  if (ready && !(WriteByteAt(platform, state.callerArchivePath, state.appendFrom - 1, state.endByte) &&
                 RemoveJournal(platform, journal, true))) {
    RecordFailure(kWriting, word, errno);
    ready = false;
  }
  if (!ready) {
    GiveUpAppended(platform, state, written);
    return false;
  }
  state.appending = false;
  state.catalogInPlace = false;
  state.newRecords.clear();
  DeleteWorkingCopies(platform, state);
  return true;
}

}  // namespace

bool FillWorkingCatalog(runtime::Platform& platform, const SessionState& state, const std::vector<uint8_t>& records,
                        EngineStatus& word) {
  EngineStatus sourceWord = word;
  EngineStatus destinationWord = word;
  SetStatusSubject(StatusSubject::YourClb, sourceWord);
  SetStatusSubject(StatusSubject::OurTemporaryClb, destinationWord);
  if (!CopyWholeFile(platform, state.callerCatalogPath.c_str(), state.workingCatalogPath.c_str(), sourceWord,
                     destinationWord)) {
    word = FirstFailure(sourceWord, destinationWord);
    return false;
  }
  if (records.empty()) return true;
  int fd = platform.Open(state.workingCatalogPath.c_str(), runtime::kOpenWrite, 0);
  bool written = fd > 0 && platform.Seek(fd, 0, runtime::SeekFrom::End) >= 0 &&
                 platform.Write(fd, records.data(), records.size()) == static_cast<int64_t>(records.size());
  if (fd > 0 && platform.Close(fd) != 0) written = false;
  if (!written) {
    SetStatusSubject(StatusSubject::OurTemporaryClb, word);
    RecordFailure(kWriting, word, errno);
  }
  return written;
}

bool FinishLibrary(runtime::Platform& platform, SessionState& state, FinishMode mode, EngineStatus& word,
                   const std::function<void()>& appended) {
  bool finished = true;
  const bool appending = state.appending;
  if (state.updateMode && mode == FinishMode::Discard) {
    // Cut back, the archive needs its journal no more; otherwise recovery cuts it.
    if (state.appending && CutBack(platform, state.callerArchivePath, state.appendFrom)) {
      RemoveJournal(platform, JournalPath(state.callerArchivePath), true);
    }
    state.appending = false;
    state.catalogInPlace = false;
    state.newRecords.clear();
    DeleteWorkingCopies(platform, state);
  } else if (state.updateMode) {
    finished = state.catalogInPlace   ? CommitAppended(platform, state, word)
               : state.archiveInPlace ? CommitInPlace(platform, state, word)
                                      : Commit(platform, state, word);
    if (finished && appending && appended) appended();
  }
  state.lock.Release();
  return finished;
}

std::string WhatTheCommitLeft(const SessionState& state, const std::string& catalogBefore,
                              const std::string& archiveBefore, const std::string& shownCatalog,
                              const std::string& shownArchive) {
  if (state.callerCatalogPath == catalogBefore && state.callerArchivePath == archiveBefore) {
    return "the changes are given up";
  }
  return "the changes are kept in " + state.callerCatalogPath + " and " +
         state.callerArchivePath + ": move them to " + shownCatalog + " and " + shownArchive +
         " to keep the changes, or delete them";
}

}  // namespace daruze::library
