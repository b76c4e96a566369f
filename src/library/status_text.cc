/*
 * Puts the fields of a status into an English sentence. DescribeAction words what failed from the
 * operation, the medium and the subject, ReasonText words the cause from the condition, and
 * Describe joins the two with a colon. The tables return string literals, so their pointers stay
 * valid and nobody frees them.
 */
#include "library/status_text.h"

namespace daruze::library {

using runtime::StatusCondition;
using runtime::StatusFields;
using runtime::StatusMedium;
using runtime::StatusOperation;
using runtime::StatusSubject;

namespace {

// The verb follows "cannot ", hence the bare form. None and Unknown have no case of their own and
// become "use".
const char* Verb(StatusOperation operation) {
  switch (operation) {
    case StatusOperation::Opening: return "open";
    case StatusOperation::Creating: return "create";
    case StatusOperation::Reading: return "read";
    case StatusOperation::Writing: return "write";
    case StatusOperation::Closing: return "close";
    case StatusOperation::Deleting: return "delete";
    case StatusOperation::Renaming: return "rename";
    case StatusOperation::Accessing: return "access";
    default: return "use";
  }
}

const char* Object(StatusSubject subject) {
  switch (subject) {
    case StatusSubject::System: return "the system";
    case StatusSubject::OurTemporary: return "a temporary file of the library";
    case StatusSubject::OurTemporaryImage: return "a temporary image file of the library";
    // The working copy in update mode, the caller's file in direct mode.
    case StatusSubject::OurTemporaryClb: return "the library's catalog";
    case StatusSubject::OurTemporaryClh: return "the library's archive";
    case StatusSubject::Your: return "the library's files";
    case StatusSubject::YourImage: return "the image file";
    case StatusSubject::YourClb: return "the catalog file";
    case StatusSubject::YourClh: return "the archive file";
    case StatusSubject::Unknown: return "an unknown file";
    default: return "a file";
  }
}

}  // namespace

// There is no default case, so a compiler that warns of unhandled enumerators points out a
// condition added later; the return after the switch serves values outside the enumeration.
const char* ReasonText(StatusCondition condition) {
  switch (condition) {
    case StatusCondition::None: return "no condition recorded";
    case StatusCondition::Full: return "the disk is full";
    case StatusCondition::ReadOnly: return "access denied (read-only or in use)";
    case StatusCondition::Exists: return "the file exists already";
    case StatusCondition::NotFound: return "not found";
    case StatusCondition::TooManyOpenFiles: return "too many open files";
    case StatusCondition::NoMemory: return "out of memory";
    case StatusCondition::CrossDeviceRename: return "a rename across file systems was refused";
    case StatusCondition::UnknownError: return "unknown error";
  }
  return "unknown error";
}

// For example, Reading, File, YourClh and NotFound give "cannot read the archive file: not found".
std::string Describe(const StatusFields& fields) {
  if (!fields.HasFailure()) return "no failure recorded";
  return DescribeAction(fields) + ": " + ReasonText(fields.condition);
}

std::string DescribeAction(const StatusFields& fields) {
  std::string text = "cannot ";
  // Memory belongs to no file, so the operation and the subject are left out here.
  if (fields.medium == StatusMedium::Memory) return text + "obtain memory";
  text += Verb(fields.operation);
  text += ' ';
  // Accessing, Disk and Your, the fields of DiskFullStatus, give "cannot access the disk of the
  // library's files".
  if (fields.medium == StatusMedium::Disk) text += "the disk of ";
  return text + Object(fields.subject);
}

}  // namespace daruze::library
