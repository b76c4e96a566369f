// The result of every operation of the member archive.
#pragma once

#include <cstdint>

#include "compression/coder_channel.h"

namespace daruze::archive {

enum class ArchiveCode : int16_t {
  Done = 1,                 // the operation or step succeeded
  Absent = 0,               // the wanted member is not in the archive
  StepFailed = -1,          // an inner step failed (never returned by an operation)
  NoArchive = -2,           // the archive is missing or cannot be opened or created
  NoDestination = -3,       // the destination file cannot be created (extract)
  NoSource = -4,            // the source file cannot be opened (add)
  OutputFailed = -5,        // the destination or the coder's output could not be written
  SourceFailed = -6,        // the source cannot be positioned or its stamp read (add)
  ArchiveWriteFailed = -7,  // writing or cutting the archive failed
  ArchiveReadFailed = -8,   // reading or positioning the archive failed
  ArchiveDamaged = -9,      // the archive's contents are inconsistent
  OutOfMemory = -10,        // a memory block could not be obtained
};

constexpr bool Failed(ArchiveCode code) { return static_cast<int16_t>(code) < 0; }

// What the coder's status means for a member operation: Done while it is Ok.
inline ArchiveCode CoderResult(const compression::CoderChannel& channel) {
  const runtime::EngineStatus& status = channel.status;
  if (status.ok()) return ArchiveCode::Done;
  if (runtime::ConditionOf(status) == runtime::StatusCondition::NoMemory) return ArchiveCode::OutOfMemory;
  if (runtime::OperationOf(status) == runtime::StatusOperation::Writing) return ArchiveCode::OutputFailed;
  return ArchiveCode::ArchiveDamaged;
}

}  // namespace daruze::archive
