/* dar_uze.dll as a Windows host loads it: every exported function is found by the ordinal the
 * module has always given it and by its name, the two lead to the same function, and the DLL exports
 * nothing else. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "dar_uze.h"

static int failures = 0;
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

static const char *const kNames[] = {
    "WEP",                 "DARUZE_OPEN",         "DARUZE_CREATE",      "DARUZE_ENTRYGETNEXT",
    "DARUZE_ENTRYGETBYID", "DARUZE_ENTRYEXISTS",  "DARUZE_ENTRYUPDATE", "DARUZE_ENTRYEXTRACT",
    "DARUZE_ENTRYREMOVE",  "DARUZE_CLOSE",        "DARUZE_CLOSEABORT",  "___EXPORTEDSTUB",
};

typedef int16_t(__cdecl *Wep)(int16_t);
typedef int16_t(__cdecl *Stub)(void);

int main(int argc, char **argv) {
  HMODULE module;
  unsigned ordinal;
  const BYTE *base;
  const IMAGE_NT_HEADERS *headers;
  const IMAGE_EXPORT_DIRECTORY *exports;
  FARPROC wep, stub;
  if (argc != 2) return 2;
  module = LoadLibraryA(argv[1]);
  if (module == NULL) {
    fprintf(stderr, "%s: cannot be loaded (%lu)\n", argv[1], GetLastError());
    return 2;
  }
  for (ordinal = 1; ordinal <= 12; ++ordinal) {
    FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    FARPROC byName = GetProcAddress(module, kNames[ordinal - 1]);
    CHECK(byOrdinal != NULL);
    CHECK(byName != NULL);
    if (byOrdinal != byName) fprintf(stderr, "ordinal %u is not %s\n", ordinal, kNames[ordinal - 1]);
    CHECK(byOrdinal == byName);
  }

  /* The export directory: ordinals from 1, twelve functions, and the C functions the only names
   * (the C++ interface's names follow them, mangled, without ordinals of their own to keep). */
  base = (const BYTE *)module;
  headers = (const IMAGE_NT_HEADERS *)(base + ((const IMAGE_DOS_HEADER *)base)->e_lfanew);
  exports = (const IMAGE_EXPORT_DIRECTORY *)(base +
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);
  CHECK(exports->Base == 1);
  CHECK(strcmp((const char *)(base + exports->Name), "dar_uze.dll") == 0);
  {
    const DWORD *names = (const DWORD *)(base + exports->AddressOfNames);
    DWORD i;
    for (i = 0; i < exports->NumberOfNames; ++i) {
      const char *name = (const char *)(base + names[i]);
      CHECK(strncmp(name, "DARUZE_", 7) == 0 || strcmp(name, "WEP") == 0 ||
            strcmp(name, "___EXPORTEDSTUB") == 0 || strncmp(name, "_ZN6daruze", 10) == 0 ||
            strncmp(name, "_ZNK6daruze", 11) == 0);
    }
  }

  /* What the two stubs return when called through their ordinals. */
  wep = GetProcAddress(module, MAKEINTRESOURCEA(1));
  stub = GetProcAddress(module, MAKEINTRESOURCEA(12));
  if (wep != NULL) CHECK(((Wep)(void (*)(void))wep)(0) == 1);
  if (stub != NULL) CHECK(((Stub)(void (*)(void))stub)() == 0);
  FreeLibrary(module);
  if (failures != 0) return 1;
  printf("ordinals_test: all checks passed\n");
  return 0;
}
