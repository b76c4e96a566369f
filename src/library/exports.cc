// The exported functions: a thin layer over the library interface of the module-wide instance.
#include "dar_uze.h"
#include "library/module.h"

extern "C" {

DARUZE_API int DARUZE_OPEN(const char* catalogPath, int16_t mode, uint16_t* count, StatusWord* status) {
  (void)catalogPath; (void)mode; (void)count; (void)status;
  return 0;
}

DARUZE_API int DARUZE_CREATE(const char* catalogPath, StatusWord* status) {
  (void)catalogPath; (void)status;
  return 0;
}

DARUZE_API int16_t DARUZE_CLOSE(int handle, StatusWord* status) {
  (void)handle; (void)status;
  return 0;
}

DARUZE_API int16_t DARUZE_CLOSEABORT(int handle, StatusWord* status) {
  (void)handle; (void)status;
  return 0;
}

DARUZE_API int16_t DARUZE_ENTRYGETNEXT(int handle, EntryInfo* info, StatusWord* status) {
  (void)handle; (void)info; (void)status;
  return 0;
}

DARUZE_API int16_t DARUZE_ENTRYGETBYID(int handle, uint16_t ordinal, EntryInfo* info, StatusWord* status) {
  (void)handle; (void)ordinal; (void)info; (void)status;
  return 0;
}

DARUZE_API int16_t DARUZE_ENTRYEXISTS(int handle, const char* name, uint16_t* index, StatusWord* status) {
  (void)handle; (void)name; (void)index; (void)status;
  return 0;
}

// Entry content is not wired up yet: each fails with the catch-all word.
DARUZE_API int16_t DARUZE_ENTRYUPDATE(int handle, EntryData* data, const char* directory, const char* name,
                                      StatusWord* status) {
  (void)handle; (void)data; (void)directory; (void)name;
  if (status != nullptr) *status = 0xEE2E;
  return 0;
}

DARUZE_API int16_t DARUZE_ENTRYEXTRACT(const char* catalogPath, const char* directory, const char* name,
                                       StatusWord* status) {
  (void)catalogPath; (void)directory; (void)name;
  if (status != nullptr) *status = 0xEE2E;
  return 0;
}

DARUZE_API int16_t DARUZE_ENTRYREMOVE(int handle, const char* name, StatusWord* status) {
  (void)handle; (void)name;
  if (status != nullptr) *status = 0xEE2E;
  return 0;
}

DARUZE_API int16_t ___EXPORTEDSTUB(void) { return 0; }

DARUZE_API int16_t WEP(int16_t exitType) {
  (void)exitType;
  return 1;
}

}  // extern "C"
