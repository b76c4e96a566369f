#include "library/commit.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "library/checked_file.h"
#include "library/file_copy.h"
#include "library/library_paths.h"
#include "runtime/files.h"

namespace daruze::library {
namespace {

constexpr uint16_t kCreating = FailureKind(StatusOperation::Creating, StatusMedium::File);
constexpr uint16_t kWriting = FailureKind(StatusOperation::Writing, StatusMedium::File);
constexpr uint16_t kRenaming = FailureKind(StatusOperation::Renaming, StatusMedium::File);

void DeleteWorkingCopies(runtime::Platform& platform, const LibraryState& state) {
  StatusWord ignored = 0;
  CheckedDelete(platform, state.workingCatalogPath.c_str(), ignored);
  CheckedDelete(platform, state.workingArchivePath.c_str(), ignored);
}

// The caller's file, when it exists, fits in the space left with the working copies.
bool EnoughSpace(runtime::Platform& platform, const LibraryState& state, StatusWord& word) {
  int64_t workingCatalog = 0;
  int64_t workingArchive = 0;
  if (!CheckedFileSize(platform, state.workingCatalogPath.c_str(), workingCatalog, word) ||
      !CheckedFileSize(platform, state.workingArchivePath.c_str(), workingArchive, word)) {
    return false;
  }
  int64_t oldSizes = 0;
  for (const std::string* caller : {&state.callerCatalogPath, &state.callerArchivePath}) {
    StatusWord probe = 0;
    int64_t size = 0;
    if (CheckedExists(platform, caller->c_str(), probe) &&
        !CheckedFileSize(platform, caller->c_str(), size, word)) {
      return false;
    }
    oldSizes += size;
  }
  uint64_t freeBytes = 0;
  if (!CheckedDiskFree(platform, state.callerCatalogPath.c_str(), freeBytes, word)) return false;
  if (freeBytes + static_cast<uint64_t>(oldSizes) <= static_cast<uint64_t>(workingCatalog + workingArchive)) {
    word = DiskFullStatus;
    return false;
  }
  return true;
}

mode_t NewFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

constexpr uint16_t kReading = FailureKind(StatusOperation::Reading, StatusMedium::File);

// Whether the caller's file exists, and the permission bits a file that replaces it gets: its own,
// or those of a new file. False (Reading recorded) when that cannot be told.
bool ProbeCallerFile(runtime::Platform& platform, const std::string& caller, bool& exists, mode_t& mode,
                     StatusWord& word) {
  struct stat info;
  if (platform.Stat(caller.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      RecordFailure(kReading, word, errno);
      return false;
    }
    exists = false;
    mode = NewFileMode();
    return true;
  }
  exists = S_ISREG(info.st_mode);
  mode = exists ? info.st_mode & 07777 : NewFileMode();
  return true;
}

bool SyncFile(runtime::Platform& platform, const std::string& path, StatusWord& word) {
  int handle = 0;
  if (!CheckedOpen(platform, path.c_str(), OpenMode::ReadOnly, handle, word)) return false;
  bool synced = platform.Sync(handle) == 0;
  if (!synced) RecordFailure(kWriting, word, errno);
  return CheckedClose(platform, handle, word) && synced;
}

// Renames over the destination in one step: an existing file there is replaced atomically.
bool Replace(runtime::Platform& platform, const std::string& from, const std::string& to,
             StatusWord& word) {
  if (platform.Rename(from.c_str(), to.c_str()) == 0) return true;
  RecordFailure(kRenaming, word, errno);
  return false;
}

// One of the caller's files and what is to replace it.
struct Replacement {
  Replacement(const std::string& workingCopy, std::string& callerFile, const char* suffix)
      : working(workingCopy), caller(callerFile), fallbackSuffix(suffix) {}

  const std::string& working;
  std::string& caller;
  const char* fallbackSuffix;
  std::string prepared;  // the file that is renamed over the caller's
  bool preparedIsWorking = false;
  bool callerExisted = false;
  bool rescued = false;  // the new contents are kept under the fallback name
};

// Makes the file that will replace the caller's: complete and flushed, beside the caller's file, or
// the working copy itself when it lies on the caller's file system (a rename then needs no room).
bool Prepare(runtime::Platform& platform, Replacement& replacement, StatusWord& word) {
  StatusWord sourceWord = 0;
  StatusWord destinationWord = 0;
  mode_t mode = 0;
  if (!ProbeCallerFile(platform, replacement.caller, replacement.callerExisted, mode, destinationWord)) {
    word = destinationWord;
    return false;
  }
  bool prepared = false;
  if (runtime::SameFileSystem(platform, replacement.working, replacement.caller)) {
    replacement.prepared = replacement.working;
    replacement.preparedIsWorking = true;
    prepared = SyncFile(platform, replacement.working, sourceWord);
  } else {
    replacement.prepared =
        runtime::MakeTemporaryFileIn(platform, runtime::DirectoryOf(replacement.caller));
    if (replacement.prepared.empty()) {
      RecordFailure(kCreating, destinationWord, errno);
    } else {
      prepared = CopyWholeFile(platform, replacement.working.c_str(), replacement.prepared.c_str(),
                               sourceWord, destinationWord, Durability::Synced);
    }
  }
  if (prepared && platform.ChangeMode(replacement.prepared.c_str(), mode) != 0) {
    RecordFailure(kWriting, destinationWord, errno);
    prepared = false;
  }
  if (!prepared) word = FirstFailure(sourceWord, destinationWord);
  return prepared;
}

// Removes a prepared file that was not renamed into place and is not the working copy.
void RemovePrepared(runtime::Platform& platform, const Replacement& replacement) {
  if (replacement.preparedIsWorking || replacement.prepared.empty()) return;
  StatusWord ignored = 0;
  CheckedDelete(platform, replacement.prepared.c_str(), ignored);
}

// Moves a file kept under `path` aside to the path with the next free number behind it (".1",
// ".2", ...), so that it survives a later rescue of the same name.
void MoveAside(runtime::Platform& platform, const std::string& path) {
  struct stat info;
  if (platform.Stat(path.c_str(), &info) != 0) return;
  for (unsigned number = 1;; ++number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%u", number);
    std::string aside = path + suffix;
    if (platform.Stat(aside.c_str(), &info) == 0) continue;
    if (errno != ENOENT) return;
    StatusWord ignored = 0;
    CheckedRename(platform, path.c_str(), aside.c_str(), ignored);
    return;
  }
}

// The caller's file name with the fallback suffix in place of its extension, in the working copy's
// directory.
std::string FallbackName(const Replacement& replacement) {
  return ComposePath(MixPaths(replacement.working, replacement.caller, 12), nullptr, nullptr, nullptr,
                     replacement.fallbackSuffix);
}

// Keeps the new contents under the fallback name: the working copy, or (once it has been renamed
// over the caller's file) the caller's file by a second link, taken before the old file goes back.
// The latest rescue takes that name; an earlier one (of another library of the same name, or of an
// earlier commit) is moved aside.
void KeepUnderFallbackName(runtime::Platform& platform, Replacement& replacement, bool placed) {
  std::string fallback = FallbackName(replacement);
  MoveAside(platform, fallback);
  StatusWord ignored = 0;
  if (placed) {
    platform.Link(replacement.caller.c_str(), fallback.c_str());
  } else {
    CheckedRename(platform, replacement.working.c_str(), fallback.c_str(), ignored);
  }
  replacement.rescued = true;
  replacement.caller = fallback;
}

void SyncDirectory(runtime::Platform& platform, const std::string& path) {
  int handle = platform.Open(runtime::DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (handle <= 0) return;
  platform.Sync(handle);
  platform.Close(handle);
}

// Keeps the caller's old catalog beside it under a second name, so that it can be put back; where
// the file system has no hard links, a copy.
bool KeepOldCatalog(runtime::Platform& platform, const std::string& caller, std::string& kept,
                    StatusWord& word) {
  if (runtime::LinkUnderFreshName(platform, caller, runtime::DirectoryOf(caller), kept)) return true;
  if (errno != EPERM && errno != EOPNOTSUPP) {
    RecordFailure(kCreating, word, errno);
    return false;
  }
  StatusWord sourceWord = 0;
  StatusWord destinationWord = 0;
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

bool Commit(runtime::Platform& platform, LibraryState& state, StatusWord& word) {
  if (!runtime::SameFileSystem(platform, state.workingCatalogPath, state.callerCatalogPath) &&
      !EnoughSpace(platform, state, word)) {
    DeleteWorkingCopies(platform, state);
    return false;
  }
  Replacement catalog{state.workingCatalogPath, state.callerCatalogPath, "~LB"};
  Replacement archive{state.workingArchivePath, state.callerArchivePath, "~LH"};
  std::string oldCatalog;
  bool ready = Prepare(platform, catalog, word) && Prepare(platform, archive, word) &&
               (!catalog.callerExisted ||
                KeepOldCatalog(platform, state.callerCatalogPath, oldCatalog, word));
  const bool hadCatalog = catalog.callerExisted;
  const std::string callerCatalog = state.callerCatalogPath;

  bool catalogPlaced = ready && Replace(platform, catalog.prepared, callerCatalog, word);
  bool archivePlaced = catalogPlaced && Replace(platform, archive.prepared, state.callerArchivePath, word);
  StatusWord ignored = 0;
  if (catalogPlaced && !archivePlaced) {
    // The new catalog is kept under its fallback name, and the old one put back so that the pair
    // stays the old one. Should that fail, the old one stays beside the caller's files.
    if (catalog.preparedIsWorking) KeepUnderFallbackName(platform, catalog, true);
    if (hadCatalog) {
      if (Replace(platform, oldCatalog, callerCatalog, ignored)) oldCatalog.clear();
    } else {
      CheckedDelete(platform, callerCatalog.c_str(), ignored);
    }
  } else if (!oldCatalog.empty()) {
    CheckedDelete(platform, oldCatalog.c_str(), ignored);
  }

  if (archivePlaced) {
    SyncDirectory(platform, callerCatalog);
    if (!catalog.preparedIsWorking) CheckedDelete(platform, state.workingCatalogPath.c_str(), ignored);
    if (!archive.preparedIsWorking) CheckedDelete(platform, state.workingArchivePath.c_str(), ignored);
    return true;
  }
  if (!catalogPlaced) RemovePrepared(platform, catalog);
  RemovePrepared(platform, archive);
  if (!catalog.rescued) KeepUnderFallbackName(platform, catalog, false);
  KeepUnderFallbackName(platform, archive, false);
  return false;
}

}  // namespace

bool FinishLibrary(runtime::Platform& platform, LibraryState& state, FinishMode mode, StatusWord& word) {
  if (!state.updateMode) return true;
  if (mode == FinishMode::Discard) {
    DeleteWorkingCopies(platform, state);
    return true;
  }
  return Commit(platform, state, word);
}

}  // namespace daruze::library
