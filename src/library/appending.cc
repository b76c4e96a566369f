#include "library/appending.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/little_endian.h"
#include "library/library_paths.h"
#include "runtime/files.h"

namespace daruze::library {
namespace {

// "DZAJ", the archive's old length, the catalog's device and inode, the committing flag, the end
// byte, the archive's device and inode, the catalog's old length and the flag of a catalog that
// takes its records in place, in little-endian order: 55 bytes. A journal of the first 46 alone
// was written before catalogs took their records in place: its catalog is renamed into place.
constexpr char kMagic[4] = {'D', 'Z', 'A', 'J'};
constexpr size_t kRenamingJournalSize = 4 + 8 + 8 + 8 + 1 + 1 + 8 + 8;
constexpr size_t kJournalSize = kRenamingJournalSize + 8 + 1;

void Store64(uint8_t* at, uint64_t value) {
  format::Store32(at, static_cast<uint32_t>(value));
  format::Store32(at + 4, static_cast<uint32_t>(value >> 32));
}
uint64_t Load64(const uint8_t* at) { return format::Load32(at) | uint64_t{format::Load32(at + 4)} << 32; }

void SyncFolderOf(runtime::Platform& platform, const std::string& path) {
  int handle = platform.Open(runtime::DirectoryOf(path).c_str(), runtime::kOpenRead | runtime::kOpenFolder, 0);
  if (handle <= 0) return;
  platform.Sync(handle);
  platform.Close(handle);
}

bool WriteAll(runtime::Platform& platform, int fd, const uint8_t* bytes, size_t count) {
  return platform.Write(fd, bytes, count) == static_cast<int64_t>(count);
}

bool ReadJournal(runtime::Platform& platform, const std::string& path, AppendJournal& journal, JournalFile& file) {
  file = JournalFile::None;
  int fd = platform.Open(path.c_str(), runtime::kOpenRead, 0);
  if (fd <= 0) return errno == ENOENT;
  // One byte more than a journal holds tells a longer file apart.
  uint8_t bytes[kJournalSize + 1];
  int64_t got = platform.ReadAt(fd, bytes, sizeof bytes, 0);
  platform.Close(fd);
  if (got < 0) return false;
  file = ParseJournal(bytes, static_cast<size_t>(got), journal);
  return true;
}

}  // namespace

JournalFile ParseJournal(const uint8_t* bytes, size_t size, AppendJournal& journal) {
  const bool magic = size == 0 || std::memcmp(bytes, kMagic, std::min(size, sizeof kMagic)) == 0;
  // A journal cut short was never put in place whole: its session wrote nothing yet. A file that
  // is no journal of ours is someone else's, and is left alone.
  if (!magic || size > kJournalSize) return JournalFile::Foreign;
  if (size != kJournalSize && size != kRenamingJournalSize) return JournalFile::CutShort;
  journal = AppendJournal{};
  journal.archiveLength = static_cast<int64_t>(Load64(bytes + 4));
  journal.catalogDevice = Load64(bytes + 12);
  journal.catalogInode = Load64(bytes + 20);
  journal.committing = bytes[28] != 0;
  journal.endByte = bytes[29];
  journal.archiveDevice = Load64(bytes + 30);
  journal.archiveInode = Load64(bytes + 38);
  if (size == kJournalSize) {
    journal.catalogLength = static_cast<int64_t>(Load64(bytes + 46));
    journal.catalogInPlace = bytes[54] != 0;
  }
  return JournalFile::Whole;
}

std::string JournalPath(const std::string& callerArchivePath) {
  return ComposePath(callerArchivePath, nullptr, nullptr, nullptr, ".CLJ");
}

bool WriteJournal(runtime::Platform& platform, const std::string& path, const AppendJournal& journal,
                  bool durable, bool fresh) {
  uint8_t bytes[kJournalSize];
  std::memcpy(bytes, kMagic, sizeof kMagic);
  Store64(bytes + 4, static_cast<uint64_t>(journal.archiveLength));
  Store64(bytes + 12, journal.catalogDevice);
  Store64(bytes + 20, journal.catalogInode);
  bytes[28] = journal.committing ? 1 : 0;
  bytes[29] = journal.endByte;
  Store64(bytes + 30, journal.archiveDevice);
  Store64(bytes + 38, journal.archiveInode);
  Store64(bytes + 46, static_cast<uint64_t>(journal.catalogLength));
  bytes[54] = journal.catalogInPlace ? 1 : 0;
  // Written over the journal the session made, so that no file of its own is left beside the
  // library by a process that dies here; 55 bytes at offset 0 go to the disk whole.
  // A fresh journal is made where no file stands: one of another program's is never written over.
  const runtime::OpenFlags flags = runtime::kOpenWrite | runtime::kOpenCreate;
  int fd = platform.Open(path.c_str(), fresh ? flags | runtime::kOpenExclusive : flags, 0666);
  if (fd <= 0) return false;
  bool written = WriteAll(platform, fd, bytes, sizeof bytes) && (!durable || platform.Sync(fd) == 0);
  if (platform.Close(fd) != 0) written = false;
  if (!written && fresh) platform.Unlink(path.c_str());
  if (written && durable) SyncFolderOf(platform, path);
  return written;
}

bool RemoveJournal(runtime::Platform& platform, const std::string& path, bool durable) {
  if (platform.Unlink(path.c_str()) != 0) return false;
  if (durable) SyncFolderOf(platform, path);
  return true;
}

bool WriteByteAt(runtime::Platform& platform, const std::string& path, int64_t offset, uint8_t byte) {
  int fd = platform.Open(path.c_str(), runtime::kOpenWrite, 0);
  if (fd <= 0) return false;
  bool written = platform.Seek(fd, offset, runtime::SeekFrom::Start) == offset && WriteAll(platform, fd, &byte, 1) &&
                 platform.Sync(fd) == 0;
  if (platform.Close(fd) != 0) written = false;
  return written;
}

bool CutBack(runtime::Platform& platform, const std::string& archivePath, int64_t length) {
  int fd = platform.Open(archivePath.c_str(), runtime::kOpenWrite, 0);
  if (fd <= 0) return false;
  const uint8_t end = 0;
  bool cut = platform.Truncate(fd, length) == 0 && platform.Seek(fd, length - 1, runtime::SeekFrom::Start) == length - 1 &&
             WriteAll(platform, fd, &end, 1) && platform.Sync(fd) == 0;
  if (platform.Close(fd) != 0) cut = false;
  return cut;
}

bool CutCatalogBack(runtime::Platform& platform, const std::string& catalogPath, int64_t length) {
  int fd = platform.Open(catalogPath.c_str(), runtime::kOpenWrite, 0);
  if (fd <= 0) return false;
  bool cut = platform.Truncate(fd, length) == 0 && platform.Sync(fd) == 0;
  if (platform.Close(fd) != 0) cut = false;
  return cut;
}

bool RecoverAppending(runtime::Platform& platform, const std::string& callerCatalogPath,
                      const std::string& callerArchivePath, EngineStatus& word) {
  const std::string journalPath = JournalPath(callerArchivePath);
  AppendJournal journal;
  JournalFile file = JournalFile::None;
  if (!ReadJournal(platform, journalPath, journal, file)) {
    SetStatusSubject(StatusSubject::YourClh, word);
    RecordFailure(FailureKind(StatusOperation::Reading, StatusMedium::File), word, errno);
    return false;
  }
  if (file == JournalFile::CutShort) platform.Unlink(journalPath.c_str());
  if (file != JournalFile::Whole) return true;
  runtime::FileInfo archive;
  if (platform.Stat(callerArchivePath.c_str(), archive) != 0 || archive.device != journal.archiveDevice ||
      archive.file != journal.archiveInode) {
    RemoveJournal(platform, journalPath, true);
    return true;
  }
  runtime::FileInfo catalog;
  const bool oldCatalog = platform.Stat(callerCatalogPath.c_str(), catalog) == 0 &&
                          catalog.device == journal.catalogDevice && catalog.file == journal.catalogInode;
  bool mended = true;
  if (journal.catalogInPlace) {
    // Whatever the commit reached, the pair goes back to the old one: the catalog (while it is the
    // file the journal names) to its old length, then the archive.
    if (oldCatalog && catalog.size > journal.catalogLength) {
      mended = CutCatalogBack(platform, callerCatalogPath, journal.catalogLength);
    }
    mended = mended && CutBack(platform, callerArchivePath, journal.archiveLength);
  } else if (oldCatalog || !journal.committing) {
    mended = CutBack(platform, callerArchivePath, journal.archiveLength);
  } else {
    mended = WriteByteAt(platform, callerArchivePath, journal.archiveLength - 1, journal.endByte);
  }
  if (!mended) {
    SetStatusSubject(StatusSubject::YourClh, word);
    RecordFailure(FailureKind(StatusOperation::Writing, StatusMedium::File), word, errno);
    return false;
  }
  RemoveJournal(platform, journalPath, true);
  return true;
}

}  // namespace daruze::library
