// The word of a C++ interface's Status: the status word the C functions give for the same fields,
// packed and unpacked by the one layout of capi/word.h.
#include "daruze/daruze.hpp"
#include "library/capi/word.h"

namespace daruze {

static_assert(static_cast<int>(Medium::Disk) == static_cast<int>(runtime::StatusMedium::Disk) &&
              static_cast<int>(Medium::File) == static_cast<int>(runtime::StatusMedium::File) &&
              static_cast<int>(Medium::Memory) == static_cast<int>(runtime::StatusMedium::Memory));

Status Status::Of(Kind kind, uint16_t word, int error) {
  const runtime::StatusFields fields = capi::UnpackWord(word);
  return Of(kind, static_cast<Subject>(fields.subject), static_cast<Medium>(fields.medium),
            static_cast<Operation>(fields.operation), static_cast<Condition>(fields.condition), error);
}

uint16_t Status::word() const {
  return capi::PackWord(runtime::StatusFields{static_cast<runtime::StatusSubject>(subject_),
                                          static_cast<runtime::StatusMedium>(medium_),
                                          static_cast<runtime::StatusOperation>(operation_),
                                          static_cast<runtime::StatusCondition>(condition_)});
}

}  // namespace daruze
