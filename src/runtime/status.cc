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

}  // namespace daruze::runtime
