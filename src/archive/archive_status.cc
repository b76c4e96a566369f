/*
 * Builds the statuses the archive code reports. The open, read and write failures, for the archive
 * and for the image, go through FileFailure and differ only in operation and subject; damage, lack
 * of memory and an absent member are built apart, as they come from no file operation.
 */
#include "archive/archive_status.h"

namespace daruze::archive {
namespace {

using runtime::StatusMedium;
using runtime::StatusOperation;
using runtime::StatusSubject;

// The operation and the File medium together select the failure kind, while `error` is handed on
// as it came. The index passes 0 for a header cut short, where no system call failed.
EngineStatus FileFailure(StatusOperation operation, StatusSubject subject, int error) {
  EngineStatus status;
  runtime::SetStatusSubject(subject, status);
  runtime::RecordUnknownFailure(runtime::FailureKind(operation, StatusMedium::File), status, error);
  return status;
}

}  // namespace

EngineStatus ArchiveOpenFailure(int error) {
  return FileFailure(StatusOperation::Opening, StatusSubject::OurTemporaryClh, error);
}

EngineStatus ArchiveReadFailure(int error) {
  return FileFailure(StatusOperation::Reading, StatusSubject::OurTemporaryClh, error);
}

EngineStatus ArchiveWriteFailure(int error) {
  return FileFailure(StatusOperation::Writing, StatusSubject::OurTemporaryClh, error);
}

EngineStatus ArchiveDamage() {
  EngineStatus status;
  runtime::SetStatusSubject(StatusSubject::OurTemporaryClh, status);
  runtime::RecordDamage(status);
  return status;
}

EngineStatus ImageOpenFailure(int error) {
  return FileFailure(StatusOperation::Opening, StatusSubject::YourImage, error);
}

EngineStatus ImageReadFailure(int error) {
  return FileFailure(StatusOperation::Reading, StatusSubject::YourImage, error);
}

EngineStatus ImageWriteFailure(int error) {
  return FileFailure(StatusOperation::Writing, StatusSubject::YourImage, error);
}

// Unlike the others built here from an empty status, this one names no subject.
EngineStatus OutOfMemory(int error) {
  EngineStatus status;
  runtime::RecordNoMemory(status, error);
  return status;
}

EngineStatus NoSuchMember() { return EngineStatus::Of(EngineStatus::Kind::NoSuchMember); }

}  // namespace daruze::archive
