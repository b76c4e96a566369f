/* A library's whole life through the exported functions, as a C host lives it, on real files:
 * create, add, close, reopen in both modes, walk and read blocks, replace, remove, close-abort,
 * close with compaction, extract, and a peer LHA tool reading the archive file. */
#define _DEFAULT_SOURCE
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "dar_uze.h"
#include "host_system.h"

static int failures = 0;
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

/* The bytes come from malloc and whoever holds the Buffer frees them. NULL bytes mean that the
   file could not be opened, not that it was empty. */
typedef struct Buffer {
  unsigned char *bytes;
  size_t size;
} Buffer;

/* One entry as the host made it. */
typedef struct Entry {
  const char *name;     /* as the host names it */
  size_t imageSize;
  int kind;             /* of block 1: 0 (empty), 1 or 2 */
  /* Kind 1 needs at least 16 bytes, since CheckRecord reads bytes 12 to 15 and compares the rest
     from 16 on; kind 2 needs 2 for the kind itself. */
  size_t block1Size;
  size_t block2Size;
  /* Left empty in the table and filled by main, which also frees them. */
  Buffer image, block1, block2;
} Entry;

static char root[64];
static char images[128], outDir[128], peerDir[128], catalog[160], archive[160];

/* Ends the run when a path does not fit, so that no file call works on a cut-off path. */
static void Join(char *out, size_t size, const char *dir, const char *name) {
  int length = snprintf(out, size, "%s/%s", dir, name);
  if (length < 0 || (size_t)length >= size) exit(2);
}

static Buffer ReadAll(const char *path) {
  Buffer buffer = {NULL, 0};
  FILE *file = fopen(path, "rb");
  long size;
  if (file == NULL) return buffer;
  fseek(file, 0, SEEK_END);
  size = ftell(file);
  fseek(file, 0, SEEK_SET);
  /* The extra byte keeps the request above zero, so an empty file still gets non-NULL bytes.
     FileHolds relies on this to tell the empty image from a missing file. */
  buffer.bytes = malloc((size_t)size + 1);
  buffer.size = fread(buffer.bytes, 1, (size_t)size, file);
  fclose(file);
  return buffer;
}

/* Sizes are compared first, and memcmp is skipped for empty buffers, whose bytes may be NULL. */
static int SameBytes(Buffer a, Buffer b) {
  return a.size == b.size && (a.size == 0 || memcmp(a.bytes, b.bytes, a.size) == 0);
}

static int FileHolds(const char *path, Buffer bytes) {
  Buffer held = ReadAll(path);
  int same = held.bytes != NULL && SameBytes(held, bytes);
  free(held.bytes);
  return same;
}

/* Deterministic content: a picture-like ramp with some noise, which compresses but not trivially. */
static Buffer MakeBytes(size_t size, unsigned seed) {
  Buffer buffer;
  size_t i;
  /* Unsigned arithmetic wraps, so a seed gives the same bytes on each run. */
  unsigned state = seed * 2654435761u + 1;
  buffer.bytes = malloc(size + 1);
  buffer.size = size;
  for (i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    /* The ramp climbs from 0 to 213 over 640 bytes and starts again; with noise of at most 7 the
       sum reaches 220 and fits a byte. */
    buffer.bytes[i] = (unsigned char)((i % 640) / 3 + ((state >> 16) & 7));
  }
  return buffer;
}

static void WriteImage(const char *name, Buffer bytes) {
  char path[256];
  FILE *file;
  Join(path, sizeof path, images, name);
  file = fopen(path, "wb");
  if (file == NULL) exit(2);
  if (bytes.size > 0) fwrite(bytes.bytes, 1, bytes.size, file);
  fclose(file);
  chmod(path, 0644);
  /* An even second: the archive keeps MS-DOS stamps of two-second resolution. */
  SetFileTime(path, 1592224496); /* 2020-06-15 */
}

/* Stores the kind as a little-endian 16-bit number in the first two bytes. Kind 0 leaves the
   content alone, which suits a block of size 0. */
static Buffer Block1(int kind, size_t size, unsigned seed) {
  Buffer block = MakeBytes(size, seed);
  if (kind != 0) {
    block.bytes[0] = (unsigned char)kind;
    block.bytes[1] = 0;
  }
  return block;
}

/* The sizes probe edges: an empty image, a kind-1 block of exactly 16 bytes, empty blocks, and
   blocks of 70000 bytes, more than a 16-bit length can hold. GONE.TXT must stay the last row,
   because after its removal the survivors are taken to be the first kEntries - 1 rows. */
static Entry entries[] = {
    {"EMPTY.DAT", 0, 2, 2, 0, {0}, {0}, {0}},
    {"SMALL.TXT", 120, 1, 21, 4, {0}, {0}, {0}},
    {"BIG.BMP", 300000, 1, 16, 1000, {0}, {0}, {0}},
    {"EXACT.BIN", 4096, 0, 0, 9, {0}, {0}, {0}},
    {"GONE.TXT", 33, 2, 70000, 70000, {0}, {0}, {0}},
};
enum { kEntries = sizeof entries / sizeof entries[0], kSmall = 1, kGone = 4 };

static int Update(int handle, Entry *entry, StatusWord *status) {
  EntryData data;
  data.block1Length = (int32_t)entry->block1.size;
  data.block1Data = entry->block1.bytes;
  data.block2Length = (int32_t)entry->block2.size;
  data.block2Data = entry->block2.bytes;
  /* A value no image here has, so the check below proves that the call filled in the real size. */
  data.imageSize = 0xFFFFFFFFu;
  if (!DARUZE_ENTRYUPDATE(handle, &data, images, entry->name, status)) return 0;
  CHECK(data.imageSize == entry->image.size);
  return 1;
}

/* Moves the handle's position, so a caller in the middle of a walk must restore it. A failed or
   short read sets an impossible size, which makes SameBytes fail while the memory can still be
   freed. */
static Buffer ReadAt(int handle, long offset, size_t size) {
  Buffer buffer;
  buffer.bytes = malloc(size + 1);
  buffer.size = size;
  if (lseek(handle, offset, SEEK_SET) != offset || read(handle, buffer.bytes, size) != (ssize_t)size) {
    buffer.size = (size_t)-1;
  }
  return buffer;
}

/* Little-endian: the bytes 0x70, 0x11, 1, 0 give 0x11170, or 70000. The casts come before the
   shifts because a high byte shifted as a signed int could overflow. */
static uint32_t Load32(const unsigned char *at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

/* Checks one record against the entry: its blocks read through the handle at the offsets given,
 * and a kind-1 payload position that points at block byte 16. */
static void CheckRecord(int handle, const EntryInfo *info, const Entry *entry) {
  Buffer length1 = ReadAt(handle, info->block1Offset, 4);
  Buffer block1 = ReadAt(handle, info->block1Offset + 4, entry->block1.size);
  Buffer length2 = ReadAt(handle, info->block2Offset, 4);
  Buffer block2 = ReadAt(handle, info->block2Offset + 4, entry->block2.size);
  CHECK(info->imageSize == entry->image.size);
  CHECK(Load32(length1.bytes) == entry->block1.size);
  CHECK(Load32(length2.bytes) == entry->block2.size);
  /* Block 2 follows directly: with block 1 at offset 38 and 21 bytes long, block 2 starts at 38 +
     4 + 21 = 63. */
  CHECK(info->block2Offset == info->block1Offset + 4 + (int32_t)entry->block1.size);
  if (entry->kind == 1) {
    /* Bytes 12 to 15 hold a file position that the library writes, so they differ from what the
       host passed and are left out of the comparisons below. For block 1 at offset 38 the value is
       38 + 4 + 16 = 58. */
    CHECK(Load32(block1.bytes + 12) == (uint32_t)info->block1Offset + 20);
    CHECK(memcmp(block1.bytes, entry->block1.bytes, 12) == 0);
    CHECK(memcmp(block1.bytes + 16, entry->block1.bytes + 16, entry->block1.size - 16) == 0);
  } else {
    CHECK(SameBytes(block1, entry->block1));
  }
  CHECK(SameBytes(block2, entry->block2));
  free(length1.bytes);
  free(block1.bytes);
  free(length2.bytes);
  free(block2.bytes);
}

/* Ignores case, since the replacement is stored under another spelling than the first SMALL.TXT.
   Returns NULL for a name outside the first count rows. */
static const Entry *EntryNamed(const char *name, const Entry *list, int count) {
  int i;
  for (i = 0; i < count; ++i) {
    if (strcasecmp(list[i].name, name) == 0) return &list[i];
  }
  return NULL;
}

/* Walks the catalog right after an open and checks every live record; returns the records seen. */
static int Walk(int handle, uint16_t count, const Entry *list, int listed, int *deleted) {
  EntryInfo info;
  StatusWord status = 0;
  uint16_t i;
  *deleted = 0;
  for (i = 0; i < count; ++i) {
    const Entry *entry;
    off_t next;
    /* Stopping early returns fewer records than expected, which the caller's comparison then
       reports. */
    if (!DARUZE_ENTRYGETNEXT(handle, &info, &status)) return i;
    /* A leading dot marks a deleted record; it still counts as seen, but its blocks are not
       checked. */
    if (info.name[0] == '.') {
      ++*deleted;
      continue;
    }
    entry = EntryNamed(info.name, list, listed);
    CHECK(entry != NULL);
    /* CHECK does not stop the test, so the pointer is tested again before use. */
    if (entry == NULL) continue;
    /* Reading the blocks moves the catalog's cursor; the host puts it back. */
    next = lseek(handle, 0, SEEK_CUR);
    CheckRecord(handle, &info, entry);
    /* Without this the next call would read a record from the middle of the blocks just checked. */
    lseek(handle, next, SEEK_SET);
  }
  status = 0;
  /* One step past the last record must report the end of the catalog, so a count that is too low
     is noticed too. */
  CHECK(DARUZE_ENTRYGETNEXT(handle, &info, &status) == 0 && status == 0xE320);
  return count;
}

int main(void) {
  int i, handle, deleted;
  uint16_t count = 0, index = 0;
  StatusWord status = 0;
  Buffer oldCatalog, oldArchive;
  Entry replaced;

  umask(022);
  if (!MakeScratch(root, sizeof root, "entry_life")) return 2;
  Join(images, sizeof images, root, "images");
  Join(outDir, sizeof outDir, root, "out");
  Join(peerDir, sizeof peerDir, root, "peer");
  Join(catalog, sizeof catalog, root, "LIB.CLB");
  Join(archive, sizeof archive, root, "LIB.CLH");
  mkdir(images, 0755);
  mkdir(outDir, 0755);
  mkdir(peerDir, 0755);
  for (i = 0; i < kEntries; ++i) {
    entries[i].image = MakeBytes(entries[i].imageSize, (unsigned)i + 1);
    entries[i].block1 = Block1(entries[i].kind, entries[i].block1Size, (unsigned)i + 11);
    entries[i].block2 = MakeBytes(entries[i].block2Size, (unsigned)i + 21);
    WriteImage(entries[i].name, entries[i].image);
  }

  /* Create and add every image. */
  handle = DARUZE_CREATE(catalog, &status);
  CHECK(handle > 0);
  for (i = 0; i < kEntries; ++i) CHECK(Update(handle, &entries[i], &status));
  CHECK(DARUZE_CLOSE(handle, &status) == 1);

  /* Reopen in update mode and in direct mode: the same records. */
  handle = DARUZE_OPEN(catalog, 2, &count, &status);
  CHECK(handle > 0 && count == kEntries);
  CHECK(Walk(handle, count, entries, kEntries, &deleted) == kEntries && deleted == 0);
  CHECK(DARUZE_CLOSEABORT(handle, &status) == 1);
  handle = DARUZE_OPEN(catalog, 1, &count, &status);
  CHECK(handle > 0 && count == kEntries);
  CHECK(Walk(handle, count, entries, kEntries, &deleted) == kEntries && deleted == 0);
  CHECK(DARUZE_CLOSEABORT(handle, &status) == 1);

  /* Replace SMALL.TXT as small.txt and remove GONE.TXT, then give it all up. */
  replaced = entries[kSmall];
  replaced.name = "small.txt";
  replaced.image = MakeBytes(5000, 99);
  replaced.block1 = Block1(1, 40, 98);
  WriteImage("small.txt", replaced.image);
  oldCatalog = ReadAll(catalog);
  oldArchive = ReadAll(archive);
  handle = DARUZE_OPEN(catalog, 2, &count, &status);
  CHECK(Update(handle, &replaced, &status));
  CHECK(DARUZE_ENTRYREMOVE(handle, "GONE.TXT", &status) == 1);
  CHECK(DARUZE_ENTRYEXISTS(handle, "SMALL.TXT", &index, &status) == 1 && index == kEntries);
  CHECK(DARUZE_CLOSEABORT(handle, &status) == 1);
  CHECK(FileHolds(catalog, oldCatalog));
  CHECK(FileHolds(archive, oldArchive));
  free(oldCatalog.bytes);
  free(oldArchive.bytes);

  /* The same, closed: the catalog is compacted and the payload positions follow the records. */
  handle = DARUZE_OPEN(catalog, 2, &count, &status);
  CHECK(Update(handle, &replaced, &status));
  CHECK(DARUZE_ENTRYREMOVE(handle, "gone.txt", &status) == 1);
  CHECK(DARUZE_CLOSE(handle, &status) == 1);
  free(entries[kSmall].image.bytes);
  free(entries[kSmall].block1.bytes);
  entries[kSmall] = replaced;
  handle = DARUZE_OPEN(catalog, 2, &count, &status);
  CHECK(handle > 0 && count == kEntries - 1);
  CHECK(Walk(handle, count, entries, kEntries - 1, &deleted) == kEntries - 1 && deleted == 0);
  CHECK(DARUZE_ENTRYEXISTS(handle, "GONE.TXT", &index, &status) == 0);
  CHECK(DARUZE_CLOSEABORT(handle, &status) == 1);

  /* Extract every entry: the same bytes, modification time and permissions. */
  for (i = 0; i < kEntries - 1; ++i) {
    char made[256], original[256];
    struct stat a, b;
    status = 0;
    CHECK(DARUZE_ENTRYEXTRACT(catalog, outDir, entries[i].name, &status) == 1);
    Join(made, sizeof made, outDir, entries[i].name);
    Join(original, sizeof original, images, entries[i].name);
    CHECK(FileHolds(made, entries[i].image));
    CHECK(stat(made, &a) == 0 && stat(original, &b) == 0);
    CHECK(a.st_mtime == b.st_mtime);
    CHECK((a.st_mode & 07777) == (b.st_mode & 07777));
  }
  status = 0;
  /* A name the archive does not hold: not found reading the archive. */
  CHECK(DARUZE_ENTRYEXTRACT(catalog, outDir, "GONE.TXT", &status) == 0 && status == 0x4325);

  /* A peer LHA tool extracts the same bytes from the archive file. */
  if (system("command -v lhasa >/dev/null 2>&1") == 0) {
    char command[512];
    if (snprintf(command, sizeof command, "cd '%s' && lhasa xqf '%s' >/dev/null", peerDir, archive) >=
        (int)sizeof command) {
      return 2;
    }
    CHECK(system(command) == 0);
    for (i = 0; i < kEntries - 1; ++i) {
      char made[256];
      DIR *dir = opendir(peerDir);
      struct dirent *found;
      int seen = 0;
      while (dir != NULL && (found = readdir(dir)) != NULL) {
        if (strcasecmp(found->d_name, entries[i].name) != 0) continue;
        Join(made, sizeof made, peerDir, found->d_name);
        CHECK(FileHolds(made, entries[i].image));
        seen = 1;
      }
      if (dir != NULL) closedir(dir);
      CHECK(seen);
    }
  } else {
    printf("entry_life_test: lhasa not installed, peer check skipped\n");
  }

  for (i = 0; i < kEntries; ++i) {
    free(entries[i].image.bytes);
    free(entries[i].block1.bytes);
    free(entries[i].block2.bytes);
  }
  if (RemoveTree(root) != 0) return 2;
  if (failures != 0) return 1;
  printf("entry_life_test: all checks passed\n");
  return 0;
}
