#include "runtime/windows/windows_platform.h"

#include "runtime/file_names.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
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

constexpr size_t kLongestName = 255;

// A path as the system takes it: UTF-16 with "\" between folders, and in the long form (\\?\ before
// the full path) where it would pass the old limit of MAX_PATH characters.
bool SystemPath(const char* path, std::wstring& wide) {
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return false;
  }
  if (!Wide(path, wide)) return false;
  // No name in a path may pass 255 characters (NTFS, FAT and their kin hold no longer one), as
  // NAME_MAX bounds them on POSIX: such a path is too long, not a file that is not there.
  size_t component = 0;
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
    component = c == L'\\' ? 0 : component + 1;
    if (component > kLongestName) {
      errno = ENAMETOOLONG;
      return false;
    }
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

// What a handle stands for: the system handle, and what the platform keeps of it.
struct Slot {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring path;  // as the system was given it: a folder's, to reach the files in it by name
  bool append = false;
  bool folder = false;
  std::vector<HeldLock> locks;
};

// The process's handles. A handle is a file descriptor of the C run time made over the system
// handle (_open_osfhandle), so that a host may read and seek through it with _read and _lseek, as
// the catalog's handle is read: the file position is the system's own, shared with the host. A slot
// is looked up under the mutex; calls on one handle come one at a time, so the slot needs none.
class HandleTable {
 public:
  FileHandle Add(HANDLE handle, std::wstring path, bool append, bool folder) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | (append ? _O_APPEND : 0));
    if (fd < 0) {
      CloseHandle(handle);
      return Failure(EMFILE);
    }
    auto slot = std::make_unique<Slot>();
    slot->handle = handle;
    slot->path = std::move(path);
    slot->append = append;
    slot->folder = folder;
    std::lock_guard<std::mutex> hold(mutex_);
    if (static_cast<size_t>(fd) >= slots_.size()) slots_.resize(static_cast<size_t>(fd) + 1);
    slots_[static_cast<size_t>(fd)] = std::move(slot);
    return fd;
  }
  Slot* Find(FileHandle file) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (file <= 0 || static_cast<size_t>(file) >= slots_.size()) return nullptr;
    return slots_[static_cast<size_t>(file)].get();
  }
  std::unique_ptr<Slot> Remove(FileHandle file) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (file <= 0 || static_cast<size_t>(file) >= slots_.size()) return nullptr;
    return std::move(slots_[static_cast<size_t>(file)]);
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

// The errno value of a failed read or write. One that meets another handle's lock is refused by the
// system; the POSIX platform has no such case, and the library locks no byte that anyone reads.
int TransferError() {
  DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION ? EACCES : ErrnoOf(error);
}

// Reads until `count` bytes, the end of the file or an error: at `offset`, or from the file
// position (which it moves) when `offset` is negative.
int64_t ReadWhole(HANDLE handle, void* buffer, size_t count, int64_t offset) {
  auto* at = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    DWORD chunk = static_cast<DWORD>(count - done < 0x40000000 ? count - done : 0x40000000);
    DWORD got = 0;
    OVERLAPPED where = At(offset + static_cast<int64_t>(done));
    if (!ReadFile(handle, at + done, chunk, &got, offset < 0 ? nullptr : &where)) {
      DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
      SetLastError(error);
      return Failure(TransferError());
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

int64_t WriteWhole(HANDLE handle, const void* buffer, size_t count) {
  const auto* at = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    DWORD chunk = static_cast<DWORD>(count - done < 0x40000000 ? count - done : 0x40000000);
    DWORD put = 0;
    if (!WriteFile(handle, at + done, chunk, &put, nullptr)) return Failure(TransferError());
    if (put == 0) return Failure(ENOSPC);
    done += put;
  }
  return static_cast<int64_t>(done);
}

bool MoveTo(HANDLE handle, int64_t offset, DWORD from, int64_t* reached) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER now;
  if (!SetFilePointerEx(handle, distance, &now, from)) return Failed() == 0;
  if (reached != nullptr) *reached = now.QuadPart;
  return true;
}

// A handle that reaches the file or folder at `path` to ask about it, following links.
HANDLE QueryHandle(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The final path of the file or folder open as `handle` (links followed), in `path`; false (the
// system's error left for GetLastError) when the system gives none.
bool FinalPathOf(HANDLE handle, std::wstring& path) {
  std::vector<wchar_t> buffer(MAX_PATH);
  DWORD length = 0;
  for (;;) {
    length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (length == 0 || length < buffer.size()) break;
    buffer.resize(length + 1);
  }
  if (length == 0) return false;
  path.assign(buffer.data(), length);
  return true;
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

// The last component of a path.
std::string_view LastComponent(const char* path) {
  std::string_view text(path);
  size_t slash = text.find_last_of("/\\");
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// A name to be made (a file created, renamed or linked to) must be one Windows holds as a file: a
// device's name would reach the device, and a final dot or space would be dropped.
bool MayMake(std::string_view name) {
  if (IsWindowsFileName(name)) return true;
  errno = EINVAL;
  return false;
}

// The file `name` in the open folder `directory`, as the system takes its path.
bool PathIn(FileHandle directory, const char* name, std::wstring& wide) {
  Slot* slot = SlotOf(directory);
  if (slot == nullptr) return false;
  if (!slot->folder) {
    errno = ENOTDIR;
    return false;
  }
  std::string_view text = name != nullptr ? std::string_view(name) : std::string_view();
  if (text.empty() || text == "." || text == ".." || text.find_first_of("/\\") != std::string_view::npos) {
    errno = text.empty() ? ENOENT : EINVAL;
    return false;
  }
  std::wstring component;
  if (!Wide(name, component)) return false;
  if (component.size() > kLongestName) {
    errno = ENAMETOOLONG;
    return false;
  }
  wide = slot->path;
  if (wide.empty() || wide.back() != L'\\') wide += L'\\';
  wide += component;
  return true;
}

bool IsLink(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

FileHandle OpenSystem(const std::wstring& wide, OpenFlags flags, Permissions permissions) {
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
  return Handles().Add(handle, wide, (flags & kOpenAppend) != 0, folder);
}

// A path as the system's calls on a handle take it: whole, from the drive or share.
std::wstring FullPath(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(size);
  return full;
}

// FILE_RENAME_INFO of the rename by handle with its flags (FileRenameInfoEx, Windows 10 on).
struct RenameWithFlags {
  DWORD flags;
  HANDLE root;
  DWORD length;
  WCHAR name[1];
};
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// Renames `source` over `target` when a handle is open on `target`, which MoveFileExW refuses
// (rename(2) does not). First as POSIX does, in one step, where the system can (Windows 10 on NTFS);
// else in two: the open file is renamed aside, the new one takes its name, and the old one is
// deleted (it goes when its last handle closes). A crash between the two steps leaves the old file
// under the aside name ("NAME.TOVxxxxxx") and none under its own.
bool ReplaceOpenFile(const std::wstring& source, const std::wstring& target) {
  HANDLE moving = CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (moving != INVALID_HANDLE_VALUE) {
    const std::wstring full = FullPath(target);
    const DWORD size = static_cast<DWORD>(sizeof(RenameWithFlags) + full.size() * sizeof(WCHAR));
    std::vector<unsigned char> block(size, 0);
    auto* rename = reinterpret_cast<RenameWithFlags*>(block.data());
    rename->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    rename->length = static_cast<DWORD>(full.size() * sizeof(WCHAR));
    std::memcpy(rename->name, full.data(), full.size() * sizeof(WCHAR));
    bool renamed = SetFileInformationByHandle(moving, kFileRenameInfoEx, rename, size) != 0;
    if (renamed) FlushFileBuffers(moving);
    CloseHandle(moving);
    if (renamed) return true;
  }
  char unique[7] = {};
  FillUnique(unique);
  std::wstring aside = target + L".TOV";
  for (int i = 0; i < 6; ++i) aside += static_cast<wchar_t>(unique[i]);
  if (!MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
  if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    if (!DeleteFileW(aside.c_str()) && ClearReadOnly(aside) != INVALID_FILE_ATTRIBUTES) DeleteFileW(aside.c_str());
    return true;
  }
  DWORD error = GetLastError();
  MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  SetLastError(error);
  return false;
}

int RenameSystem(const std::wstring& source, const std::wstring& target) {
  constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExW(source.c_str(), target.c_str(), kFlags)) return 0;
  DWORD error = GetLastError();
  if (error != ERROR_ACCESS_DENIED) return Failure(ErrnoOf(error));
  // A read-only file in the way, which rename(2) would replace: replaced here too, and left as it
  // was when the rename fails all the same.
  DWORD attributes = ClearReadOnly(target);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (MoveFileExW(source.c_str(), target.c_str(), kFlags)) return 0;
    error = GetLastError();
  }
  // A file in the way that is open.
  if (error == ERROR_ACCESS_DENIED && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
      !IsFolder(target)) {
    if (ReplaceOpenFile(source, target)) return 0;
    error = GetLastError();
  }
  if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(target.c_str(), attributes);
  return Failure(ErrnoOf(error));
}

int UnlinkSystem(const std::wstring& wide) {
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

// Describes the file at `path`; a link itself rather than what it leads to when `asLink`.
int StatSystem(const std::wstring& wide, FileInfo& info, bool asLink) {
  HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | (asLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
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
  if (asLink && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) info.kind = FileKind::Link;
  return 0;
}

// A file in `folder` to be deleted when its last handle closes, named by a hard link to outlive it.
FileHandle OpenAnonymousSystem(const std::wstring& folder, std::wstring* made) {
  if (!IsFolder(folder)) {
    return GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES ? Failed() : Failure(ENOTDIR);
  }
  // Without hard links the file could not be named later: the library then names its files itself.
  DWORD features = 0;
  HANDLE query = QueryHandle(folder);
  bool told = query != INVALID_HANDLE_VALUE &&
              GetVolumeInformationByHandleW(query, nullptr, 0, nullptr, nullptr, &features, nullptr, 0) != 0;
  if (query != INVALID_HANDLE_VALUE) CloseHandle(query);
  if (!told || (features & FILE_SUPPORTS_HARD_LINKS) == 0) return Failure(EOPNOTSUPP);
  std::wstring base = folder;
  if (base.empty() || base.back() != L'\\') base += L'\\';
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    char unique[7] = {};
    FillUnique(unique);
    std::wstring wide = base + L"TOV";
    for (int i = 0; i < 6; ++i) wide += static_cast<wchar_t>(unique[i]);
    wide += L".tmp";
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      if (made != nullptr) *made = wide;
      return Handles().Add(handle, wide, false, false);
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Failure(ErrnoOf(error));
  }
  return Failure(EEXIST);
}

int SetReadOnly(const std::wstring& wide, Permissions permissions) {
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Failed();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 0;
  DWORD wanted = (permissions & kOwnerWrite) != 0 ? attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)
                                                  : attributes | FILE_ATTRIBUTE_READONLY;
  if (wanted == attributes) return 0;
  return SetFileAttributesW(wide.c_str(), wanted) ? 0 : Failed();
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
  if ((flags & kOpenCreate) != 0 && !MayMake(LastComponent(path))) return -1;
  return OpenSystem(wide, flags, permissions);
}

int64_t WindowsPlatform::Read(FileHandle file, void* buffer, size_t count) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr) return -1;
  return ReadWhole(slot->handle, buffer, count, -1);
}

int64_t WindowsPlatform::ReadAt(FileHandle file, void* buffer, size_t count, int64_t offset) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr) return -1;
  if (offset < 0) return Failure(EINVAL);
  // A read at an offset moves the position of a handle of the system; it is put back.
  int64_t position = 0;
  if (!MoveTo(slot->handle, 0, FILE_CURRENT, &position)) return -1;
  int64_t got = ReadWhole(slot->handle, buffer, count, offset);
  int saved = errno;
  MoveTo(slot->handle, position, FILE_BEGIN, nullptr);
  errno = saved;
  return got;
}

int64_t WindowsPlatform::Write(FileHandle file, const void* buffer, size_t count) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr) return -1;
  if (slot->append && !MoveTo(slot->handle, 0, FILE_END, nullptr)) return -1;
  return WriteWhole(slot->handle, buffer, count);
}

// The library copies through memory here.
int64_t WindowsPlatform::CopyRange(FileHandle, FileHandle, int64_t) { return Failure(EOPNOTSUPP); }

int64_t WindowsPlatform::Seek(FileHandle file, int64_t offset, SeekFrom from) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr) return -1;
  DWORD method = from == SeekFrom::Start ? FILE_BEGIN : from == SeekFrom::Current ? FILE_CURRENT : FILE_END;
  int64_t reached = 0;
  return MoveTo(slot->handle, offset, method, &reached) ? reached : -1;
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
  // The descriptor owns the system handle and closes it.
  return _close(file) == 0 ? 0 : Failure(EIO);
}

int WindowsPlatform::Stat(const char* path, FileInfo& info) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return -1;
  return StatSystem(wide, info, false);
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
  if (!SystemPath(from, source) || !SystemPath(to, target) || !MayMake(LastComponent(to))) return -1;
  return RenameSystem(source, target);
}

int WindowsPlatform::Link(const char* from, const char* to) {
  std::wstring source;
  std::wstring target;
  if (!SystemPath(from, source) || !SystemPath(to, target) || !MayMake(LastComponent(to))) return -1;
  if (CreateHardLinkW(target.c_str(), source.c_str(), nullptr)) return 0;
  return Failed();
}

int WindowsPlatform::Unlink(const char* path) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return -1;
  return UnlinkSystem(wide);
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
  std::wstring final;
  const bool found = FinalPathOf(handle, final);
  DWORD error = GetLastError();
  CloseHandle(handle);
  if (!found) return Failure(ErrnoOf(error));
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
  if (FlushFileBuffers(slot->handle)) return 0;
  // The system flushes only through a handle that may write; fsync(2) takes any. A handle opened
  // to read is opened again to write for the flush.
  if (GetLastError() != ERROR_ACCESS_DENIED) return Failed();
  HANDLE writer = ReOpenFile(slot->handle, GENERIC_WRITE, kShareAll, 0);
  if (writer == INVALID_HANDLE_VALUE) return Failed();
  bool flushed = FlushFileBuffers(writer) != 0;
  DWORD error = GetLastError();
  CloseHandle(writer);
  return flushed ? 0 : Failure(ErrnoOf(error));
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
  std::wstring made;
  FileHandle file = OpenAnonymousSystem(folder, &made);
  if (file > 0) {
    std::string name = Narrow(made.data(), made.size());
    path = directory;
    if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
    path += name.substr(name.find_last_of('\\') + 1);
  }
  return file;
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
  return SetReadOnly(wide, permissions);
}

int WindowsPlatform::MakeDirectory(const char* path, Permissions permissions) {
  (void)permissions;
  std::wstring wide;
  if (!SystemPath(path, wide)) return -1;
  return CreateDirectoryW(wide.c_str(), nullptr) ? 0 : Failed();
}

// A folder takes new files unless it is marked read-only, as the C run time's access check says.
int WindowsPlatform::CheckFolderWritable(const char* path) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return -1;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Failed();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Failure(ENOTDIR);
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? Failure(EACCES) : 0;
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

FileHandle WindowsPlatform::OpenDirectory(const char* path) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return -1;
  // Opened without leave to delete: while it is open the system renames neither the folder nor
  // one above it, so every name below reaches into the folder that was opened.
  HANDLE handle = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Failed();
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(handle, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    return Failure(ENOTDIR);
  }
  // The folder's own path, a link at `path` followed.
  std::wstring final;
  if (!FinalPathOf(handle, final)) final = wide;
  return Handles().Add(handle, final, false, true);
}

FileHandle WindowsPlatform::OpenIn(FileHandle directory, const char* name, OpenFlags flags, Permissions permissions) {
  std::wstring wide;
  if (!PathIn(directory, name, wide)) return -1;
  if ((flags & kOpenCreate) != 0 && !MayMake(name)) return -1;
  if (IsLink(wide)) return Failure(ELOOP);
  return OpenSystem(wide, flags, permissions);
}

int WindowsPlatform::StatIn(FileHandle directory, const char* name, FileInfo& info) {
  std::wstring wide;
  if (!PathIn(directory, name, wide)) return -1;
  return StatSystem(wide, info, true);
}

int WindowsPlatform::RenameIn(FileHandle directory, const char* from, const char* to) {
  std::wstring source;
  std::wstring target;
  if (!PathIn(directory, from, source) || !PathIn(directory, to, target) || !MayMake(to)) return -1;
  return RenameSystem(source, target);
}

int WindowsPlatform::UnlinkIn(FileHandle directory, const char* name) {
  std::wstring wide;
  if (!PathIn(directory, name, wide)) return -1;
  return UnlinkSystem(wide);
}

int WindowsPlatform::MakeDirectoryIn(FileHandle directory, const char* name, Permissions permissions) {
  (void)permissions;
  std::wstring wide;
  if (!PathIn(directory, name, wide) || !MayMake(name)) return -1;
  return CreateDirectoryW(wide.c_str(), nullptr) ? 0 : Failed();
}

FileHandle WindowsPlatform::OpenAnonymousIn(FileHandle directory, Permissions permissions) {
  (void)permissions;
  Slot* slot = SlotOf(directory);
  if (slot == nullptr) return -1;
  if (!slot->folder) return Failure(ENOTDIR);
  return OpenAnonymousSystem(slot->path, nullptr);
}

int WindowsPlatform::LinkIn(FileHandle file, FileHandle directory, const char* name) {
  Slot* slot = SlotOf(file);
  std::wstring target;
  if (slot == nullptr || !PathIn(directory, name, target) || !MayMake(name)) return -1;
  if (CreateHardLinkW(target.c_str(), slot->path.c_str(), nullptr)) return 0;
  return Failed();
}

int WindowsPlatform::FileChangeMode(FileHandle file, Permissions permissions) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr) return -1;
  return SetReadOnly(slot->path, permissions);
}

int WindowsPlatform::PathInFolder(FileHandle directory, const char* name, std::string& path) {
  // The folder keeps its place while it is open (OpenDirectory), so its path goes on reaching it.
  std::wstring wide;
  if (!PathIn(directory, name, wide)) return -1;
  path = Narrow(wide.data(), wide.size());
  return 0;
}

Permissions WindowsPlatform::CreationMask() { return 0; }

int64_t WindowsPlatform::Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return TimeOf(now).seconds;
}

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
