// The record of the session of changes: the caller's and the working paths of the library's two
// files, its flags, the catalog handle and the lock. Closing resets nothing; the next open or create overwrites it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/library_lock.h"
#include "runtime/files.h"

namespace daruze::library {

struct SessionState {
  std::string callerCatalogPath;   // the file the caller's path names, its links followed
  std::string callerArchivePath;   // the archive file beside the caller's path, its links followed
  std::string workingCatalogPath;  // update mode: the working copy; direct mode: the caller's
  std::string workingArchivePath;
  // Update mode: the keepers of anonymous working copies (0 for named ones; see runtime::OwnFile),
  // and the directory the working copies were made in, where their fallback names go.
  int workingCatalogKeeper = 0;
  int workingArchiveKeeper = 0;
  std::string workingDirectory;
  bool updateMode = false;       // working copies, committed at close
  bool deletedRecords = false;   // a record was marked deleted: compact at close
  bool readOnly = false;         // opened to be read only: the catalog handle cannot write
  // The catalog handle the open or create returned; 0 while no library is open. Only this handle
  // is accepted: a stale one may already stand for another of the host's files.
  int catalogHandle = 0;
  // An appending session (see appending.h): the archive's changes go into the caller's archive
  // itself, behind its end byte (at appendFrom - 1), held back until the commit; `appending` once
  // the first of them is written and the journal stands. The working archive stays empty.
  bool archiveInPlace = false;
  bool appending = false;
  int64_t appendFrom = 0;
  uint8_t endByte = 0;  // at the commit: the held byte, which takes the end byte's place
  // With the archive in place, the catalog may stay in place too: the handle is a descriptor of
  // the caller's catalog (then catalogFrom bytes long), whose new records are kept back
  // (HeldRecords) and written behind it at the commit (`newRecords`, taken at the close). The
  // working catalog stays empty until the session needs one.
  bool catalogInPlace = false;
  int64_t catalogFrom = 0;
  std::vector<uint8_t> newRecords;
  // Taken after the paths are set, before anything is copied or opened; let go when the library is
  // finished (see FinishLibrary), in either mode.
  LibraryLock lock;

  runtime::OwnFile WorkingCatalog() const { return {workingCatalogPath, workingCatalogKeeper}; }
  runtime::OwnFile WorkingArchive() const { return {workingArchivePath, workingArchiveKeeper}; }
  // The archive the session reads and changes.
  const std::string& ArchivePath() const { return archiveInPlace ? callerArchivePath : workingArchivePath; }
};

}  // namespace daruze::library
