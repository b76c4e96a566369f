// The status: the one form in which every layer below the interfaces reports how an operation ended,
// the coder, the archive and the engine alike. A failure says what failed (its medium and operation),
// on which file (the subject, and the file itself where the subject names another), with which
// condition and which system error; a refusal that records no condition says what kind it is.
//
// Subject, medium, operation and condition are kept packed as four 4-bit fields: subject (bits 0-3,
// whose file), medium (4-7, disk, file or memory), operation (8-11, what was being done) and
// condition (12-15, why; 0 means no failure is recorded). A routine names its subject first, and a
// failure merges its operation, medium and condition in; the subject stays.
#pragma once

#include <cstdint>
#include <string>

namespace daruze::runtime {

// The four fields, packed.
using StatusWord = uint16_t;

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

// Values as they stand in the packed fields.
enum class StatusMedium : uint8_t { None = 0, Disk = 0x10, File = 0x20, Memory = 0x40 };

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

constexpr StatusWord MakeStatus(StatusCondition condition, StatusOperation operation,
                                StatusMedium medium, StatusSubject subject) {
  return static_cast<StatusWord>((static_cast<unsigned>(condition) << 12) |
                                 (static_cast<unsigned>(operation) << 8) |
                                 static_cast<unsigned>(medium) | static_cast<unsigned>(subject));
}

constexpr StatusSubject SubjectOf(StatusWord word) { return static_cast<StatusSubject>(word & 0x0F); }
constexpr StatusMedium MediumOf(StatusWord word) { return static_cast<StatusMedium>(word & 0xF0); }
constexpr StatusOperation OperationOf(StatusWord word) {
  return static_cast<StatusOperation>((word >> 8) & 0x0F);
}
constexpr StatusCondition ConditionOf(StatusWord word) {
  return static_cast<StatusCondition>(word >> 12);
}
constexpr bool HasFailure(StatusWord word) { return (word & 0xF000) != 0; }

// What a failed call records besides its condition: the operation in bits 8-11 and the medium.
constexpr uint16_t FailureKind(StatusOperation operation, StatusMedium medium) {
  return static_cast<uint16_t>((static_cast<unsigned>(operation) << 8) | static_cast<unsigned>(medium));
}

// Puts `subject` in bits 0-3; the other fields stay.
void SetStatusSubject(StatusSubject subject, StatusWord& word);

// The condition an error number stands for; never None.
StatusCondition ConditionFromError(int error);

// Right after a failed platform call: the fields keep their subject, take the operation and medium
// of `kind` (see FailureKind) and the condition derived from `error`.
void RecordFailure(uint16_t kind, StatusWord& word, int error);

// The first when it carries a failure, else the second.
constexpr StatusWord FirstFailure(StatusWord first, StatusWord second) {
  return HasFailure(first) ? first : second;
}

// How an operation ended, in a word.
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
  // Subject, medium, operation and condition, packed.
  StatusWord word = 0;
  // The system error behind the condition; 0 when none is known.
  int error = 0;
  // The file that failed, where the subject names another for its own reasons (the coder's output
  // while adding is the library's archive, though the subject is the image file); None: the
  // subject's.
  StatusSubject file = StatusSubject::None;
  // Where the failure was found, when there is more to say than the fields do.
  std::string detail;

  EngineStatus() = default;
  // A status that starts from a caller's fields: its subject, and any failure they carry, stay.
  EngineStatus(StatusWord callerWord) { Store(callerWord); }  // NOLINT: packed fields are a status

  bool ok() const { return kind == Kind::Ok; }
  static EngineStatus Ok() { return {}; }
  // Whether the status carries exactly these fields.
  friend bool operator==(const EngineStatus& status, StatusWord word) { return status.word == word; }
  // Stores whole fields in place of what was recorded (a fixed failure, such as a full catalog).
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
  // An operation that returned `done` with `recorded` recorded: Ok; a refusal when no condition was
  // recorded; else the failure, where `lastError` stands in for an error number the status does not
  // know.
  static EngineStatus OfCall(bool done, const EngineStatus& recorded, int lastError) {
    if (done) return Ok();
    if (!HasFailure(recorded.word)) return Of(Kind::Refused, recorded.word);
    EngineStatus status = recorded;
    status.kind = Kind::Failed;
    if (status.error == 0) status.error = lastError;
    return status;
  }
};

// The operations of the fields, on the status that carries them.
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
// A failure whose condition is not told (UnknownError): the operation and medium of `kind`, and
// `error`, the error number behind it (0 when none is known); the subject stays.
void RecordUnknownFailure(uint16_t kind, EngineStatus& status, int error);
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
