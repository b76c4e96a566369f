#include "library/status.h"

namespace daruze::library {
namespace {

constexpr StatusWord ArchiveFailure(StatusOperation operation, StatusSubject subject) {
  return MakeStatus(StatusCondition::UnknownError, operation, StatusMedium::File, subject);
}

// The word of an archive code; 0 for Done and Absent (and any value the archive does not return).
StatusWord ArchiveWord(archive::ArchiveCode code) {
  using archive::ArchiveCode;
  switch (code) {
    case ArchiveCode::StepFailed:
      return ArchiveFailure(StatusOperation::Unknown, StatusSubject::Unknown);
    case ArchiveCode::NoArchive:
      return ArchiveFailure(StatusOperation::Opening, StatusSubject::OurTemporaryClh);
    case ArchiveCode::NoDestination:
    case ArchiveCode::NoSource:
      return ArchiveFailure(StatusOperation::Opening, StatusSubject::YourImage);
    case ArchiveCode::OutputFailed:
      return ArchiveFailure(StatusOperation::Writing, StatusSubject::YourImage);
    case ArchiveCode::SourceFailed:
      return ArchiveFailure(StatusOperation::Reading, StatusSubject::YourImage);
    case ArchiveCode::ArchiveWriteFailed:
      return ArchiveFailure(StatusOperation::Writing, StatusSubject::OurTemporaryClh);
    case ArchiveCode::ArchiveReadFailed:
    case ArchiveCode::ArchiveDamaged:
      return ArchiveFailure(StatusOperation::Reading, StatusSubject::OurTemporaryClh);
    case ArchiveCode::OutOfMemory:
      return MakeStatus(StatusCondition::NoMemory, StatusOperation::Accessing, StatusMedium::Memory,
                        StatusSubject::System);
    case ArchiveCode::Done:
    case ArchiveCode::Absent:
      return 0;
  }
  return 0;
}

}  // namespace

EngineStatus FromArchive(archive::ArchiveCode code, int error, ArchiveTask task) {
  using archive::ArchiveCode;
  if (code == ArchiveCode::Absent) return EngineStatus::Of(EngineStatus::Kind::NoSuchMember);
  const StatusWord word = ArchiveWord(code);
  if (word == 0) return EngineStatus::Ok();
  // Damage is found in the bytes, not reported by a call: an error number left by some call that
  // failed harmlessly before (a look for a file that is not there) says nothing about it.
  if (code == ArchiveCode::ArchiveDamaged) {
    EngineStatus status = EngineStatus::Of(EngineStatus::Kind::Failed, word);
    status.detail = "it is damaged; salvage (daruze salvage) writes what can be read into a new library";
    return status;
  }
  EngineStatus status = EngineStatus::Of(EngineStatus::Kind::Failed, word, error);
  if (code == ArchiveCode::OutputFailed && task == ArchiveTask::Adding) status.file = StatusSubject::OurTemporaryClh;
  return status;
}

daruze::Status PublicStatus(const EngineStatus& status) {
  daruze::Status result = daruze::Status::Of(status.kind, status.word, status.error);
  if (status.file != StatusSubject::None) result.AboutFile(static_cast<daruze::Subject>(status.file));
  if (!status.detail.empty()) result.WithDetail(status.detail);
  return result;
}

}  // namespace daruze::library
