/* A small host of dar_uze: the shortest path through the interface.
 *
 *   daruze_host LIB.CLB                      list the entries and their blocks
 *   daruze_host LIB.CLB extract NAME DIR     list, then recreate DIR/NAME from the library
 *   daruze_host LIB.CLB add DIR NAME...      make a new library of the image files DIR/NAME...
 *
 * Built with the project, or on its own once the library is installed:
 *
 *   cc host.c $(pkg-config --cflags --libs dar_uze-c) -o daruze_host
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "dar_uze.h"

/* A function returns 0 on failure; only then does the status word say what failed. */
static int Failed(const char *what, StatusWord status) {
  fprintf(stderr, "%s failed: status word 0x%04X\n", what, (unsigned)status);
  return 1;
}

/* A block's length is the 32-bit little-endian field at the offset the catalog reports. */
static long BlockLength(int handle, int32_t offset) {
  unsigned char field[4];
  if (lseek(handle, offset, SEEK_SET) != offset || read(handle, field, 4) != 4) return -1;
  return (long)((uint32_t)field[0] | (uint32_t)field[1] << 8 | (uint32_t)field[2] << 16 |
                (uint32_t)field[3] << 24);
}

static int List(const char *catalog) {
  StatusWord status = 0;
  uint16_t count = 0, i;
  EntryInfo info;
  /* Mode 0: direct, nothing is copied; closing with DARUZE_CLOSEABORT changes nothing. */
  int handle = DARUZE_OPEN(catalog, 0, &count, &status);
  if (handle == 0) return Failed("DARUZE_OPEN", status);
  printf("%u records\n", (unsigned)count);
  for (i = 0; i < count; ++i) {
    /* By ordinal, because reading a block moves the catalog's cursor. */
    if (!DARUZE_ENTRYGETBYID(handle, i, &info, &status)) return Failed("DARUZE_ENTRYGETBYID", status);
    printf("%-12s %s image %10lu bytes, block 1 %ld bytes, block 2 %ld bytes\n", info.name,
           info.name[0] == '.' ? "(deleted)" : "         ", (unsigned long)info.imageSize,
           BlockLength(handle, info.block1Offset), BlockLength(handle, info.block2Offset));
  }
  DARUZE_CLOSEABORT(handle, &status);
  return 0;
}

static int Add(const char *catalog, const char *directory, char **names, int count) {
  StatusWord status = 0;
  int handle = DARUZE_CREATE(catalog, &status), i;
  /* Block 1 of kind 2 carries the host's own data; here, the entry's number. */
  unsigned char block1[4] = {2, 0, 0, 0};
  if (handle == 0) return Failed("DARUZE_CREATE", status);
  for (i = 0; i < count; ++i) {
    EntryData data;
    block1[2] = (unsigned char)i;
    data.block1Length = sizeof block1;
    data.block1Data = block1;
    data.block2Length = (int32_t)strlen(names[i]);
    data.block2Data = names[i];
    data.imageSize = 0;
    if (!DARUZE_ENTRYUPDATE(handle, &data, directory, names[i], &status)) {
      DARUZE_CLOSEABORT(handle, &status);
      return Failed("DARUZE_ENTRYUPDATE", status);
    }
  }
  /* The new catalog and archive take their places only now. */
  if (!DARUZE_CLOSE(handle, &status)) return Failed("DARUZE_CLOSE", status);
  return 0;
}

int main(int argc, char **argv) {
  StatusWord status = 0;
  if (argc >= 4 && strcmp(argv[2], "add") == 0) return Add(argv[1], argv[3], argv + 4, argc - 4);
  if (argc != 2 && !(argc == 5 && strcmp(argv[2], "extract") == 0)) {
    fprintf(stderr, "usage: %s LIB.CLB [extract NAME DIR | add DIR NAME...]\n", argv[0]);
    return 2;
  }
  if (List(argv[1]) != 0) return 1;
  if (argc == 5) {
    if (!DARUZE_ENTRYEXTRACT(argv[1], argv[4], argv[3], &status)) {
      return Failed("DARUZE_ENTRYEXTRACT", status);
    }
    printf("extracted %s into %s\n", argv[3], argv[4]);
  }
  return 0;
}
