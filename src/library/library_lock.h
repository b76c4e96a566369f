// The locks that keep sessions and readers of one library apart, between processes and between
// libraries of one process: advisory open file description locks (Platform::LockRange) on three
// bytes of the caller's catalog far beyond any catalog's end, so the file itself never changes and
// nothing is made beside it. A process that ends, however it ends, releases its locks.
//
//   writer byte  exclusive for a session (an open in update or direct mode, or a create of a
//                library whose catalog exists), from its open to its close: a second session is
//                refused at once. A library opened read only does not take it: it reads beside an
//                update-mode session, whose changes stay in its copies until the commit.
//   gate byte,   a reader takes both shared, lets the gate go, and holds the reader byte shared for
//   reader byte  its read (a library opened read only: from its open to its close). A direct-mode
//                session holds both exclusive for its whole life, an update-mode session only
//                while its commit renames the files into place; either waits for the reads in
//                flight (the gate keeps new readers out meanwhile), for ten seconds at most, after
//                which it is refused as in use; a reader that meets one is refused at once.
//
// A lock guards a file, not a name. So after a lock is taken the path is checked to name the
// locked file still (else the lock is taken again on the file it names now), and a commit locks its
// new catalog exclusive before renaming it over the caller's: whoever opens the catalog between
// the two renames, or after them before the commit ends, finds it held.
//
// Where they are taken and let go: a session's by ChangeSession::Open and Create (LockSession) once the
// caller's paths are known (links followed) and before anything is copied or opened; the commit's
// (LockCommit) after both replacements are prepared and before the first rename; a reader's by
// ChangeSession::EntryExtract for the length of the extraction. FinishLibrary lets a session's locks go at
// every close, close-abort and failed open or create; a reader's go when the extraction returns;
// the system lets them all go when the process ends, however it ends.
//
// A catalog this process may not open for writing is locked through a read-only descriptor, which
// can hold the writer byte only shared: such a session keeps every session that can write the file
// out, but not another such session, and its commit cannot keep readers of the old catalog out.
// A file system that keeps no such locks leaves the library unlocked, as if none were taken.
//
// Refusals record LibraryInUseStatus and leave errno EAGAIN (EWOULDBLOCK), so that a caller can tell a
// library in use from a file it may not open.
#pragma once

#include <string>

#include "library/status.h"
#include "runtime/platform.h"

namespace daruze::library {

// Read-only or in use, while opening the caller's catalog: 0x2128.
constexpr StatusFields LibraryInUseStatus =
    MakeStatus(StatusCondition::ReadOnly, StatusOperation::Opening, StatusMedium::File, StatusSubject::YourClb);

// Where the locks lie in the catalog file: the writer, gate and reader bytes, in that order.
constexpr int64_t kLockBytes = int64_t{1} << 62;

class LibraryLock {
 public:
  LibraryLock() = default;
  ~LibraryLock() { Release(); }
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

  // A session's locks on the catalog at `path`, none when no file is there yet. False (the word
  // recording why) when the library is in use or a lock cannot be taken.
  // `shared`: a session that only reads (a library opened read only) holds the writer byte shared,
  // as one through a read-only descriptor does: it keeps the sessions that write out, not another
  // one that reads.
  // `subject` names the catalog in the word when it cannot be opened to be locked.
  bool LockSession(runtime::Platform& platform, const std::string& path, bool direct, EngineStatus& word,
                   bool shared = false, StatusSubject subject = StatusSubject::YourClb);
  // Before a commit renames its new catalog `prepared` and then the archive into place: keeps the
  // readers out of the catalog at `path` (the session's, or the one a create finds there now) and
  // locks `prepared` as the session's catalog. Waits for the reads in flight.
  bool LockCommit(runtime::Platform& platform, const std::string& path, const std::string& prepared,
                  EngineStatus& word);
  // The first half of LockCommit, for a commit that writes the caller's catalog in place: keeps the
  // readers out of the catalog at `path`, once the reads in flight are over.
  bool KeepReadersOut(runtime::Platform& platform, const std::string& path, EngineStatus& word);
  // A reader's lock on the catalog at `path` for the length of a read. Where no catalog can be
  // opened there is nothing to lock, and the read goes on; so too when `own` holds the session of
  // that catalog: its calls come one at a time, so none is halfway through a change.
  bool LockReading(runtime::Platform& platform, const char* path, const LibraryLock& own, EngineStatus& word);
  // Lets every lock go.
  void Release();

 private:
  // The reader byte exclusive, once the readers that hold it let it go (EAGAIN when they keep it).
  bool TakeFromReaders(int fd);
  // A read-only session's lock: the reader byte shared for its life, past the gate.
  bool LockReader(const std::string& path, EngineStatus& word, StatusSubject subject);
  // Takes `kind` on the byte `offset` from the writer byte; EAGAIN when another holds it.
  bool Take(int fd, runtime::LockKind kind, int offset, bool wait);
  // Opens the catalog at `path` and takes the writer byte (shared when `shared`, or when the file
  // can only be read); false with `fd` 0 and errno set when it fails, true with `fd` 0 when there is
  // no file or no lock is kept.
  bool TakeWriter(const std::string& path, bool shared, int& fd);
  // Whether `path` still names the file open as `fd`.
  bool StillNamed(const char* path, int fd);
  // Whether the two descriptors are open on one file.
  bool SameFile(int fd, int other);

  runtime::Platform* platform_ = nullptr;
  int session_ = 0;     // holds the session's locks on the caller's catalog
  int successor_ = 0;   // holds them on the catalog a commit is putting in its place
  bool writable_ = true;
};

}  // namespace daruze::library
