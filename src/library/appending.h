// The appending commit: how an update-mode session whose changes only add members leaves the
// caller's files in their places, instead of copying them to working copies and back
// (docs/format.md, "The appending commit").
//
// The session writes its new members into the caller's archive itself, behind its end-of-archive
// byte, with that byte held back (HeldByte): on the disk the archive still ends where it did. Its
// new records it keeps in memory, behind the caller's catalog as its handle shows it (HeldRecords).
// The archive's and the catalog's old lengths stand in a journal beside the library (the archive's
// path with the extension ".CLJ") from before the first new byte is written until the commit is
// over. The commit, with the readers kept out (LibraryLock::KeepReadersOut):
//   1. flushes the archive, and writes the journal again, flushed with its folder;
//   2. writes the records behind the caller's catalog's old end, and flushes the catalog;
//   3. writes the held byte over the end byte, which makes the new members part of the archive, and
//      flushes the archive;
//   4. deletes the journal and flushes the folder.
// Recovery (every open that may write, of every engine, before anything else; a journal of another
// archive file than the one there now is stale and only removed) cuts the catalog back to its old
// length (while it is the file the journal names) and the archive to its old length, its end byte
// 0, and removes the journal: a commit that did not reach the end of step 4 is undone.
//
// A catalog that cannot be written in place (the caller may not write the file) is given a working
// copy at the commit, and goes into place as the copying commit puts it, in a journal of the other
// kind: the commit
//   1. flushes the archive, and writes the journal again with the byte that is to take the end
//      byte's place, flushed;
//   2. puts the new catalog in place (renamed over the caller's, the folder flushed);
//   3. writes that one byte over the end byte and flushes the archive;
//   4. deletes the journal.
// Recovery of that kind: a journal whose catalog is still the one it names (device and inode) means
// the commit did not reach step 2; the archive is cut back. Otherwise the catalog is the new one: the
// byte of step 3 is written. So at every moment the archive, as any LHA tool reads it, is the old
// one (new bytes behind its end byte are never read) or the new one, and what recovery leaves is the
// old pair or the new.
#pragma once

#include <cstdint>
#include <string>

#include "library/status.h"
#include "runtime/platform.h"

namespace daruze::library {

struct AppendJournal {
  int64_t archiveLength = 0;  // the archive's length before the session
  uint64_t catalogDevice = 0;  // the caller's catalog before the commit
  uint64_t catalogInode = 0;  // its file number (FileInfo::file)
  uint64_t archiveDevice = 0;  // the caller's archive: a journal of another file is stale
  uint64_t archiveInode = 0;
  bool committing = false;  // steps 1 done: `endByte` is the byte that takes the end byte's place
  uint8_t endByte = 0;
  // The session's records go behind the caller's catalog in place (see CommitAppended), which was
  // `catalogLength` bytes long before the commit.
  bool catalogInPlace = false;
  int64_t catalogLength = 0;
};

// What the bytes of a file at the journal's path are: a whole journal (read into `journal`), one
// cut short, or no journal of ours (an empty file is one cut short).
enum class JournalFile { None, Whole, CutShort, Foreign };
JournalFile ParseJournal(const uint8_t* bytes, size_t size, AppendJournal& journal);

// The journal's path: the archive's, with the extension ".CLJ".
std::string JournalPath(const std::string& callerArchivePath);

// Writes the journal. `durable`: on the disk when it returns (flushed, with its folder); else as a
// plain write, which is enough for the journal of a session that has not begun its commit: lost,
// it leaves only bytes behind the end byte, which no reader reads. `fresh`: the session's first
// journal, made only where no file stands (false, EEXIST, where one does) and removed again when
// it cannot be written whole; else the session's own journal is written over.
bool WriteJournal(runtime::Platform& platform, const std::string& path, const AppendJournal& journal,
                  bool durable, bool fresh = false);
// Deletes the journal; with `durable`, its folder is flushed. A committed journal that outlives a
// power loss only makes recovery write the byte it wrote already.
// True when it is gone.
bool RemoveJournal(runtime::Platform& platform, const std::string& path, bool durable);

// Writes `byte` at `offset` of the file and flushes it.
bool WriteByteAt(runtime::Platform& platform, const std::string& path, int64_t offset, uint8_t byte);
// Cuts the archive back to `length`, its last byte the end byte, and flushes it.
bool CutBack(runtime::Platform& platform, const std::string& archivePath, int64_t length);
// Cuts the catalog back to `length` and flushes it.
bool CutCatalogBack(runtime::Platform& platform, const std::string& catalogPath, int64_t length);

// Finishes what a session left behind its journal, as the header says; a journal cut short is
// removed, and a file at the journal's path that is no journal is left alone. True when there was no
// journal or recovery is done; false (the word filled, Writing on the caller's archive) when the
// archive cannot be mended.
bool RecoverAppending(runtime::Platform& platform, const std::string& callerCatalogPath,
                      const std::string& callerArchivePath, EngineStatus& word);

}  // namespace daruze::library
