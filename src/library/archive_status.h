// The status word that stands for a result of the member archive. Done and Absent (and any value
// the archive does not return) give 0, which the entry operations take as success; a failure gives
// a whole word naming the file involved, stored in place of the caller's word.
#pragma once

#include "archive/archive_code.h"
#include "library/status_word.h"

namespace daruze::library {

StatusWord ArchiveCodeToStatus(archive::ArchiveCode code);

}  // namespace daruze::library
