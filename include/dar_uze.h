/*
 * dar_uze: libraries of named image files.
 *
 * A library is a pair of files: the catalog (the path the host names, ".CLB" by convention), one
 * record per entry with its name, two blocks of the host's data and the size of its image file; and
 * the archive beside it (the same path with ".CLH"), an LHarc level-0 archive whose "-lh1-" members
 * are the entries' image files.
 *
 * Every function takes the caller's status word last. A function returns 0 (a null handle for
 * DARUZE_OPEN and DARUZE_CREATE) when it fails; only then does the word tell what failed. The
 * library never clears the word: set it to 0 before a call for a clean report. A null pointer where
 * a function needs one gives 0, with an unknown error in the word; a call without a word gives 0
 * and does nothing.
 *
 * Status word: bits 0-3 subject (whose file), bits 4-7 medium (0x10 disk, 0x20 file, 0x40 memory),
 * bits 8-11 operation, bits 12-15 condition (0: no failure recorded).
 *
 * One library is open at a time in the module, and calls come one at a time.
 *
 * Locks. Sessions and readers of one library are kept apart, between processes and between
 * libraries of one process, by advisory open file description locks (fcntl F_OFD_SETLK) on the
 * caller's catalog file: on the bytes at offsets 2^62 (writer), 2^62 + 1 (gate) and 2^62 + 2
 * (reader), far beyond any catalog's end, so the file is never changed and no other file is made.
 * Programs that take no such locks are not stopped by them. A process that ends releases its locks.
 * - A session is a DARUZE_OPEN in either mode, or a DARUZE_CREATE of a library whose catalog exists.
 *   It holds the writer byte exclusive until DARUZE_CLOSE or DARUZE_CLOSEABORT: a second session of
 *   the library is refused at once.
 * - A reader is DARUZE_ENTRYEXTRACT: it takes the gate and reader bytes shared and holds the reader
 *   byte for its read. An update-mode session does not hold it up (its changes are its own until
 *   they are committed). A direct-mode session, for as long as it is open, and a commit, while it
 *   puts the files in place, hold the gate and reader bytes exclusive: a reader that meets either is
 *   refused at once, so none sees a new catalog beside an old archive or a file half-changed in
 *   direct mode. The session waits for the reads in flight. A library's own direct-mode session
 *   does not keep its own extractions out.
 * A refusal returns 0 (a null handle) with the word 0x2128 (read-only or in use, while opening the
 * caller's catalog) in place of the caller's and errno EAGAIN (EWOULDBLOCK), which tells a library in use from
 * a catalog that may not be opened. A catalog this process may not open for writing can be locked
 * only shared: two sessions that may not write it do not keep each other out.
 */
#ifndef DAR_UZE_H
#define DAR_UZE_H

#include <stdint.h>

#include "daruze/version.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t StatusWord;

/* Filled by DARUZE_ENTRYGETNEXT and DARUZE_ENTRYGETBYID. Packed: 27 bytes, no padding. */
#pragma pack(push, 1)
typedef struct EntryInfo {
    uint16_t nameLength;   /* stored name length, counting its NUL (1 to 13) */
    char name[13];         /* nameLength bytes of the stored name; the rest keep what they held */
    int32_t block1Offset;  /* catalog offset of block 1's length field; the block starts 4 bytes on */
    int32_t block2Offset;  /* catalog offset of block 2's length field */
    uint32_t imageSize;    /* size of the image file when the record was written */
} EntryInfo;
#pragma pack(pop)

/* Taken by DARUZE_ENTRYUPDATE. Block 1, when not empty, starts with a 16-bit kind: 1 (bytes 12-15
 * hold the catalog offset of block byte 16, kept right by the library) or 2. */
typedef struct EntryData {
    int32_t block1Length;
    const void *block1Data;
    int32_t block2Length;
    const void *block2Data;
    uint32_t imageSize;    /* replaced by the image file's size */
} EntryData;

/* Opens an existing library: mode 2 works on working copies committed by DARUZE_CLOSE; any other
 * mode changes the caller's files in place. Returns the catalog handle; *count receives the number
 * of records, deleted ones included. A catalog of more than 65,535 records, more than the count
 * can hold, is not opened: the word is 0x1128 (the catalog is full).
 *
 * DARUZE_OPEN and DARUZE_CREATE first give up a library that is open already, as DARUZE_CLOSEABORT
 * would: its handle is closed (and refused from then on), its working copies are deleted, and the
 * changes it made in direct mode stay. Then they refuse, before anything is made:
 * - a library another session holds (see Locks above): 0x2128;
 * - a catalog whose archive path names the catalog itself (the path ends in ".CLH", or the archive is
 *   a link to the catalog): 0xE129 from DARUZE_OPEN, 0xE229 from DARUZE_CREATE.
 * A catalog or archive path that is a symbolic link is followed: the commit replaces the file it
 * leads to, and the link stays. */
DARUZE_API int DARUZE_OPEN(const char *catalogPath, int16_t mode, uint16_t *count, StatusWord *status);
/* Starts a new, empty library; the caller's files are replaced when it is closed. */
DARUZE_API int DARUZE_CREATE(const char *catalogPath, StatusWord *status);
/* Compacts the catalog when records were deleted, closes it and commits the working copies. */
DARUZE_API int16_t DARUZE_CLOSE(int handle, StatusWord *status);
/* Closes the catalog and gives up the working copies. */
DARUZE_API int16_t DARUZE_CLOSEABORT(int handle, StatusWord *status);

/* Reads the record at the catalog's position and leaves the position at the next one. */
DARUZE_API int16_t DARUZE_ENTRYGETNEXT(int handle, EntryInfo *info, StatusWord *status);
/* Reads the record with the given ordinal (counted from 0, deleted records included). */
DARUZE_API int16_t DARUZE_ENTRYGETBYID(int handle, uint16_t ordinal, EntryInfo *info, StatusWord *status);
/* 1 when a record of that name (ASCII letters compared ignoring case) is in the catalog: *index
 * receives its ordinal and the position is left at its start. */
DARUZE_API int16_t DARUZE_ENTRYEXISTS(int handle, const char *name, uint16_t *index, StatusWord *status);

/* The three entry-content functions refuse, before they touch any file, a name that is empty, longer
 * than 12 characters, holds "/", "\" or ":", or begins with ".": result 0 and the word
 * 0xEE27 (unknown error on the caller's image file) in place of the caller's word. A failure of the
 * archive also replaces the word whole; a failure on the catalog is merged into it. DARUZE_ENTRYUPDATE
 * and DARUZE_ENTRYREMOVE name the working catalog first and begin by searching it, so a handle that
 * is not the open library's reads as a failed read of it (0xE324 on a word that was 0). */

/* Adds the entry from the image file DIRECTORY/NAME, or replaces it: a record is appended (with
 * data->imageSize set to the file's size) and the file added to the archive. The image file is
 * looked at first: when it is missing or not a regular file (0x4324 when not found), too large, or
 * cannot be opened for reading (0xE127), nothing is changed and an entry it would replace stays. A
 * record beyond the 65,535th is refused before anything is written, with the word 0x1424 (the
 * catalog is full). */
DARUZE_API int16_t DARUZE_ENTRYUPDATE(int handle, EntryData *data, const char *directory, const char *name,
                                      StatusWord *status);
/* Recreates DIRECTORY/NAME from the archive beside the catalog path (no library need be open). The
 * member is expanded into a new file in DIRECTORY that replaces NAME only once it is whole and its
 * CRC matched: a damaged member or a full disk leave an existing file as it was, and a symbolic link
 * at NAME is replaced by the file, never followed. When the archive holds no member of that name,
 * the result is 0 and the word 0x4325 (not found reading the archive), and no file is written.
 * A reader under the locks: refused (0x2128, errno EAGAIN) while a direct-mode session or a
 * commit holds them. */
DARUZE_API int16_t DARUZE_ENTRYEXTRACT(const char *catalogPath, const char *directory, const char *name,
                                       StatusWord *status);
/* Marks the entry's record deleted and removes its member. 0 also when the name is not in the
 * catalog (then the word's condition is 0). */
DARUZE_API int16_t DARUZE_ENTRYREMOVE(int handle, const char *name, StatusWord *status);

DARUZE_API int16_t ___EXPORTEDSTUB(void);    /* returns 0 */
DARUZE_API int16_t WEP(int16_t exitType);    /* returns 1 */

#ifdef __cplusplus
}
#endif

#endif /* DAR_UZE_H */
