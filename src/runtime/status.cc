#include "runtime/status.h"

#include <cerrno>

namespace daruze::runtime {

void SetStatusSubject(StatusSubject subject, StatusWord& word) {
  word = static_cast<StatusWord>((word & 0xFFF0) | (static_cast<unsigned>(subject) & 0x0F));
}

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

void RecordFailure(uint16_t kind, StatusWord& word, int error) {
  word = static_cast<StatusWord>((static_cast<unsigned>(ConditionFromError(error)) << 12) |
                                 (kind & 0x0FF0) | (word & 0x000F));
}

void RecordUnknownFailure(uint16_t kind, EngineStatus& status, int error) {
  status.word = static_cast<StatusWord>((static_cast<unsigned>(StatusCondition::UnknownError) << 12) |
                                        (kind & 0x0FF0) | (status.word & 0x000F));
  status.kind = EngineStatus::Kind::Failed;
  status.error = error;
  status.file = StatusSubject::None;
  status.detail.clear();
}

namespace {
constexpr const char* kDamageDetail = "it is damaged; salvage (daruze salvage) writes what can be read into a new library";
}  // namespace

void RecordDamage(EngineStatus& status) {
  RecordUnknownFailure(FailureKind(StatusOperation::Reading, StatusMedium::File), status, 0);
  status.detail = kDamageDetail;
}

bool IsDamage(const EngineStatus& status) {
  return status.kind == EngineStatus::Kind::Failed && status.detail == kDamageDetail;
}

void RecordNoMemory(EngineStatus& status, int error) {
  status.Store(MakeStatus(StatusCondition::NoMemory, StatusOperation::Accessing, StatusMedium::Memory,
                          StatusSubject::System));
  status.error = error;
}

}  // namespace daruze::runtime
