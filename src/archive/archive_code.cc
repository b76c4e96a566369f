/*
 * Turns an archive result code into a fixed English phrase; the strings are literals, so callers
 * may keep the pointer and must not free it.
 */
#include "archive/archive_code.h"

namespace daruze::archive {

const char* Describe(ArchiveCode code) {
  switch (code) {
    case ArchiveCode::Done: return "done";
    case ArchiveCode::Absent: return "no such member";
    case ArchiveCode::StepFailed: return "an inner step failed";
    case ArchiveCode::NoArchive: return "archive missing or cannot be opened";
    case ArchiveCode::NoDestination: return "destination cannot be created";
    case ArchiveCode::NoSource: return "source cannot be opened";
    case ArchiveCode::OutputFailed: return "output could not be written";
    case ArchiveCode::SourceFailed: return "source cannot be read";
    case ArchiveCode::ArchiveWriteFailed: return "archive could not be written";
    case ArchiveCode::ArchiveReadFailed: return "archive could not be read";
    case ArchiveCode::ArchiveDamaged: return "archive damaged";
    case ArchiveCode::OutOfMemory: return "out of memory";
  }
  // Reached only by a value that is no enumerator, such as one cast from an integer. With no
  // default case above, compilers can warn when a new enumerator lacks its phrase.
  return "unknown archive code";
}

}  // namespace daruze::archive
