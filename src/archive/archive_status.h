// How the member archive reports: every operation answers in a status (runtime/status.h), Ok when
// it succeeded, made where its failure is born. A failure names the file as the library's words
// always have: the archive as the library's archive (whichever archive the operation works on),
// the image file as the caller's; the condition is not told (UnknownError), but for memory; and the
// error number is that of the call that failed, 0 where the failure is found in the bytes or in
// what a call returned rather than reported by a call.
#pragma once

#include "runtime/status.h"

namespace daruze::archive {

using runtime::EngineStatus;

// The archive cannot be opened, or made where it is missing.
EngineStatus ArchiveOpenFailure(int error);
// Reading or positioning the archive failed.
EngineStatus ArchiveReadFailure(int error);
// Writing or cutting the archive failed.
EngineStatus ArchiveWriteFailure(int error);
// The archive's bytes are inconsistent (IsDamage tells it from a failed read).
EngineStatus ArchiveDamage();
// The image file cannot be opened (to add it) or made (to extract into it).
EngineStatus ImageOpenFailure(int error);
// The image file cannot be positioned or its stamp read, or it is not the file that was measured.
EngineStatus ImageReadFailure(int error);
// The image file being extracted (or the coder's output) could not be written.
EngineStatus ImageWriteFailure(int error);
// A memory block could not be had.
EngineStatus OutOfMemory(int error);
// The archive holds no member of that name: a refusal that records no failure.
EngineStatus NoSuchMember();

}  // namespace daruze::archive
