// The end of an update-mode library: its working copies are given up, or put in the caller's places.
//
// A commit never leaves a caller's file partly written and never replaces one of the two files
// while the other cannot be replaced:
//   1. When the working copies lie on another file system than the caller's catalog, the space there
//      must be strictly more than the working copies need beyond the caller's old files.
//   2. Each replacement is made complete and flushed to the disk, with the permission bits of the
//      file it replaces, or 0666 less the umask for a new one: on the caller's file system it is the
//      working copy itself, so the commit needs no room; elsewhere a copy made beside the caller's
//      file. The caller's old catalog is kept beside under a second name, so that it can be put back.
//   3. The catalog, then the archive, are renamed over the caller's files, and the directory is
//      flushed. When the archive cannot be renamed, the old catalog is put back.
// When step 1 fails, the working copies are deleted. When step 2 or 3 fails, the caller's files are
// as they were, the files made beside them are removed, and each working copy is kept in the
// temporary directory under the caller's file name with "~LB" (catalog) or "~LH" (archive) in place
// of its extension; the fallback names are written into the state's caller paths.
//
// Working copies and copies made beside are anonymous where the file system allows it (see
// runtime::OwnFile): a process that dies leaves none of them. Each is given a name just before the
// rename that puts it in place, so beside the caller's files only that name, and the old catalog's
// second name until the archive is in place, can outlive a process killed in the commit.
#pragma once

#include <functional>
#include <string>

#include "library/session_state.h"
#include "library/status.h"
#include "runtime/platform.h"

namespace daruze::library {

enum class FinishMode { Discard, Commit };

// Lets the library's locks go, in either mode; otherwise does nothing in direct mode. Discard deletes
// both working copies and always succeeds. The commit takes the locks that keep readers out while
// it renames (see LibraryLock::LockCommit).
// `appended` is called once an appending commit is made, while the readers are still kept out.
bool FinishLibrary(runtime::Platform& platform, SessionState& state, FinishMode mode, EngineStatus& word,
                   const std::function<void()>& appended = nullptr);

// Makes the working catalog the caller's catalog with `records` behind it, for a session whose
// catalog stayed in place; false (the words of the copy) when it cannot be written.
bool FillWorkingCatalog(runtime::Platform& platform, const SessionState& state, const std::vector<uint8_t>& records,
                        EngineStatus& word);

// In words, what a commit that failed left behind: the working copies kept under their fallback
// names (the state's caller paths, which were `catalogBefore` and `archiveBefore` until then), and
// what can be done with them (move them to the caller's files, as `shownCatalog` and `shownArchive`
// name them to the user); or, where none was kept, that the changes are given up.
std::string WhatTheCommitLeft(const SessionState& state, const std::string& catalogBefore,
                              const std::string& archiveBefore, const std::string& shownCatalog,
                              const std::string& shownArchive);

}  // namespace daruze::library
