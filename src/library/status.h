// The engine's status: the one form in which every part of the engine reports how an operation
// ended. A failure says what failed (its medium and operation), on which file (the word's subject,
// and the file itself where the word names another), with which condition and which system error;
// a refusal that records no condition says what kind it is. The 16-bit word of the C interface is
// made from it by WordOf, the public Status of the C++ interface by PublicStatus, and nothing else
// makes either from the engine's failures.
//
// The archive reports in codes of its own (archive/archive_code.h); they become an engine status at
// the archive's border, in FromArchive, and nowhere else.
#pragma once

#include <string>

#include "archive/archive_code.h"
#include "daruze/daruze.hpp"
#include "library/status_word.h"

namespace daruze::library {

struct EngineStatus {
  using Kind = daruze::Status::Kind;

  Kind kind = Kind::Ok;
  // Subject, medium, operation and condition, laid out as the 16-bit word lays them out.
  StatusWord word = 0;
  // The system error behind the condition; 0 when none is known.
  int error = 0;
  // The file that failed, where the word names another for its own reasons (the coder's output
  // while adding is the library's archive, though the word names the image file); None: the word's.
  StatusSubject file = StatusSubject::None;
  // Where the failure was found, when there is more to say than the word does.
  std::string detail;

  EngineStatus() = default;
  // A status that starts from a caller's word: its subject, and any failure it carries, stay.
  EngineStatus(StatusWord callerWord) { Store(callerWord); }  // NOLINT: a word is a status

  bool ok() const { return kind == Kind::Ok; }
  static EngineStatus Ok() { return {}; }
  // Whether the status carries exactly this word.
  friend bool operator==(const EngineStatus& status, StatusWord word) { return status.word == word; }
  // Stores a whole word in place of what was recorded (a fixed word, such as CatalogFullStatus).
  void Store(StatusWord whole) {
    kind = HasFailure(whole) ? Kind::Failed : Kind::Ok;
    word = whole;
    error = 0;
    file = StatusSubject::None;
    detail.clear();
  }
  static EngineStatus Of(Kind kind, StatusWord word = 0, int error = 0) {
    EngineStatus status;
    status.kind = kind;
    status.word = word;
    status.error = error;
    return status;
  }
  // An engine operation that returned `done` with `recorded` recorded: Ok; a refusal when no
  // condition was recorded; else the failure, where `lastError` stands in for an error number the
  // status does not know (an archive code carries none).
  static EngineStatus OfCall(bool done, const EngineStatus& recorded, int lastError) {
    if (done) return Ok();
    if (!HasFailure(recorded.word)) return Of(Kind::Refused, recorded.word);
    EngineStatus status = recorded;
    status.kind = Kind::Failed;
    if (status.error == 0) status.error = lastError;
    return status;
  }
};

// The operations of the word (status_word.h), on the status that carries it.
constexpr bool HasFailure(const EngineStatus& status) { return HasFailure(status.word); }
inline void SetStatusSubject(StatusSubject subject, EngineStatus& status) { SetStatusSubject(subject, status.word); }
// Right after a failed platform call: the operation and medium of `kind`, the condition derived from
// `error`, and `error` itself; the subject stays.
inline void RecordFailure(uint16_t kind, EngineStatus& status, int error) {
  RecordFailure(kind, status.word, error);
  status.kind = EngineStatus::Kind::Failed;
  status.error = error;
  status.file = StatusSubject::None;
  status.detail.clear();
}
constexpr StatusSubject SubjectOf(const EngineStatus& status) { return SubjectOf(status.word); }
constexpr StatusMedium MediumOf(const EngineStatus& status) { return MediumOf(status.word); }
constexpr StatusOperation OperationOf(const EngineStatus& status) { return OperationOf(status.word); }
constexpr StatusCondition ConditionOf(const EngineStatus& status) { return ConditionOf(status.word); }
// The first status when it carries a failure, else the second.
inline const EngineStatus& FirstFailure(const EngineStatus& first, const EngineStatus& second) {
  return HasFailure(first) ? first : second;
}

// What the archive was asked to do when its code came back: adding a member writes the coder's
// output into the library's archive, where extracting writes it into the image file.
enum class ArchiveTask : uint8_t { Reading, Adding };

// The engine status of an archive code, with the error number of the last failed call behind it.
// Done is Ok, Absent a refusal (NoSuchMember) whose word records nothing.
EngineStatus FromArchive(archive::ArchiveCode code, int error, ArchiveTask task = ArchiveTask::Reading);

// The 16-bit word of a status, as the C interface reports it.
constexpr StatusWord WordOf(const EngineStatus& status) { return status.word; }

// The public status of the C++ interface.
daruze::Status PublicStatus(const EngineStatus& status);

}  // namespace daruze::library
