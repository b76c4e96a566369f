// The record of the one open library: the caller's and the working paths of its two files, and its
// two flags. Closing resets nothing; the next open or create overwrites it.
#pragma once

#include <string>

namespace daruze::library {

struct LibraryState {
  std::string callerCatalogPath;   // the file the caller's path names, its links followed
  std::string callerArchivePath;   // the archive file beside the caller's path, its links followed
  std::string workingCatalogPath;  // update mode: the working copy; direct mode: the caller's
  std::string workingArchivePath;
  bool updateMode = false;       // working copies, committed at close
  bool deletedRecords = false;   // a record was marked deleted: compact at close
  // The catalog handle the open or create returned; 0 while no library is open. Only this handle
  // is accepted: a stale one may already stand for another of the host's files.
  int catalogHandle = 0;
};

}  // namespace daruze::library
