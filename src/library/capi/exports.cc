// The exported functions: an adapter over the session of changes of the module's engine. Each call
// starts the engine's status from the caller's word and hands back the word it ends with. A host's
// null pointer never reaches the library. A call without a status word could report nothing, so
// it is refused (result 0) before it does anything; a call missing another pointer it needs returns
// 0 with an unknown error of the operation at hand in the word.
#include <cerrno>

#include "dar_uze.h"
#include "library/capi/entry_packing.h"
#include "library/capi/module.h"
#include "library/capi/word.h"
#include "library/status.h"

namespace {

using daruze::TheModule;
using daruze::capi::ContentOf;
using daruze::capi::Pack;
using daruze::capi::StatusFrom;
using daruze::capi::Unpacked;
using daruze::capi::WordOf;
using daruze::library::EntryContent;
using daruze::library::EntryFields;
using daruze::library::EngineStatus;
using daruze::library::FailureKind;
using daruze::library::RecordFailure;
using daruze::library::SetStatusSubject;
using daruze::library::StatusMedium;
using daruze::library::StatusOperation;
using daruze::library::StatusSubject;

// A missing pointer, as a failed call on it would record it; the word's subject stays unless the
// refusal names one.
int16_t Refuse(StatusWord& word, StatusOperation operation, StatusSubject subject = StatusSubject::None) {
  EngineStatus status = StatusFrom(word);
  if (subject != StatusSubject::None) SetStatusSubject(subject, status);
  RecordFailure(FailureKind(operation, StatusMedium::File), status, EFAULT);
  word = WordOf(status);
  return 0;
}

// The module answers only to the catalog handle it returned: any other descriptor (a stale one
// after the close, which the system may have handed out again for another of the host's files, or
// any other) is refused as a failed call on a bad descriptor would record it, with the operation
// of the function's first step on the catalog, and the engine is not called.
bool IsCatalogHandle(int handle, StatusOperation operation, EngineStatus& status) {
  if (handle > 0 && handle == TheModule().session.CatalogHandle()) return true;
  RecordFailure(FailureKind(operation, StatusMedium::File), status, EBADF);
  return false;
}

// An entry change names the working catalog first, and its first step on the catalog is the search
// for the name, a reading step.
bool IsChangeHandle(int handle, EngineStatus& status) {
  SetStatusSubject(StatusSubject::OurTemporaryClb, status);
  return IsCatalogHandle(handle, StatusOperation::Reading, status);
}

// Runs `call` on the engine's status, which starts from the caller's word, and gives the caller the
// word of the status it ends with.
template <typename Call>
auto Reporting(StatusWord& word, Call call) {
  EngineStatus status = StatusFrom(word);
  auto result = call(status);
  word = WordOf(status);
  return result;
}

}  // namespace

extern "C" {

DARUZE_API int DARUZE_OPEN(const char* catalogPath, int16_t mode, uint16_t* count, StatusWord* status) {
  if (status == nullptr) return 0;
  if (catalogPath == nullptr || count == nullptr) {
    return Refuse(*status, StatusOperation::Opening, StatusSubject::YourClb);
  }
  // The library counts in 32 bits and refuses a catalog of more records than this count can hold.
  uint32_t records = *count;
  int handle = Reporting(*status, [&](EngineStatus& s) {
    return TheModule().session.Open(catalogPath, mode, records, s);
  });
  *count = static_cast<uint16_t>(records);
  return handle;
}

DARUZE_API int DARUZE_CREATE(const char* catalogPath, StatusWord* status) {
  if (status == nullptr) return 0;
  if (catalogPath == nullptr) {
    return Refuse(*status, StatusOperation::Creating, StatusSubject::YourClb);
  }
  return Reporting(*status, [&](EngineStatus& s) {
    return TheModule().session.Create(catalogPath, s);
  });
}

DARUZE_API int16_t DARUZE_CLOSE(int handle, StatusWord* status) {
  if (status == nullptr) return 0;
  return Reporting(*status, [&](EngineStatus& s) {
    return IsCatalogHandle(handle, StatusOperation::Closing, s) && TheModule().session.Close(s);
  }) ? 1 : 0;
}

DARUZE_API int16_t DARUZE_CLOSEABORT(int handle, StatusWord* status) {
  if (status == nullptr) return 0;
  return Reporting(*status, [&](EngineStatus& s) {
    return IsCatalogHandle(handle, StatusOperation::Closing, s) && TheModule().session.CloseAbort(s);
  }) ? 1 : 0;
}

DARUZE_API int16_t DARUZE_ENTRYGETNEXT(int handle, EntryInfo* info, StatusWord* status) {
  if (status == nullptr) return 0;
  if (info == nullptr) return Refuse(*status, StatusOperation::Reading);
  EntryFields fields = Unpacked(*info);
  const bool read = Reporting(*status, [&](EngineStatus& s) {
    return IsCatalogHandle(handle, StatusOperation::Reading, s) && TheModule().session.EntryGetNext(fields, s);
  });
  Pack(fields, *info);
  return read ? 1 : 0;
}

DARUZE_API int16_t DARUZE_ENTRYGETBYID(int handle, uint16_t ordinal, EntryInfo* info, StatusWord* status) {
  if (status == nullptr) return 0;
  if (info == nullptr) return Refuse(*status, StatusOperation::Reading);
  EntryFields fields = Unpacked(*info);
  const bool read = Reporting(*status, [&](EngineStatus& s) {
    return IsCatalogHandle(handle, StatusOperation::Reading, s) &&
           TheModule().session.EntryGetById(ordinal, fields, s);
  });
  Pack(fields, *info);
  return read ? 1 : 0;
}

DARUZE_API int16_t DARUZE_ENTRYEXISTS(int handle, const char* name, uint16_t* index, StatusWord* status) {
  if (status == nullptr) return 0;
  if (name == nullptr || index == nullptr) return Refuse(*status, StatusOperation::Reading);
  uint32_t ordinal = *index;
  bool found = Reporting(*status, [&](EngineStatus& s) {
    return IsCatalogHandle(handle, StatusOperation::Reading, s) && TheModule().session.EntryExists(name, ordinal, s);
  });
  *index = static_cast<uint16_t>(ordinal);
  return found ? 1 : 0;
}

DARUZE_API int16_t DARUZE_ENTRYUPDATE(int handle, EntryData* data, const char* directory, const char* name,
                                      StatusWord* status) {
  if (status == nullptr) return 0;
  if (data == nullptr || directory == nullptr) return Refuse(*status, StatusOperation::Reading);
  // The image's size is the one field the engine gives back.
  EntryContent content = ContentOf(*data);
  const bool updated = Reporting(*status, [&](EngineStatus& s) {
    return IsChangeHandle(handle, s) && TheModule().session.EntryUpdate(content, directory, name, s);
  });
  data->imageSize = content.imageSize;
  return updated ? 1 : 0;
}

DARUZE_API int16_t DARUZE_ENTRYEXTRACT(const char* catalogPath, const char* directory, const char* name,
                                       StatusWord* status) {
  if (status == nullptr) return 0;
  if (catalogPath == nullptr || directory == nullptr) return Refuse(*status, StatusOperation::Opening);
  return Reporting(*status, [&](EngineStatus& s) {
    return TheModule().session.EntryExtract(catalogPath, directory, name, s);
  }) ? 1 : 0;
}

DARUZE_API int16_t DARUZE_ENTRYREMOVE(int handle, const char* name, StatusWord* status) {
  if (status == nullptr) return 0;
  return Reporting(*status, [&](EngineStatus& s) {
    return IsChangeHandle(handle, s) && TheModule().session.EntryRemove(name, s);
  }) ? 1 : 0;
}

DARUZE_API int16_t ___EXPORTEDSTUB(void) { return 0; }

DARUZE_API int16_t WEP(int16_t exitType) {
  (void)exitType;
  return 1;
}

}  // extern "C"
