// The session of changes: the engine's library files from open to close, and the entry operations
// on them (the exported functions offer the same ones). A library is opened in update mode (open with mode 2, and every created library: the work goes
// to working copies in the temporary directory, committed at close) or in direct mode (the
// caller's files are changed in place). The handle returned is the open catalog's descriptor, and
// its file position is the catalog's cursor. The session keeps it and works on it alone: its
// operations take no descriptor, so none that is not its catalog is ever read, written or closed.
//
// Every operation returns its result (a handle, or true on success) and reports a failure in the
// engine status it is given (status.h), which it never clears: a subject named replaces the one
// there, a failure recorded replaces the operation, medium and condition there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "archive/member_archive.h"
#include "library/catalog_index.h"
#include "library/held_byte.h"
#include "library/held_records.h"
#include "library/session_state.h"
#include "library/status.h"
#include "runtime/platform.h"

namespace daruze::library {

constexpr int16_t kUpdateMode = 2;

// Stored in place of the caller's word when an entry operation is given a name that cannot name an
// entry (see format::IsValidEntryName): an unknown error on the caller's image file, 0xEE27.
constexpr StatusFields InvalidNameStatus = MakeStatus(
    StatusCondition::UnknownError, StatusOperation::Unknown, StatusMedium::File, StatusSubject::YourImage);

// Stored in place of the caller's word when a catalog holds more records than the library's
// interface can count: the catalog is full. At open (0x1128; the catalog is not opened), and when
// an entry update would append a record beyond the limit (0x1424; nothing is written).
constexpr StatusFields CatalogFullAtOpenStatus =
    MakeStatus(StatusCondition::Full, StatusOperation::Opening, StatusMedium::File, StatusSubject::YourClb);
constexpr StatusFields CatalogFullStatus = MakeStatus(StatusCondition::Full, StatusOperation::Writing,
                                                    StatusMedium::File, StatusSubject::OurTemporaryClb);

// Stored in place of the caller's word when DARUZE_ENTRYEXTRACT finds no member of the name: the
// member was not found reading the archive, 0x4325.
constexpr StatusFields MemberNotFoundStatus = MakeStatus(StatusCondition::NotFound, StatusOperation::Reading,
                                                       StatusMedium::File, StatusSubject::OurTemporaryClh);

class ChangeSession {
 public:
  // `recordLimit`: the most records a catalog may hold through this session (the engine's option).
  // The catalog is indexed when the archive keeps its indexes (Options::keepIndexes); without, every
  // look-up walks the file.
  ChangeSession(runtime::Platform& platform, archive::MemberArchive& archive, uint32_t recordLimit = UINT32_MAX)
      : platform_(platform), archive_(archive), recordLimit_(recordLimit), indexing_(archive.indexes.Keeping()) {}
  ChangeSession(const ChangeSession&) = delete;
  ChangeSession& operator=(const ChangeSession&) = delete;

  // Opens an existing library; `count` receives the number of records, deleted ones included.
  // Returns the catalog handle, or 0. `readOnly` opens it to be read only, as direct mode does with
  // the catalog opened for reading: nothing is copied, and entry changes are refused. A library
  // that is open already is given up first, as CloseAbort would (open and create alike).
  int Open(const char* catalogPath, int16_t mode, uint32_t& count, EngineStatus& word, bool readOnly = false);
  // Starts a new, empty library in update mode; the caller's files are replaced at close.
  int Create(const char* catalogPath, EngineStatus& word);
  // The open library's catalog handle, which Open and Create returned; 0 when none is open. The
  // operations below work on it: with none open they fail as a call on a bad descriptor would.
  int CatalogHandle() const { return state_.catalogHandle; }
  // Compacts the catalog when records were deleted, closes it and commits. A failed compaction or
  // close gives up the changes.
  bool Close(EngineStatus& word);
  // Closes the catalog and gives the changes up (in direct mode they are already made).
  bool CloseAbort(EngineStatus& word);

  bool EntryGetNext(EntryFields& info, EngineStatus& word);
  bool EntryGetById(uint32_t ordinal, EntryFields& info, EngineStatus& word);
  bool EntryExists(const char* name, uint32_t& index, EngineStatus& word);

  // The entry operations refuse an invalid name before they touch any file (InvalidNameStatus).
  // An archive failure replaces the caller's word with the archive's status.
  //
  // Adds the entry from the image file DIRECTORY/NAME, or replaces an entry of that name (in any
  // letter case): its record is marked deleted and its member removed, then a record is appended
  // (with data.imageSize set to the file's size) and the file added to the archive. Nothing is
  // undone when a later step fails.
  bool EntryUpdate(EntryContent& data, const char* directory, const char* name, EngineStatus& word);
  // The same, for the C++ interface: from a source (a file under any name, or bytes in memory), and
  // from a member compressed beforehand.
  bool EntryUpdate(EntryContent& data, const archive::MemberSource& source, EngineStatus& word);
  bool EntryUpdate(EntryContent& data, const char* name, const archive::PackedMember& member, EngineStatus& word);
  // EntryUpdate of each member compressed beforehand, under its name, with the blocks of `data` at
  // the same place (their imageSize is set): the same files as one after the other. Entries that
  // replace none (their names distinct and held by neither file) are written in one pass over each
  // file, and when the archive cannot take them none is added (their records are cut off again);
  // any other batch goes one by one, stopping at the first that fails. `added` receives how many
  // were added.
  bool EntriesUpdate(std::span<EntryContent> data, std::span<const archive::PackedMember> members, size_t& added,
                     EngineStatus& word);
  // Recreates DIRECTORY/NAME from the archive beside `catalogPath`, which need not be open. False
  // with MemberNotFoundStatus when the archive holds no such member (then no file is written).
  bool EntryExtract(const char* catalogPath, const char* directory, const char* name,
                    EngineStatus& word);
  // Marks the entry's record deleted and removes its member; false with no condition recorded when
  // the catalog holds no such entry.
  bool EntryRemove(const char* name, EngineStatus& word);

  const SessionState& State() const { return state_; }

  // The engine's machine, unwatched, with its end byte that an appending session holds back: every
  // open or create that may write first finishes what an appending session left (RecoverAppending)
  // through it, whichever commit this session makes. Without one the session's own platform
  // recovers, and no session appends.
  // `records`, beneath the machine, keeps the records of an appending session's catalog back
  // (HeldRecords): without it the catalog goes through a working copy.
  void UseMachine(HeldByte* machine, HeldRecords* records = nullptr) {
    hold_ = machine;
    records_ = records;
  }
  // Lets update-mode sessions that only add members commit by appending (see appending.h), with the
  // machine's hold keeping the end byte back; the C functions' sessions always copy.
  void AllowAppendingCommit() { appendingAllowed_ = true; }

  // For the C++ interface: the number of records, and every field of one (from the index when it
  // is ready). The catalog's position moves as EntryGetById moves it.
  bool Count(uint32_t& count, EngineStatus& word) {
    return Opened(StatusOperation::Reading, word) && CountEntries(state_.catalogHandle, count, word);
  }
  bool RecordAt(uint32_t ordinal, CatalogIndex::Record& record, EngineStatus& word);
  // Every record in ordinal order to `visit`, as RecordAt of each ordinal in turn gives them and
  // leaves the position; false at the first that cannot be read.
  bool Records(const std::function<void(uint32_t, const CatalogIndex::Record&)>& visit, EngineStatus& word);

 private:
  // CloseAbort of the open library, if one is, against a word of its own: a second open must not
  // leave the first one's handle and working copies behind for ever.
  void GiveUpOpenLibrary();
  struct CallerPaths {
    std::string catalog;
    std::string archive;
  };
  // The caller's paths, links followed, with nothing touched. False when a link cannot be followed
  // (Reading), or when the archive path names the catalog itself (an unknown error of `operation`
  // on the caller's archive): the two files of a library must be two.
  bool ResolvePaths(const char* catalogPath, StatusOperation operation, CallerPaths& paths, EngineStatus& word);
  // Gives up the library open before, then sets the caller's paths and clears the flags, as every
  // open and create does once its paths are known.
  void Begin(CallerPaths&& paths, bool updateMode);
  // Whether a library is open; records the failure of `operation` on a bad descriptor when none is.
  bool Opened(StatusOperation operation, EngineStatus& word) const;
  // What the catalog handle's words name: the working catalog, or the caller's while it stays in
  // place.
  StatusSubject CatalogSubject() const {
    return state_.catalogInPlace ? StatusSubject::YourClb : StatusSubject::OurTemporaryClb;
  }
  // Whether the image file can be added: it exists, is a regular file, fits a record and can be
  // opened for reading; its size goes into `data`.
  bool CheckImage(const std::string& imagePath, EntryContent& data, EngineStatus& word);
  // What an entry change checks before it touches a file: an open library, then the name (refused
  // with InvalidNameStatus); failures name the working catalog.
  bool AdmitEntryChange(const char* name, EngineStatus& word) const;
  // Makes both working copies in the temporary directory, anonymous where its file system allows
  // it (see runtime::OwnFile); false (Creating recorded) when either cannot be made.
  bool MakeWorkingCopies(EngineStatus& word);
  // Copies the caller's files to the working copies after a space test.
  bool FillWorkingCopies(EngineStatus& word);

  // Whether the index agrees with the catalog behind the handle: it is kept while the file's stamp
  // is the index's, built anew otherwise; false when the catalog cannot be indexed (then the walks
  // answer). A session opened to read, or one whose catalog stays in place, builds it only for its
  // third look-up (or for `needed`, a walk over every record or a batch): one or two look-ups in a
  // big catalog cost less as walks, which keep nothing, than as an index of every record.
  bool IndexReady(int handle, bool needed = false);
  // After a change of the library's own: the index takes the file's new stamp (dropped when the
  // stamp cannot be had).
  void IndexFollows(int handle);
  // CountRecords and FindRecord of a sound catalog, as a RecordScan (no word is recorded for the
  // catalog: nothing when it is not sound, and the walks then answer). ScanFind: found or not
  // (the handle left where FindRecord leaves it, a failed seek recorded), or none.
  bool ScanCount(int handle, uint32_t& count);
  std::optional<bool> ScanFind(int handle, const char* name, uint32_t& index, EngineStatus& word);
  // FindRecord, from the index when it is ready.
  bool FindEntry(int handle, const char* name, uint32_t& index, EngineStatus& word);
  // The number of records, for the record limit.
  bool CountEntries(int handle, uint32_t& count, EngineStatus& word);
  // Whether EntriesUpdate may write the members in one pass: two or more, the library writable and
  // indexed, every name admitted, distinct, and held by neither file, and room for the records.
  bool AppendableTogether(int handle, std::span<const archive::PackedMember> members);
  // The steps of an entry update once the image has been checked: the old record marked and its
  // member removed, a record appended, then `addMember`.
  bool ChangeEntry(int handle, EntryContent& data, const char* name, EngineStatus& word,
                   const std::function<EngineStatus()>& addMember);
  // MarkDeleted of the record `ordinal`, at the position, with the index kept in step.
  bool MarkEntryDeleted(int handle, uint32_t ordinal, EngineStatus& word);

  // Before a change of the archive in an appending session: a change that only adds members not in
  // the archive (`names`) to an archive that ends with its end byte begins or goes on appending;
  // any other (`rewrites`) turns the session into one with a working copy of the archive, as the
  // session would have had from its open. True when the change may go ahead.
  bool ReadyArchive(std::span<const std::string> names, bool rewrites, EngineStatus& word);
  // The archive as the session has it, copied to the working copy; the caller's archive is cut
  // back to what it was and its journal removed. A catalog in place goes to its working copy
  // first (MoveCatalogToWorkingCopy). From then on the session is an ordinary one.
  bool MoveArchiveToWorkingCopy(EngineStatus& word);
  // The catalog as the handle shows it, written to the working copy, which the handle stands for
  // from then on, at the same position.
  bool MoveCatalogToWorkingCopy(EngineStatus& word);
  // Gives the caller's archive back its old length and removes the journal (an appending session
  // that is given up).
  void UndoAppending();
  // RecoverAppending of the caller's files, through the machine.
  bool Recover(EngineStatus& word);

  runtime::Platform& platform_;
  archive::MemberArchive& archive_;
  HeldByte* hold_ = nullptr;
  HeldRecords* records_ = nullptr;
  // The archive's stamp when an appending session began to append.
  runtime::FileStamp appendStamp_;
  bool appendingAllowed_ = false;
  const uint32_t recordLimit_;
  SessionState state_;
  const bool indexing_;
  std::optional<CatalogIndex> index_;
  // A session opened to read, or one whose catalog stays in place: the index waits for its
  // look-ups (see IndexReady).
  bool lazyIndex_ = false;
  unsigned lookups_ = 0;
  // The record the last walk's search found, for the look-up of its ordinal that follows.
  struct Found {
    uint32_t ordinal = 0;
    int64_t offset = 0;
    runtime::FileStamp stamp;
  };
  std::optional<Found> lastFound_;
  // The name the last scan did not find, with the number of records and the catalog's end, while
  // the catalog's stamp is the one it had: a second look-up of it needs no scan.
  struct Absent {
    std::string name;
    uint32_t count = 0;
    int64_t end = 0;
    runtime::FileStamp stamp;
  };
  std::optional<Absent> lastAbsent_;
  // The stamp of a catalog that could not be indexed, so it is not walked twice per call.
  std::optional<runtime::FileStamp> unindexable_;
};

}  // namespace daruze::library
