/*
 * Translates member-archive results into status words through one switch, telling failures apart
 * by operation and by the file involved.
 */
#include "library/archive_status.h"

namespace daruze::library {
namespace {

// Fixes the condition and the medium; running out of memory needs others and calls MakeStatus
// directly.
constexpr StatusWord Failure(StatusOperation operation, StatusSubject subject) {
  return MakeStatus(StatusCondition::UnknownError, operation, StatusMedium::File, subject);
}

}  // namespace

StatusWord ArchiveCodeToStatus(archive::ArchiveCode code) {
  using archive::ArchiveCode;
  switch (code) {
    case ArchiveCode::StepFailed:
      return Failure(StatusOperation::Unknown, StatusSubject::Unknown);
    case ArchiveCode::NoArchive:
      return Failure(StatusOperation::Opening, StatusSubject::OurTemporaryClh);
    case ArchiveCode::NoDestination:
    case ArchiveCode::NoSource:
      return Failure(StatusOperation::Opening, StatusSubject::YourImage);
    case ArchiveCode::OutputFailed:
      return Failure(StatusOperation::Writing, StatusSubject::YourImage);
    case ArchiveCode::SourceFailed:
      return Failure(StatusOperation::Reading, StatusSubject::YourImage);
    case ArchiveCode::ArchiveWriteFailed:
      return Failure(StatusOperation::Writing, StatusSubject::OurTemporaryClh);
    case ArchiveCode::ArchiveReadFailed:
    // Damage gives the same word as a failed read, so StatusOfArchive looks at the code itself to
    // tell them apart.
    case ArchiveCode::ArchiveDamaged:
      return Failure(StatusOperation::Reading, StatusSubject::OurTemporaryClh);
    case ArchiveCode::OutOfMemory:
      return MakeStatus(StatusCondition::NoMemory, StatusOperation::Accessing, StatusMedium::Memory,
                        StatusSubject::System);
    case ArchiveCode::Done:
    // A missing member looks like success here; a caller that must know, as StatusOfArchive does,
    // tests for Absent first.
    case ArchiveCode::Absent:
      return 0;
  }
  return 0;
}

}  // namespace daruze::library
