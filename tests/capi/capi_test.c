/* The exported functions as a C host calls them: on real files in a scratch directory. */
#define _POSIX_C_SOURCE 200809L
#include <dirent.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dar_uze.h"
#include "host_system.h"

/* Plays a C host against the exported catalog functions, working on small files in one scratch
   directory. The tests share that directory and a failure count: a failed check is printed and
   counted, and the run goes on, so the exit code is settled only at the end. Each test builds its
   paths from the directory, so it has to exist before the first test and is removed after the
   last. */
static int failures = 0;
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

/* Holds at most 63 characters, so the 128-byte path buffers have room for it, a slash and a name
   of up to 63 more. */
static char scratch[64];

static void PathOf(char *out, size_t size, const char *name) {
  snprintf(out, size, "%s/%s", scratch, name);
}

static void WriteBytes(const char *name, const unsigned char *bytes, size_t count) {
  char path[128];
  FILE *file;
  PathOf(path, sizeof path, name);
  file = fopen(path, "wb");
  if (file == NULL) exit(2);
  /* An empty file is asked for with NULL and 0, and NULL must not reach fwrite. */
  if (count > 0) fwrite(bytes, 1, count, file);
  fclose(file);
}

/* Gives -1 when stat fails, which keeps a missing file apart from an empty one (0); the create and
   abort checks depend on that difference. */
static long SizeOf(const char *name) {
  char path[128];
  struct stat info;
  PathOf(path, sizeof path, name);
  return stat(path, &info) == 0 ? (long)info.st_size : -1;
}

/* Removes plain files only: a subdirectory would survive unlink and make the final rmdir fail. */
static void RemoveScratch(void) {
  DIR *dir = opendir(scratch);
  struct dirent *entry;
  char path[512];
  if (dir == NULL) return;
  while ((entry = readdir(dir)) != NULL) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    snprintf(path, sizeof path, "%s/%s", scratch, entry->d_name);
    unlink(path);
  }
  closedir(dir);
  rmdir(scratch);
}

/* Two records: "PHOTO.BMP" with a kind-2 block 1 and a 3-byte block 2, and "B" with empty blocks. */
static const unsigned char kCatalog[] = {
    10, 0, 'P', 'H', 'O', 'T', 'O', '.', 'B', 'M', 'P', 0,
    4, 0, 0, 0, 2, 0, 'x', 'y',
    3, 0, 0, 0, 'a', 'b', 'c',
    0x10, 0x27, 0, 0,
    2, 0, 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0};

static void TestLayoutAndStubs(void) {
  /* The layout has no padding: 2 bytes of length, 13 of name and three 4-byte fields make 27.
     Natural alignment would move block1Offset from 15 to 16. */
  CHECK(sizeof(EntryInfo) == 27);
  CHECK(offsetof(EntryInfo, name) == 2);
  CHECK(offsetof(EntryInfo, block1Offset) == 15);
  CHECK(offsetof(EntryInfo, block2Offset) == 19);
  CHECK(offsetof(EntryInfo, imageSize) == 23);
  CHECK(WEP(0) == 1);
  CHECK(___EXPORTEDSTUB() == 0);
}

static void TestWalkAndLookUp(void) {
  char catalog[128];
  StatusWord status = 0;
  uint16_t count = 0, index = 0;
  EntryInfo info;
  int handle;
  unsigned char block[4];
  PathOf(catalog, sizeof catalog, "LIB.CLB");
  WriteBytes("LIB.CLB", kCatalog, sizeof kCatalog);
  WriteBytes("LIB.CLH", NULL, 0);

  handle = DARUZE_OPEN(catalog, 2, &count, &status);
  CHECK(handle > 0);
  CHECK(count == 2);
  CHECK(DARUZE_ENTRYGETNEXT(handle, &info, &status) == 1);
  CHECK(info.nameLength == 10 && strcmp(info.name, "PHOTO.BMP") == 0);
  /* Offsets count from the start of the catalog and point at a block's 4-byte length: 2 + 10 name
     bytes gives 12, then 4 + 4 block bytes gives 20. The size bytes 0x10, 0x27 are 10000, low byte
     first. */
  CHECK(info.block1Offset == 12 && info.block2Offset == 20 && info.imageSize == 10000);
  /* The host reads a block through the handle at the offset reported. */
  CHECK(lseek(handle, info.block1Offset + 4, SEEK_SET) == 16);
  CHECK(read(handle, block, 4) == 4 && memcmp(block, "\2\0xy", 4) == 0);

  /* The read above left the file position at 20, inside the first record, yet the lookup by
     number, counted from 0, still finds the second. It also leaves the walk behind that record, so
     the next step meets the end. */
  CHECK(DARUZE_ENTRYGETBYID(handle, 1, &info, &status) == 1);
  CHECK(strcmp(info.name, "B") == 0 && info.block2Offset == info.block1Offset + 4);
  status = 0;
  CHECK(DARUZE_ENTRYGETNEXT(handle, &info, &status) == 0);
  CHECK(status == 0xE320);
  status = 0;
  CHECK(DARUZE_ENTRYGETBYID(handle, 3, &info, &status) == 0);
  /* Past the last record the lookup returns 0 but leaves the word at 0, unlike the walk, which
     reports its end as 0xE320. */
  CHECK(status == 0);

  CHECK(DARUZE_ENTRYEXISTS(handle, "photo.bmp", &index, &status) == 1);
  CHECK(index == 0);
  CHECK(DARUZE_ENTRYEXISTS(handle, "NONE", &index, &status) == 0);
  /* On a miss the index comes back as the number of records, here 2. */
  CHECK(index == 2);
  CHECK(DARUZE_CLOSE(handle, &status) == 1);
  CHECK(SizeOf("LIB.CLB") == (long)sizeof kCatalog);

  /* Direct mode needs no archive file. */
  unlink(catalog);
  PathOf(catalog, sizeof catalog, "LIB.CLH");
  unlink(catalog);
  WriteBytes("lib.clb", kCatalog, sizeof kCatalog);
  PathOf(catalog, sizeof catalog, "lib.clb");
  handle = DARUZE_OPEN(catalog, 0, &count, &status);
  CHECK(handle > 0 && count == 2);
  CHECK(DARUZE_CLOSEABORT(handle, &status) == 1);
  unlink(catalog);
}

static void TestCreateCloseAndAbort(void) {
  char catalog[128];
  StatusWord status = 0;
  int handle;
  PathOf(catalog, sizeof catalog, "NEW.CLB");

  handle = DARUZE_CREATE(catalog, &status);
  CHECK(handle > 0);
  /* Aborting a fresh library removes both files, while closing it below keeps both, empty. */
  CHECK(DARUZE_CLOSEABORT(handle, &status) == 1);
  CHECK(SizeOf("NEW.CLB") == -1 && SizeOf("NEW.CLH") == -1);

  handle = DARUZE_CREATE(catalog, &status);
  CHECK(handle > 0);
  CHECK(DARUZE_CLOSE(handle, &status) == 1);
  CHECK(SizeOf("NEW.CLB") == 0 && SizeOf("NEW.CLH") == 0);
}

static void TestFailuresAndNullPointers(void) {
  char catalog[128];
  StatusWord status = 0;
  uint16_t count = 0, index = 0;
  EntryInfo info;
  PathOf(catalog, sizeof catalog, "MISSING.CLB");

  CHECK(DARUZE_OPEN(catalog, 2, &count, &status) == 0);
  CHECK(status == 0x4328);
  /* The same failure without a status word: the result alone must tell it. */
  CHECK(DARUZE_OPEN(catalog, 2, &count, NULL) == 0);

  /* A missing pointer is refused with result 0 and an unknown error in the word. */
  status = 0;
  CHECK(DARUZE_OPEN(NULL, 2, &count, &status) == 0);
  CHECK((status & 0xF000) == 0xE000);
  status = 0;
  CHECK(DARUZE_OPEN(catalog, 2, NULL, &status) == 0);
  CHECK((status & 0xF000) == 0xE000);
  status = 0;
  CHECK(DARUZE_CREATE(NULL, &status) == 0);
  CHECK((status & 0xF000) == 0xE000);
  CHECK(DARUZE_ENTRYGETNEXT(5, NULL, NULL) == 0);
  CHECK(DARUZE_ENTRYGETBYID(5, 0, NULL, &status) == 0);
  CHECK(DARUZE_ENTRYEXISTS(5, NULL, &index, &status) == 0);
  CHECK(DARUZE_ENTRYEXISTS(5, "A", NULL, &status) == 0);
  status = 0;
  CHECK(DARUZE_ENTRYUPDATE(5, NULL, scratch, "A", &status) == 0);
  CHECK((status & 0xF000) == 0xE000);
  CHECK(DARUZE_ENTRYEXTRACT(NULL, scratch, "A", NULL) == 0);
  status = 0;
  CHECK(DARUZE_ENTRYREMOVE(5, NULL, &status) == 0);
  /* Any nonzero word passes here, as both the handle and the name are unusable. */
  CHECK((status & 0xF000) != 0);
  /* A missing or unusable entry name gets the word of a refused name. */
  status = 0;
  CHECK(DARUZE_ENTRYEXTRACT(catalog, scratch, NULL, &status) == 0);
  /* The catalog does not exist either, yet the word is not the 0x4328 of a failed open: the name
     is refused first. */
  CHECK(status == 0xEE27);
  status = 0;
  CHECK(DARUZE_ENTRYEXTRACT(catalog, scratch, "..", &status) == 0);
  CHECK(status == 0xEE27);
  /* Handles that are not open fail as such. */
  status = 0;
  CHECK(DARUZE_ENTRYGETNEXT(0, &info, &status) == 0);
  CHECK(status == 0xE320);
  CHECK(DARUZE_CLOSEABORT(-1, NULL) == 0);
}

int main(void) {
  if (!MakeScratch(scratch, sizeof scratch, "capi_test")) return 2;
  TestLayoutAndStubs();
  TestWalkAndLookUp();
  TestCreateCloseAndAbort();
  TestFailuresAndNullPointers();
  /* Runs before the failure count is looked at, so failed checks leave no directory behind either. */
  RemoveScratch();
  if (failures != 0) return 1;
  printf("capi_test: all checks passed\n");
  return 0;
}
