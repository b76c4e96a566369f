/*
 * Turns system error numbers into conditions and writes failures into a caller's EngineStatus.
 * Record overwrites everything but the subject, so the subject must be named separately. Damage is
 * an unknown failure told apart by its detail text alone, while a memory failure replaces the
 * subject too.
 */
#include "runtime/status.h"

#include <cerrno>

namespace daruze::runtime {

// Any number not listed, 0 included, gives UnknownError, so a recorded failure still satisfies
// HasFailure.
StatusCondition ConditionFromError(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT  // Windows has no quota error of its own: its platform gives ENOSPC
    case EDQUOT:
#endif
      return StatusCondition::Full;
    case EACCES:
    case EROFS:
    case EPERM:
      return StatusCondition::ReadOnly;
    case EEXIST:
      return StatusCondition::Exists;
    case ENOENT:
    case ENOTDIR:
      return StatusCondition::NotFound;
    case EMFILE:
    case ENFILE:
      return StatusCondition::TooManyOpenFiles;
    case EXDEV:
      return StatusCondition::CrossDeviceRename;
    default:
      return StatusCondition::UnknownError;
  }
}

namespace {

void Record(FailedStep kind, StatusCondition condition, EngineStatus& status, int error) {
  status.operation = kind.operation;
  status.medium = kind.medium;
  status.condition = condition;
  status.kind = EngineStatus::Kind::Failed;
  status.error = error;
  status.file = StatusSubject::None;
  // An earlier damage text left here would make IsDamage take this failure for damage.
  status.detail.clear();
}

}  // namespace

void RecordFailure(FailedStep kind, EngineStatus& status, int error) {
  Record(kind, ConditionFromError(error), status, error);
}

void RecordUnknownFailure(FailedStep kind, EngineStatus& status, int error) {
  Record(kind, StatusCondition::UnknownError, status, error);
}

namespace {
constexpr const char* kDamageDetail = "it is damaged; salvage (daruze salvage) writes what can be read into a new library";
}  // namespace

void RecordDamage(EngineStatus& status) {
  RecordUnknownFailure(FailureKind(StatusOperation::Reading, StatusMedium::File), status, 0);
  // Set after the call above, which clears the detail.
  status.detail = kDamageDetail;
}

bool IsDamage(const EngineStatus& status) {
  // Compares the text, not the pointer, so copies of the status still match.
  return status.kind == EngineStatus::Kind::Failed && status.detail == kDamageDetail;
}

void RecordNoMemory(EngineStatus& status, int error) {
  status.Store(MakeStatus(StatusCondition::NoMemory, StatusOperation::Accessing, StatusMedium::Memory,
                          StatusSubject::System));
  // Store resets the error to 0, so it is set afterwards.
  status.error = error;
}

}  // namespace daruze::runtime
