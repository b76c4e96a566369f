#include "runtime/windows/windows_platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace daruze::runtime {

int ErrnoOf(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_NOT_READY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:  // a file in use by another process: "read-only or in use"
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_DELETE_PENDING:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
      return EAGAIN;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_NOT_ENOUGH_QUOTA:
      return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return EOPNOTSUPP;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}

namespace {

// Sets errno from the thread's last system error and returns -1.
int Failed() {
  errno = ErrnoOf(GetLastError());
  return -1;
}

int Failure(int error) {
  errno = error;
  return -1;
}

// UTF-8 to UTF-16, or false (EILSEQ) for text that is not UTF-8.
bool Wide(const char* text, std::wstring& wide) {
  wide.clear();
  size_t length = std::strlen(text);
  if (length == 0) return true;
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0);
  if (size <= 0) {
    errno = EILSEQ;
    return false;
  }
  wide.resize(static_cast<size_t>(size));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), wide.data(), size);
  return true;
}

std::string Narrow(const wchar_t* text, size_t length) {
  if (length == 0) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

// A path as the system takes it: UTF-16 with "\" between folders, and in the long form (\\?\ before
// the full path) where it would pass the old limit of MAX_PATH characters.
bool SystemPath(const char* path, std::wstring& wide) {
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return false;
  }
  if (!Wide(path, wide)) return false;
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // Room for the 8.3 name the system may add to a folder's path.
  if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0) return true;
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return Failed() == 0;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (size == 0) return Failed() == 0;
  full.resize(size);
  if (full.rfind(L"\\\\", 0) == 0) {
    wide = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    wide = L"\\\\?\\" + full;
  }
  return true;
}

// FILETIME counts 100-nanosecond ticks since 1601-01-01.
constexpr int64_t kTicksTo1970 = 116444736000000000;

FileTime TimeOf(const FILETIME& time) {
  ULARGE_INTEGER ticks;
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  int64_t since = static_cast<int64_t>(ticks.QuadPart) - kTicksTo1970;
  int64_t seconds = since / 10000000;
  int64_t rest = since % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  return FileTime{seconds, static_cast<int32_t>(rest * 100)};
}

FILETIME SystemTime(int64_t seconds) {
  ULARGE_INTEGER ticks;
  ticks.QuadPart = static_cast<ULONGLONG>(seconds * 10000000 + kTicksTo1970);
  FILETIME time;
  time.dwLowDateTime = ticks.LowPart;
  time.dwHighDateTime = ticks.HighPart;
  return time;
}

Permissions PermissionsOf(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 0777;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
}

void Describe(const BY_HANDLE_FILE_INFORMATION& from, DWORD type, FileInfo& info) {
  info = FileInfo{};
  if (type != FILE_TYPE_DISK) {
    info.kind = FileKind::Other;
  } else {
    info.kind = (from.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Folder : FileKind::Regular;
  }
  info.size = static_cast<int64_t>((static_cast<uint64_t>(from.nFileSizeHigh) << 32) | from.nFileSizeLow);
  info.permissions = PermissionsOf(from.dwFileAttributes);
  info.modified = TimeOf(from.ftLastWriteTime);
  info.changed = info.modified;
  info.device = from.dwVolumeSerialNumber;
  info.file = (static_cast<uint64_t>(from.nFileIndexHigh) << 32) | from.nFileIndexLow;
  info.links = from.nNumberOfLinks;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A lock that a handle holds.
struct HeldLock {
  int64_t start;
  int64_t length;
};

// What a handle stands for: the system handle, the file position, and the locks it holds.
struct Slot {
  HANDLE handle = INVALID_HANDLE_VALUE;
  int64_t position = 0;
  bool append = false;
  bool folder = false;
  std::vector<HeldLock> locks;
};

// The process's handles. A slot is looked up under the mutex; calls on one handle come one at a
// time, so the slot itself needs none.
class HandleTable {
 public:
  FileHandle Add(HANDLE handle, bool append, bool folder) {
    std::lock_guard<std::mutex> hold(mutex_);
    size_t index = 0;
    while (index < slots_.size() && slots_[index] != nullptr) ++index;
    if (index == slots_.size()) slots_.emplace_back();
    slots_[index] = std::make_unique<Slot>();
    slots_[index]->handle = handle;
    slots_[index]->append = append;
    slots_[index]->folder = folder;
    return static_cast<FileHandle>(index + 1);
  }
  Slot* Find(FileHandle file) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (file <= 0 || static_cast<size_t>(file) > slots_.size()) return nullptr;
    return slots_[static_cast<size_t>(file) - 1].get();
  }
  std::unique_ptr<Slot> Remove(FileHandle file) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (file <= 0 || static_cast<size_t>(file) > slots_.size()) return nullptr;
    return std::move(slots_[static_cast<size_t>(file) - 1]);
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Slot>> slots_;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

Slot* SlotOf(FileHandle file) {
  Slot* slot = Handles().Find(file);
  if (slot == nullptr) errno = EBADF;
  return slot;
}

OVERLAPPED At(int64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return at;
}

// Reads from `offset` until `count` bytes, the end of the file or an error.
int64_t ReadFrom(HANDLE handle, void* buffer, size_t count, int64_t offset) {
  auto* at = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    DWORD chunk = static_cast<DWORD>(count - done < 0x40000000 ? count - done : 0x40000000);
    DWORD got = 0;
    OVERLAPPED where = At(offset + static_cast<int64_t>(done));
    if (!ReadFile(handle, at + done, chunk, &got, &where)) {
      DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
      // A read that meets another's lock is refused by the system; the POSIX platform has no such
      // case, and the library locks no byte that anyone reads.
      errno = error == ERROR_LOCK_VIOLATION ? EACCES : ErrnoOf(error);
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

int64_t WriteTo(HANDLE handle, const void* buffer, size_t count, int64_t offset) {
  const auto* at = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    DWORD chunk = static_cast<DWORD>(count - done < 0x40000000 ? count - done : 0x40000000);
    DWORD put = 0;
    OVERLAPPED where = At(offset + static_cast<int64_t>(done));
    if (!WriteFile(handle, at + done, chunk, &put, &where)) {
      DWORD error = GetLastError();
      errno = error == ERROR_LOCK_VIOLATION ? EACCES : ErrnoOf(error);
      return -1;
    }
    if (put == 0) return Failure(ENOSPC);
    done += put;
  }
  return static_cast<int64_t>(done);
}

bool SizeOf(HANDLE handle, int64_t& size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(handle, &length)) return Failed() == 0;
  size = length.QuadPart;
  return true;
}

// A handle that reaches the file or folder at `path` to ask about it, following links.
HANDLE QueryHandle(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool IsFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Clears the read-only attribute of the file at `path`, which a POSIX system would not have asked
// for to delete or replace it; returns the attributes it had, or INVALID_FILE_ATTRIBUTES when there
// was nothing to clear.
DWORD ClearReadOnly(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return INVALID_FILE_ATTRIBUTES;
  }
  if (!SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributes;
}

std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L".";
  if (slash == 0 || (slash == 2 && path[1] == L':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// Six characters for a temporary name, different between processes and between calls.
void FillUnique(char* at) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mutex mutex;
  static uint64_t seed = 0;
  std::lock_guard<std::mutex> hold(mutex);
  if (seed == 0) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    seed = static_cast<uint64_t>(counter.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
           static_cast<uint64_t>(GetTickCount64());
  }
  for (int i = 0; i < 6; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    at[i] = kLetters[(seed >> 33) % (sizeof kLetters - 1)];
  }
}

}  // namespace

std::string WindowsTemporaryDirectory() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return std::string();
  while (length > 1 && (buffer[length - 1] == L'\\' || buffer[length - 1] == L'/') &&
         !(length == 3 && buffer[1] == L':')) {
    --length;
  }
  return Narrow(buffer, length);
}

FileHandle WindowsPlatform::Open(const char* path, OpenFlags flags, Permissions permissions) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return -1;
  DWORD access = 0;
  switch (flags & kOpenAccess) {
    case kOpenWrite: access = GENERIC_WRITE; break;
    case kOpenReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;
  }
  const bool create = (flags & kOpenCreate) != 0;
  const bool truncate = (flags & kOpenTruncate) != 0 && (flags & kOpenAccess) != kOpenRead;
  DWORD disposition = OPEN_EXISTING;
  if (create && (flags & kOpenExclusive) != 0) {
    disposition = CREATE_NEW;
  } else if (create) {
    disposition = truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
  } else if (truncate) {
    disposition = TRUNCATE_EXISTING;
  }
  const bool folder = (flags & kOpenFolder) != 0;
  if (folder) {
    if (!IsFolder(wide)) {
      return GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES ? Failed() : Failure(ENOTDIR);
    }
    access = GENERIC_READ;
    disposition = OPEN_EXISTING;
  }
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (create && (permissions & kOwnerWrite) == 0) attributes = FILE_ATTRIBUTE_READONLY;
  HANDLE handle = CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition,
                              attributes | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0), nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // A folder opened as a file, which the system refuses as access denied.
    if (error == ERROR_ACCESS_DENIED && IsFolder(wide)) return Failure(EISDIR);
    return Failure(ErrnoOf(error));
  }
  return Handles().Add(handle, (flags & kOpenAppend) != 0, folder);
}

int64_t WindowsPlatform::Read(FileHandle file, void* buffer, size_t count) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr) return -1;
  int64_t got = ReadFrom(slot->handle, buffer, count, slot->position);
  if (got > 0) slot->position += got;
  return got;
}

int64_t WindowsPlatform::ReadAt(FileHandle file, void* buffer, size_t count, int64_t offset) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr) return -1;
  if (offset < 0) return Failure(EINVAL);
  return ReadFrom(slot->handle, buffer, count, offset);
}

int64_t WindowsPlatform::Write(FileHandle file, const void* buffer, size_t count) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr) return -1;
  if (slot->append && !SizeOf(slot->handle, slot->position)) return -1;
  int64_t put = WriteTo(slot->handle, buffer, count, slot->position);
  if (put > 0) slot->position += put;
  return put;
}

int64_t WindowsPlatform::Seek(FileHandle file, int64_t offset, SeekFrom from) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr) return -1;
  int64_t base = 0;
  if (from == SeekFrom::Current) {
    base = slot->position;
  } else if (from == SeekFrom::End && !SizeOf(slot->handle, base)) {
    return -1;
  }
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return Failure(EINVAL);
  slot->position = base + offset;
  return slot->position;
}

int WindowsPlatform::Close(FileHandle file) {
  std::unique_ptr<Slot> slot = Handles().Remove(file);
  if (slot == nullptr) return Failure(EBADF);
  // The system lets a closed handle's locks go in its own time; they go now.
  for (const HeldLock& lock : slot->locks) {
    OVERLAPPED where = At(lock.start);
    UnlockFileEx(slot->handle, 0, static_cast<DWORD>(static_cast<uint64_t>(lock.length) & 0xFFFFFFFFu),
                 static_cast<DWORD>(static_cast<uint64_t>(lock.length) >> 32), &where);
  }
  return CloseHandle(slot->handle) ? 0 : Failed();
}

int WindowsPlatform::Stat(const char* path, FileInfo& info) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return -1;
  HANDLE handle = QueryHandle(wide);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // A file that another process holds without sharing can still be described by its folder entry.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (error != ERROR_SHARING_VIOLATION || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
      return Failure(ErrnoOf(error));
    }
    info = FileInfo{};
    info.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Folder : FileKind::Regular;
    info.size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    info.permissions = PermissionsOf(data.dwFileAttributes);
    info.modified = TimeOf(data.ftLastWriteTime);
    info.changed = info.modified;
    info.links = 1;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION data;
  bool told = GetFileInformationByHandle(handle, &data) != 0;
  DWORD error = GetLastError();
  DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (!told) return Failure(ErrnoOf(error));
  Describe(data, type, info);
  return 0;
}

int WindowsPlatform::FileStat(FileHandle file, FileInfo& info) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr) return -1;
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(slot->handle, &data)) return Failed();
  Describe(data, GetFileType(slot->handle), info);
  return 0;
}

int WindowsPlatform::FileSystemStat(const char* path, SpaceInfo& info) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return -1;
  std::wstring folder = IsFolder(wide) ? wide : FolderOf(wide);
  if (folder.back() != L'\\') folder += L'\\';
  ULARGE_INTEGER available;
  ULARGE_INTEGER total;
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, &total, nullptr)) return Failed();
  info.available = available.QuadPart;
  info.total = total.QuadPart;
  return 0;
}

int WindowsPlatform::Rename(const char* from, const char* to) {
  std::wstring source;
  std::wstring target;
  if (!SystemPath(from, source) || !SystemPath(to, target)) return -1;
  constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExW(source.c_str(), target.c_str(), kFlags)) return 0;
  DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED) {
    // A read-only file in the way, which rename(2) would replace: replaced here too, and left as
    // it was when the rename fails all the same.
    DWORD attributes = ClearReadOnly(target);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (MoveFileExW(source.c_str(), target.c_str(), kFlags)) return 0;
      error = GetLastError();
      SetFileAttributesW(target.c_str(), attributes);
    }
  }
  return Failure(ErrnoOf(error));
}

int WindowsPlatform::Link(const char* from, const char* to) {
  std::wstring source;
  std::wstring target;
  if (!SystemPath(from, source) || !SystemPath(to, target)) return -1;
  if (CreateHardLinkW(target.c_str(), source.c_str(), nullptr)) return 0;
  return Failed();
}

int WindowsPlatform::Unlink(const char* path) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return -1;
  if (DeleteFileW(wide.c_str())) return 0;
  DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED) {
    if (IsFolder(wide)) return Failure(EISDIR);
    DWORD attributes = ClearReadOnly(wide);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (DeleteFileW(wide.c_str())) return 0;
      error = GetLastError();
      SetFileAttributesW(wide.c_str(), attributes);
    }
  }
  return Failure(ErrnoOf(error));
}

int WindowsPlatform::ReadLink(const char* path, std::string& target) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return -1;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Failed();
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return Failure(EINVAL);
  // The final path of the file the link leads to, which is no link itself.
  HANDLE handle = QueryHandle(wide);
  if (handle == INVALID_HANDLE_VALUE) return Failed();
  std::vector<wchar_t> buffer(MAX_PATH);
  DWORD length = 0;
  for (;;) {
    length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (length == 0 || length < buffer.size()) break;
    buffer.resize(length + 1);
  }
  DWORD error = GetLastError();
  CloseHandle(handle);
  if (length == 0) return Failure(ErrnoOf(error));
  std::wstring final(buffer.data(), length);
  if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    final = L"\\\\" + final.substr(8);
  } else if (final.rfind(L"\\\\?\\", 0) == 0) {
    final = final.substr(4);
  }
  target = Narrow(final.data(), final.size());
  return 0;
}

int WindowsPlatform::Truncate(FileHandle file, int64_t length) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr) return -1;
  if (length < 0) return Failure(EINVAL);
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = length;
  return SetFileInformationByHandle(slot->handle, FileEndOfFileInfo, &end, sizeof end) ? 0 : Failed();
}

int WindowsPlatform::Sync(FileHandle file) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr) return -1;
  if (slot->folder) return 0;
  return FlushFileBuffers(slot->handle) ? 0 : Failed();
}

FileHandle WindowsPlatform::MakeTemporary(char* pattern) {
  size_t length = std::strlen(pattern);
  if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) return Failure(EINVAL);
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    FillUnique(pattern + length - 6);
    FileHandle file = Open(pattern, kOpenReadWrite | kOpenCreate | kOpenExclusive, 0600);
    if (file > 0 || errno != EEXIST) return file;
  }
  return Failure(EEXIST);
}

FileHandle WindowsPlatform::OpenAnonymous(const char* directory, Permissions permissions, std::string& path) {
  (void)permissions;
  std::wstring folder;
  if (!SystemPath(directory, folder)) return -1;
  if (!IsFolder(folder)) {
    return GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES ? Failed() : Failure(ENOTDIR);
  }
  // Without hard links the file could not be named later: the library then names its files itself.
  std::wstring root(MAX_PATH + 1, L'\0');
  DWORD features = 0;
  if (!GetVolumePathNameW(folder.c_str(), root.data(), MAX_PATH + 1) ||
      !GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &features, nullptr, 0) ||
      (features & FILE_SUPPORTS_HARD_LINKS) == 0) {
    return Failure(EOPNOTSUPP);
  }
  std::string pattern = directory;
  if (pattern.empty() || (pattern.back() != '/' && pattern.back() != '\\')) pattern += '/';
  pattern += "TOVXXXXXX.tmp";
  const size_t unique = pattern.size() - 10;
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    FillUnique(&pattern[unique]);
    std::wstring wide;
    if (!SystemPath(pattern.c_str(), wide)) return -1;
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      path = pattern;
      return Handles().Add(handle, false, false);
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Failure(ErrnoOf(error));
  }
  return Failure(EEXIST);
}

int WindowsPlatform::LockRange(FileHandle file, LockKind kind, int64_t start, int64_t length, bool wait) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr) return -1;
  if (start < 0 || length <= 0) return Failure(EINVAL);
  const DWORD low = static_cast<DWORD>(static_cast<uint64_t>(length) & 0xFFFFFFFFu);
  const DWORD high = static_cast<DWORD>(static_cast<uint64_t>(length) >> 32);
  // A lock held on this range goes first: a record lock taken again replaces the one there.
  for (size_t i = 0; i < slot->locks.size(); ++i) {
    if (slot->locks[i].start == start && slot->locks[i].length == length) {
      OVERLAPPED where = At(start);
      UnlockFileEx(slot->handle, 0, low, high, &where);
      slot->locks.erase(slot->locks.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (kind == LockKind::Unlock) return 0;
  DWORD flags = kind == LockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (!wait) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  OVERLAPPED where = At(start);
  if (!LockFileEx(slot->handle, flags, 0, low, high, &where)) {
    DWORD error = GetLastError();
    return Failure(error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EAGAIN : ErrnoOf(error));
  }
  slot->locks.push_back(HeldLock{start, length});
  return 0;
}

int WindowsPlatform::SetFileTimes(FileHandle file, int64_t modified) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr) return -1;
  FILETIME time = SystemTime(modified);
  return SetFileTime(slot->handle, nullptr, &time, &time) ? 0 : Failed();
}

int WindowsPlatform::ChangeMode(const char* path, Permissions permissions) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return -1;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Failed();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 0;
  DWORD wanted = (permissions & kOwnerWrite) != 0 ? attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)
                                                  : attributes | FILE_ATTRIBUTE_READONLY;
  if (wanted == attributes) return 0;
  return SetFileAttributesW(wide.c_str(), wanted) ? 0 : Failed();
}

int WindowsPlatform::ListDirectory(const char* path, std::vector<std::string>& names) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return -1;
  if (wide.back() != L'\\') wide += L'\\';
  wide += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return Failed();
  names.clear();
  for (;;) {
    if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0) {
      names.push_back(Narrow(found.cFileName, std::wcslen(found.cFileName)));
    }
    if (!FindNextFileW(search, &found)) break;
  }
  DWORD error = GetLastError();
  FindClose(search);
  return error == ERROR_NO_MORE_FILES ? 0 : Failure(ErrnoOf(error));
}

Permissions WindowsPlatform::CreationMask() { return 0; }

void* WindowsPlatform::Allocate(size_t size) { return std::calloc(1, size); }
void WindowsPlatform::Release(void* block) { std::free(block); }
void WindowsPlatform::ShowFault(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
}

Platform& SystemPlatform() {
  static WindowsPlatform platform;
  return platform;
}

}  // namespace daruze::runtime
