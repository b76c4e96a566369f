/*
 * Packs failures into the 16-bit status word and puts such a word into English. The low four bits
 * hold the subject, the middle eight come from the failure's kind, and the top four hold the
 * condition. SetStatusSubject changes the subject alone and RecordFailure changes all but the
 * subject, so a subject set beforehand is still there when a failure is merged.
 */
#include "library/status_word.h"

#include <cerrno>

namespace daruze::library {

// The mask 0x0F keeps a subject from spilling into the other fields. Subject 6 turns the word
// 0x1810 into 0x1816.
void SetStatusSubject(StatusSubject subject, StatusWord& word) {
  word = static_cast<StatusWord>((word & 0xFFF0) | (static_cast<unsigned>(subject) & 0x0F));
}

// Groups errno values by what they mean to the caller: a used-up quota (EDQUOT) is as good as a
// full disk, and a path through something that is no folder (ENOTDIR) is not found. Every value
// not listed, 0 included, becomes UnknownError and not None.
StatusCondition ConditionFromError(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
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

// The old condition and middle bits are replaced, not merged, so the latest failure wins. With a
// condition numbered 1, kind 0x0810 turns the word 0x4326 into 0x1816.
void RecordFailure(uint16_t kind, StatusWord& word, int error) {
  word = static_cast<StatusWord>((static_cast<unsigned>(ConditionFromError(error)) << 12) |
                                 (kind & 0x0FF0) | (word & 0x000F));
}

namespace {

const char* ConditionText(StatusCondition condition) {
  switch (condition) {
    case StatusCondition::None: return "no failure recorded";
    case StatusCondition::Full: return "disk full";
    case StatusCondition::ReadOnly: return "access denied (read-only or in use)";
    case StatusCondition::Exists: return "the file exists already";
    case StatusCondition::NotFound: return "file or path not found";
    case StatusCondition::TooManyOpenFiles: return "too many open files";
    case StatusCondition::NoMemory: return "out of memory";
    case StatusCondition::CrossDeviceRename: return "rename between file systems refused";
    case StatusCondition::UnknownError: return "unknown error";
  }
  return "unknown error";
}

// A participle, because it follows "while" in Describe.
const char* OperationText(StatusOperation operation) {
  switch (operation) {
    case StatusOperation::None: return "doing something";
    case StatusOperation::Opening: return "opening";
    case StatusOperation::Creating: return "creating";
    case StatusOperation::Reading: return "reading";
    case StatusOperation::Writing: return "writing";
    case StatusOperation::Closing: return "closing";
    case StatusOperation::Deleting: return "deleting";
    case StatusOperation::Renaming: return "renaming";
    case StatusOperation::Accessing: return "accessing";
    case StatusOperation::Unknown: return "working on";
  }
  return "working on";
}

const char* MediumText(StatusMedium medium) {
  switch (medium) {
    case StatusMedium::Disk: return "a disk";
    case StatusMedium::File: return "a file";
    case StatusMedium::Memory: return "memory";
    case StatusMedium::None: return "something";
  }
  return "something";
}

// Stands after the colon that ends Describe's sentence. None says that no subject was set, while
// Unknown and unlisted values say that it could not be told.
const char* SubjectText(StatusSubject subject) {
  switch (subject) {
    case StatusSubject::None: return "not named";
    case StatusSubject::System: return "the system";
    case StatusSubject::OurTemporary: return "a temporary file of the library";
    case StatusSubject::OurTemporaryImage: return "a temporary image file of the library";
    case StatusSubject::OurTemporaryClb: return "the working copy of the catalog";
    case StatusSubject::OurTemporaryClh: return "the working copy of the archive";
    case StatusSubject::Your: return "the caller's files";
    case StatusSubject::YourImage: return "the caller's image file";
    case StatusSubject::YourClb: return "the caller's catalog file";
    case StatusSubject::YourClh: return "the caller's archive file";
    case StatusSubject::Unknown: return "not identified";
  }
  return "not identified";
}

}  // namespace

// For example, NotFound, Reading, File and YourClh give "file or path not found while reading a
// file: the caller's archive file".
std::string Describe(StatusWord word) {
  if (!HasFailure(word)) return ConditionText(StatusCondition::None);
  std::string text = ConditionText(ConditionOf(word));
  text += " while ";
  text += OperationText(OperationOf(word));
  text += ' ';
  text += MediumText(MediumOf(word));
  text += ": ";
  text += SubjectText(SubjectOf(word));
  return text;
}

}  // namespace daruze::library
