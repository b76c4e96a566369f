// The exported functions: a thin layer over the library interface of the module-wide instance.
// A host's null pointer never reaches the library: a call missing a pointer it needs returns 0 and,
// when a status word was given, records an unknown error of the operation at hand in it; a call
// without a status word reports into a word of its own that nobody reads.
#include <cerrno>

#include "dar_uze.h"
#include "library/module.h"
#include "library/status_word.h"

namespace {

using daruze::TheModule;
using daruze::library::FailureKind;
using daruze::library::RecordFailure;
using daruze::library::SetStatusSubject;
using daruze::library::StatusMedium;
using daruze::library::StatusOperation;
using daruze::library::StatusSubject;

int16_t Refuse(StatusWord* status, StatusOperation operation) {
  if (status != nullptr) RecordFailure(FailureKind(operation, StatusMedium::File), *status, EFAULT);
  return 0;
}

// The caller's word, or a scratch word when none was given.
class Word {
 public:
  explicit Word(StatusWord* status) : word_(status != nullptr ? *status : scratch_) {}
  operator StatusWord&() { return word_; }

 private:
  StatusWord scratch_ = 0;
  StatusWord& word_;
};

}  // namespace

extern "C" {

DARUZE_API int DARUZE_OPEN(const char* catalogPath, int16_t mode, uint16_t* count, StatusWord* status) {
  if (catalogPath == nullptr || count == nullptr) {
    if (status != nullptr) SetStatusSubject(StatusSubject::YourClb, *status);
    return Refuse(status, StatusOperation::Opening);
  }
  Word word(status);
  return TheModule().library.Open(catalogPath, mode, *count, word);
}

DARUZE_API int DARUZE_CREATE(const char* catalogPath, StatusWord* status) {
  if (catalogPath == nullptr) {
    if (status != nullptr) SetStatusSubject(StatusSubject::YourClb, *status);
    return Refuse(status, StatusOperation::Creating);
  }
  Word word(status);
  return TheModule().library.Create(catalogPath, word);
}

DARUZE_API int16_t DARUZE_CLOSE(int handle, StatusWord* status) {
  Word word(status);
  return TheModule().library.Close(handle, word) ? 1 : 0;
}

DARUZE_API int16_t DARUZE_CLOSEABORT(int handle, StatusWord* status) {
  Word word(status);
  return TheModule().library.CloseAbort(handle, word) ? 1 : 0;
}

DARUZE_API int16_t DARUZE_ENTRYGETNEXT(int handle, EntryInfo* info, StatusWord* status) {
  if (info == nullptr) return Refuse(status, StatusOperation::Reading);
  Word word(status);
  return TheModule().library.EntryGetNext(handle, *info, word) ? 1 : 0;
}

DARUZE_API int16_t DARUZE_ENTRYGETBYID(int handle, uint16_t ordinal, EntryInfo* info, StatusWord* status) {
  if (info == nullptr) return Refuse(status, StatusOperation::Reading);
  Word word(status);
  return TheModule().library.EntryGetById(handle, ordinal, *info, word) ? 1 : 0;
}

DARUZE_API int16_t DARUZE_ENTRYEXISTS(int handle, const char* name, uint16_t* index, StatusWord* status) {
  if (name == nullptr || index == nullptr) return Refuse(status, StatusOperation::Reading);
  Word word(status);
  return TheModule().library.EntryExists(handle, name, *index, word) ? 1 : 0;
}

DARUZE_API int16_t DARUZE_ENTRYUPDATE(int handle, EntryData* data, const char* directory, const char* name,
                                      StatusWord* status) {
  if (data == nullptr || directory == nullptr) return Refuse(status, StatusOperation::Reading);
  Word word(status);
  return TheModule().library.EntryUpdate(handle, *data, directory, name, word) ? 1 : 0;
}

DARUZE_API int16_t DARUZE_ENTRYEXTRACT(const char* catalogPath, const char* directory, const char* name,
                                       StatusWord* status) {
  if (catalogPath == nullptr || directory == nullptr) return Refuse(status, StatusOperation::Opening);
  Word word(status);
  return TheModule().library.EntryExtract(catalogPath, directory, name, word) ? 1 : 0;
}

DARUZE_API int16_t DARUZE_ENTRYREMOVE(int handle, const char* name, StatusWord* status) {
  Word word(status);
  return TheModule().library.EntryRemove(handle, name, word) ? 1 : 0;
}

DARUZE_API int16_t ___EXPORTEDSTUB(void) { return 0; }

DARUZE_API int16_t WEP(int16_t exitType) {
  (void)exitType;
  return 1;
}

}  // extern "C"
