#include "library/status.h"

namespace daruze::library {
namespace {

constexpr StatusFields ArchiveFailure(StatusOperation operation, StatusSubject subject) {
  return MakeStatus(StatusCondition::UnknownError, operation, StatusMedium::File, subject);
}

// The fields of an archive code; none for Done and Absent (and any value the archive does not return).
StatusFields ArchiveWord(archive::ArchiveCode code) {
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
      return {};
  }
  return {};
}

}  // namespace

EngineStatus FromArchive(archive::ArchiveCode code, int error, ArchiveTask task) {
  using archive::ArchiveCode;
  if (code == ArchiveCode::Absent) return EngineStatus::Of(EngineStatus::Kind::NoSuchMember);
  const StatusFields word = ArchiveWord(code);
  if (!word.HasFailure()) return EngineStatus::Ok();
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

// The kinds of a status are the public ones, value for value.
using PublicKind = daruze::Status::Kind;
using Kind = runtime::StatusKind;
static_assert(static_cast<int>(Kind::Ok) == static_cast<int>(PublicKind::Ok) &&
              static_cast<int>(Kind::Failed) == static_cast<int>(PublicKind::Failed) &&
              static_cast<int>(Kind::Refused) == static_cast<int>(PublicKind::Refused) &&
              static_cast<int>(Kind::NoSuchEntry) == static_cast<int>(PublicKind::NoSuchEntry) &&
              static_cast<int>(Kind::NoSuchMember) == static_cast<int>(PublicKind::NoSuchMember) &&
              static_cast<int>(Kind::InvalidName) == static_cast<int>(PublicKind::InvalidName) &&
              static_cast<int>(Kind::InvalidBlock) == static_cast<int>(PublicKind::InvalidBlock) &&
              static_cast<int>(Kind::InvalidArgument) == static_cast<int>(PublicKind::InvalidArgument) &&
              static_cast<int>(Kind::NotOpen) == static_cast<int>(PublicKind::NotOpen) &&
              static_cast<int>(Kind::HostError) == static_cast<int>(PublicKind::HostError));

daruze::Status PublicStatus(const EngineStatus& status) {
  daruze::Status result = daruze::Status::Of(
      static_cast<PublicKind>(status.kind), static_cast<daruze::Subject>(status.subject),
      static_cast<daruze::Medium>(status.medium), static_cast<daruze::Operation>(status.operation),
      static_cast<daruze::Condition>(status.condition), status.error);
  if (status.file != StatusSubject::None) result.AboutFile(static_cast<daruze::Subject>(status.file));
  if (!status.detail.empty()) result.WithDetail(status.detail);
  return result;
}

}  // namespace daruze::library
