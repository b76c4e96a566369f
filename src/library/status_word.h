// The status word: the caller's 16-bit report of what failed. Four 4-bit fields: subject (bits 0-3,
// whose file), medium (4-7, disk, file or memory), operation (8-11, what was being done) and
// condition (12-15, why; 0 means no failure is recorded). The library never clears a caller's word:
// a routine names its subject first, and the checked primitives merge a failure into the word.
#pragma once

#include <cstdint>
#include <string>

namespace daruze::library {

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

// Values as they stand in the word.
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

// What a failed primitive records besides its condition: the operation in bits 8-11 and the medium.
constexpr uint16_t FailureKind(StatusOperation operation, StatusMedium medium) {
  return static_cast<uint16_t>((static_cast<unsigned>(operation) << 8) | static_cast<unsigned>(medium));
}

// Stored whole, in place of the caller's word, when a free-space test fails.
constexpr StatusWord DiskFullStatus =
    MakeStatus(StatusCondition::Full, StatusOperation::Accessing, StatusMedium::Disk, StatusSubject::Your);

// Puts `subject` in bits 0-3; the other fields stay.
void SetStatusSubject(StatusSubject subject, StatusWord& word);

// The condition an error number stands for; never None.
StatusCondition ConditionFromError(int error);

// Right after a failed platform call: the word keeps its subject, takes the operation and medium
// of `kind` (see FailureKind) and the condition derived from `error`.
void RecordFailure(uint16_t kind, StatusWord& word, int error);

// The first word when it carries a failure, else the second.
constexpr StatusWord FirstFailure(StatusWord first, StatusWord second) {
  return HasFailure(first) ? first : second;
}

// The word in words: "cannot read the caller's archive file: not found". The one table of the
// library's descriptions, which the C++ interface and the program use too.
std::string Describe(StatusWord word);
// What failed: "cannot read the caller's archive file".
std::string DescribeAction(StatusWord word);
// Why, as the condition says it: "not found".
const char* ReasonText(StatusCondition condition);

}  // namespace daruze::library
