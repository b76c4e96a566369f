/* The exported functions as a C host calls them. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include "dar_uze.h"

static int failures = 0;
#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

int main(void) {
  CHECK(sizeof(EntryInfo) == 27);
  CHECK(offsetof(EntryInfo, name) == 2);
  CHECK(offsetof(EntryInfo, block1Offset) == 15);
  CHECK(offsetof(EntryInfo, block2Offset) == 19);
  CHECK(offsetof(EntryInfo, imageSize) == 23);
  CHECK(WEP(0) == 1);
  CHECK(___EXPORTEDSTUB() == 0);
  if (failures != 0) return 1;
  printf("capi_test: all checks passed\n");
  return 0;
}
