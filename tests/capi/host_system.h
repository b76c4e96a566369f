/* What the C tests ask of the system beyond standard C, under the POSIX names: a scratch folder in
 * the temporary folder, folders, file times, and removing a tree. On Windows they are made from the
 * C run time (the library's own Windows platform is what is under test, so none of it is used). */
#ifndef DARUZE_TESTS_CAPI_HOST_SYSTEM_H
#define DARUZE_TESTS_CAPI_HOST_SYSTEM_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <sys/utime.h>

#define mkdir(path, mode) _mkdir(path)

/* A folder of its own in the temporary folder, named from `name`: its path in `out`, or 0. */
static inline int MakeScratch(char *out, size_t size, const char *name) {
  const char *base = getenv("TEMP");
  int attempt;
  if (base == NULL) base = ".";
  for (attempt = 0; attempt < 100; ++attempt) {
    if (snprintf(out, size, "%s\\%s%u-%d", base, name, (unsigned)_getpid(), attempt) >= (int)size) return 0;
    if (_mkdir(out) == 0) return 1;
  }
  return 0;
}

static inline void SetFileTime(const char *path, long long seconds) {
  struct _utimbuf times;
  times.actime = times.modtime = (time_t)seconds;
  _utime(path, &times);
}

static inline int RemoveTree(const char *path) {
  char command[600];
  size_t i;
  if (snprintf(command, sizeof command, "rmdir /s /q \"%s\"", path) >= (int)sizeof command) return -1;
  for (i = 0; command[i] != '\0'; ++i) {
    if (command[i] == '/' && i > 5) command[i] = '\\';
  }
  return system(command);
}
#else
#include <unistd.h>
#include <utime.h>

static inline int MakeScratch(char *out, size_t size, const char *name) {
  if (snprintf(out, size, "/tmp/%sXXXXXX", name) >= (int)size) return 0;
  return mkdtemp(out) != NULL;
}

static inline void SetFileTime(const char *path, long long seconds) {
  struct utimbuf times;
  times.actime = times.modtime = (time_t)seconds;
  utime(path, &times);
}

static inline int RemoveTree(const char *path) {
  char command[600];
  if (snprintf(command, sizeof command, "rm -rf '%s'", path) >= (int)sizeof command) return -1;
  return system(command);
}
#endif

#endif
