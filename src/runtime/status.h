// The status: the one form in which every layer below the interfaces reports how an operation ended,
// the coder, the archive and the engine alike. A failure says what failed (its medium and operation),
// on which file (the subject, and the file itself where the subject names another), with which
// condition and which system error; a refusal that records no condition says what kind it is.
//
// The fields are plain values. A routine names its subject first, and a failure records its
// operation, medium and condition; the subject stays. How they are packed into the C interface's
// 16-bit word, and how a host's earlier word is taken in, is the C adapter's (library/capi/).
#pragma once

#include <cstdint>
#include <string>

namespace daruze::runtime {

enum class StatusSubject : uint8_t {
  None = 0,
  System = 1,             // the system itself (with the medium Memory)
  OurTemporary = 2,       // a temporary file of the library, not further named
  OurTemporaryImage = 3,  // a temporary image file of the library
  OurTemporaryClb = 4,    // the working copy of the catalog (direct mode: the open catalog)
  OurTemporaryClh = 5,    // the working copy of the archive
  Your = 6,               // the caller's, not further named
  YourImage = 7,          // the caller's image file
  YourClb = 8,            // the caller's catalog file
  YourClh = 9,            // the caller's archive file
  Unknown = 14,
};

// The medium's values are those of the C++ interface's Medium; a successful open marks File beside
// what was there, so the field may hold more than one.
enum class StatusMedium : uint8_t { None = 0, Disk = 0x10, File = 0x20, Memory = 0x40 };
constexpr StatusMedium operator|(StatusMedium a, StatusMedium b) {
  return static_cast<StatusMedium>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

enum class StatusOperation : uint8_t {
  None = 0,
  Opening = 1,
  Creating = 2,
  Reading = 3,  // also seeking, asking a position, a length or the end, looking a file up
  Writing = 4,  // also setting a length
  Closing = 5,
  Deleting = 6,
  Renaming = 7,
  Accessing = 8,  // asking free space; memory
  Unknown = 14,
};

enum class StatusCondition : uint8_t {
  None = 0,
  Full = 1,
  ReadOnly = 2,
  Exists = 3,
  NotFound = 4,
  TooManyOpenFiles = 5,
  NoMemory = 6,
  CrossDeviceRename = 7,
  UnknownError = 14,
};

// The four fields together: a fixed failure (a full disk, a library in use) is stored whole.
struct StatusFields {
  StatusSubject subject = StatusSubject::None;
  StatusMedium medium = StatusMedium::None;
  StatusOperation operation = StatusOperation::None;
  StatusCondition condition = StatusCondition::None;

  constexpr bool HasFailure() const { return condition != StatusCondition::None; }
  friend constexpr bool operator==(const StatusFields&, const StatusFields&) = default;
};

constexpr StatusFields MakeStatus(StatusCondition condition, StatusOperation operation, StatusMedium medium,
                                  StatusSubject subject) {
  return StatusFields{subject, medium, operation, condition};
}

// What a failed call records besides its condition: the operation and the medium.
struct FailedStep {
  StatusOperation operation = StatusOperation::None;
  StatusMedium medium = StatusMedium::None;
};
constexpr FailedStep FailureKind(StatusOperation operation, StatusMedium medium) { return {operation, medium}; }

// The condition an error number stands for; never None.
StatusCondition ConditionFromError(int error);

// How an operation ended.
enum class StatusKind : uint8_t {
  Ok,
  Failed,           // the fields say what failed, `error` why when a system call failed
  Refused,          // refused without recording a condition
  NoSuchEntry,      // the catalog holds no live record of that name
  NoSuchMember,     // the archive holds no member of that name
  InvalidName,      // not an entry name
  InvalidBlock,     // block 1 is neither empty nor of a kind the catalog takes
  InvalidArgument,  // an argument outside what the call takes
  NotOpen,          // no library is open
  HostError,        // a system call failed outside the fields' vocabulary; `error` holds its number
};

struct EngineStatus {
  using Kind = StatusKind;

  Kind kind = Kind::Ok;
  StatusSubject subject = StatusSubject::None;
  StatusMedium medium = StatusMedium::None;
  StatusOperation operation = StatusOperation::None;
  StatusCondition condition = StatusCondition::None;  // None: no failure is recorded
  // The system error behind the condition; 0 when none is known.
  int error = 0;
  // The file that failed, where the subject names another for its own reasons (the coder's output
  // while adding is the library's archive, though the subject is the image file); None: the
  // subject's.
  StatusSubject file = StatusSubject::None;
  // Where the failure was found, when there is more to say than the fields do.
  std::string detail;

  bool ok() const { return kind == Kind::Ok; }
  static EngineStatus Ok() { return {}; }
  constexpr StatusFields fields() const { return {subject, medium, operation, condition}; }
  // Stores whole fields in place of what was recorded (a fixed failure, such as a full catalog).
  void Store(const StatusFields& whole) {
    kind = whole.HasFailure() ? Kind::Failed : Kind::Ok;
    Take(whole);
    error = 0;
    file = StatusSubject::None;
    detail.clear();
  }
  // Takes the four fields and nothing else.
  void Take(const StatusFields& whole) {
    subject = whole.subject;
    medium = whole.medium;
    operation = whole.operation;
    condition = whole.condition;
  }
  static EngineStatus Of(Kind kind, const StatusFields& fields = {}, int error = 0) {
    EngineStatus status;
    status.kind = kind;
    status.Take(fields);
    status.error = error;
    return status;
  }
  // An operation that returned `done` with `recorded` recorded: Ok; a refusal when no condition was
  // recorded; else the failure, where `lastError` stands in for an error number the status does not
  // know.
  static EngineStatus OfCall(bool done, const EngineStatus& recorded, int lastError) {
    if (done) return Ok();
    if (!recorded.fields().HasFailure()) return Of(Kind::Refused, recorded.fields());
    EngineStatus status = recorded;
    status.kind = Kind::Failed;
    if (status.error == 0) status.error = lastError;
    return status;
  }
};

constexpr bool HasFailure(const EngineStatus& status) { return status.condition != StatusCondition::None; }
// Names the subject; the other fields stay.
inline void SetStatusSubject(StatusSubject subject, EngineStatus& status) { status.subject = subject; }
// Marks the file medium beside what the medium holds (an open, whether or not it succeeds).
inline void MarkFileMedium(EngineStatus& status) { status.medium = status.medium | StatusMedium::File; }
// Right after a failed platform call: the operation and medium of `kind`, the condition derived from
// `error`, and `error` itself; the subject stays.
void RecordFailure(FailedStep kind, EngineStatus& status, int error);
constexpr StatusSubject SubjectOf(const EngineStatus& status) { return status.subject; }
constexpr StatusMedium MediumOf(const EngineStatus& status) { return status.medium; }
constexpr StatusOperation OperationOf(const EngineStatus& status) { return status.operation; }
constexpr StatusCondition ConditionOf(const EngineStatus& status) { return status.condition; }
// A failure whose condition is not told (UnknownError): the operation and medium of `kind`, and
// `error`, the error number behind it (0 when none is known); the subject stays.
void RecordUnknownFailure(FailedStep kind, EngineStatus& status, int error);
// Damage found in the subject's bytes, not reported by a call: the fields say it could not be
// read, no error number is behind it, and the detail says what mends it; the subject stays.
void RecordDamage(EngineStatus& status);
// Whether the status is damage that RecordDamage recorded (a failed read of the same fields is not).
bool IsDamage(const EngineStatus& status);
// Memory that could not be had: the system's memory, whatever the subject was.
void RecordNoMemory(EngineStatus& status, int error);
// The first status when it carries a failure, else the second.
inline const EngineStatus& FirstFailure(const EngineStatus& first, const EngineStatus& second) {
  return HasFailure(first) ? first : second;
}

}  // namespace daruze::runtime
