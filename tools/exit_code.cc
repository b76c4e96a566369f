/*
 * Maps failures to the program's exit codes and writes the matching lines on standard error. A
 * status is judged by its kind first, then for some kinds by its condition, and last by its error
 * number, which goes through the same table as a plain errno. The Fail functions print and hand
 * back the code, so a command can report and return in one statement.
 */
#include "exit_code.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "names.h"

namespace daruze::tools {

ExitCode ExitCodeOfError(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kExitFull;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case EAGAIN:  // a lock held by another process
    case EXDEV: return kExitAccess;
    case ENOENT:
    case ENOTDIR: return kExitNotFound;
    case ENOMEM:
    case EMFILE:
    case ENFILE: return kExitResources;
    default: return kExitFailed;
  }
}

ExitCode ExitCodeOf(const Status& status) {
  switch (status.kind()) {
    case Status::Kind::Ok: return kExitOk;
    case Status::Kind::NoSuchEntry:
    case Status::Kind::NoSuchMember: return kExitFaults;
    case Status::Kind::InvalidName:
    case Status::Kind::InvalidBlock: return kExitUsage;
    case Status::Kind::HostError: return ExitCodeOfError(status.error());
    // Only this kind goes on to the condition below; the others are settled in this switch.
    case Status::Kind::Failed: break;
    default: return kExitFailed;
  }
  switch (status.condition()) {
    case Condition::NotFound: return kExitNotFound;
    case Condition::ReadOnly:
    case Condition::Exists:
    case Condition::CrossDeviceRename: return kExitAccess;
    case Condition::Full: return kExitFull;
    case Condition::NoMemory:
    case Condition::TooManyOpenFiles: return kExitResources;
    default: return ExitCodeOfError(status.error());
  }
}

bool InUse(const Status& status) {
  // Kind, word and error must all match. A status with EAGAIN but another kind or word gets its
  // ordinary description in Fail, not the in-use message.
  return status.kind() == Status::Kind::Failed && status.word() == 0x2128 && status.error() == EAGAIN;
}

std::string Described(const Status& status) {
  std::string text = status.Describe();
  // A file held to the process's size limit (ulimit -f) fails with EFBIG, whose own text does not
  // say that the limit is the cause.
  if (status.error() == EFBIG) text += "; the file would pass the process's file-size limit (ulimit -f)";
  return text;
}

ExitCode Fail(std::string_view what, const Status& status) {
  if (InUse(status)) {
    std::fprintf(stderr, "daruze: %s: the library is in use by another process%s%s\n", Shown(what).c_str(),
                 status.detail().empty() ? "" : ": ", Shown(status.detail()).c_str());
    return kExitAccess;
  }
  std::fprintf(stderr, "daruze: %s: %s\n", Shown(what).c_str(), Shown(Described(status)).c_str());
  return ExitCodeOf(status);
}

ExitCode Fail(std::string_view message, ExitCode code) {
  // A string_view need not end in a NUL, which %s relies on. Shown gives a string that does, and
  // the temporary lives until fprintf has returned.
  std::fprintf(stderr, "daruze: %s\n", Shown(message).c_str());
  return code;
}

void Warn(std::string_view message) { std::fprintf(stderr, "daruze: warning: %s\n", Shown(message).c_str()); }

}  // namespace daruze::tools
