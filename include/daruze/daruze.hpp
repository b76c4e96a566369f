// dar_uze for C++ hosts: a thin layer over the exported functions of dar_uze.h.
//
//   daruze::Library lib;
//   daruze::Status s = lib.Open("/data/parts.clb", daruze::Mode::Update);
//   if (s.ok()) s = lib.Update("/data/images", "photo.bmp", {});
//   if (s.ok()) s = lib.Commit();
//   if (!s.ok()) std::fprintf(stderr, "%s\n", s.Describe().c_str());
//
// What holds:
// - Every operation returns a `Status`. A failure keeps the library's status word whole, and
//   `Describe` says it in words with the word in hex; failures that this layer finds itself (a name
//   that is not in the catalog, a name or block the format cannot hold) have a kind of their own.
// - A `Library` owns the one open library of the module. It is closed with abort (working copies
//   dropped, nothing committed) when it goes out of scope without `Commit` or `Abort`.
// - Block contents are read on demand through the catalog handle with positioned reads, so reading
//   a block never moves the catalog's cursor.
// - Header-only, no exceptions, no dependency beyond the C++ standard library and POSIX.
#ifndef DARUZE_DARUZE_HPP
#define DARUZE_DARUZE_HPP

#include <dar_uze.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace daruze {

// The four fields of a status word, with the values the library stores.
enum class Subject : uint8_t {
  None = 0, System = 1, OurTemporary = 2, OurTemporaryImage = 3, OurTemporaryClb = 4,
  OurTemporaryClh = 5, Your = 6, YourImage = 7, YourClb = 8, YourClh = 9, Unknown = 14,
};
enum class Medium : uint8_t { None = 0, Disk = 0x10, File = 0x20, Memory = 0x40 };
enum class Operation : uint8_t {
  None = 0, Opening = 1, Creating = 2, Reading = 3, Writing = 4, Closing = 5, Deleting = 6,
  Renaming = 7, Accessing = 8, Unknown = 14,
};
enum class Condition : uint8_t {
  None = 0, Full = 1, ReadOnly = 2, Exists = 3, NotFound = 4, TooManyOpenFiles = 5, NoMemory = 6,
  CrossDeviceRename = 7, UnknownError = 14,
};

class Status {
 public:
  enum class Kind : uint8_t {
    Ok,
    Failed,        // the library failed; the word says what
    Refused,       // the library returned 0 without recording a condition
    NoSuchEntry,   // the catalog holds no live record of that name
    InvalidName,   // not an entry name: 1 to 12 bytes, no path separator, not starting with "."
    InvalidBlock,  // block 1 is neither empty nor of kind 1 (16 bytes or more) or kind 2
    NotOpen,       // the Library holds no open library
    HostError,     // a call of this layer to the system failed; `error()` holds errno
    // For Failed, `error()` holds the errno that Open, Create and Extract saw: EWOULDBLOCK when
    // the library was refused because another session or reader holds it (see dar_uze.h).
  };

  constexpr Status() = default;
  static constexpr Status Ok() { return Status(); }
  static constexpr Status Of(Kind kind, StatusWord word = 0, int error = 0) { return Status(kind, word, error); }

  constexpr bool ok() const { return kind_ == Kind::Ok; }
  constexpr Kind kind() const { return kind_; }
  constexpr StatusWord word() const { return word_; }
  constexpr int error() const { return error_; }
  constexpr Subject subject() const { return static_cast<Subject>(word_ & 0x0F); }
  constexpr Medium medium() const { return static_cast<Medium>(word_ & 0xF0); }
  constexpr Operation operation() const { return static_cast<Operation>((word_ >> 8) & 0x0F); }
  constexpr Condition condition() const { return static_cast<Condition>((word_ >> 12) & 0x0F); }

  // One line: "cannot read the caller's archive file: not found (status 0x4329)".
  std::string Describe() const {
    char hex[24];
    std::snprintf(hex, sizeof hex, " (status 0x%04X)", static_cast<unsigned>(word_));
    switch (kind_) {
      case Kind::Ok: return "success";
      case Kind::Failed: return DescribeWord() + hex;
      case Kind::Refused: return std::string("the library refused the request") + hex;
      case Kind::NoSuchEntry: return "no such entry in the catalog";
      case Kind::InvalidName: return "not an entry name (1 to 12 bytes, no path separator, not starting with \".\")";
      case Kind::InvalidBlock: return "block 1 must be empty or begin with kind 1 (16 bytes or more) or kind 2";
      case Kind::NotOpen: return "no library is open";
      case Kind::HostError: return std::string("cannot read the catalog: ") + std::strerror(error_);
    }
    return "unknown status";
  }

 private:
  constexpr Status(Kind kind, StatusWord word, int error) : kind_(kind), word_(word), error_(error) {}

  std::string DescribeWord() const {
    std::string text = "cannot ";
    if (medium() == Medium::Memory) {
      text += "obtain memory";
    } else {
      text += Verb();
      text += ' ';
      if (medium() == Medium::Disk) text += "the disk of ";
      text += Object();
    }
    text += ": ";
    text += Reason();
    return text;
  }
  const char* Verb() const {
    switch (operation()) {
      case Operation::Opening: return "open";
      case Operation::Creating: return "create";
      case Operation::Reading: return "read";
      case Operation::Writing: return "write";
      case Operation::Closing: return "close";
      case Operation::Deleting: return "delete";
      case Operation::Renaming: return "rename";
      case Operation::Accessing: return "access";
      default: return "use";
    }
  }
  const char* Object() const {
    switch (subject()) {
      case Subject::System: return "the system";
      case Subject::OurTemporary: return "a temporary file of the library";
      case Subject::OurTemporaryImage: return "a temporary image file of the library";
      // The working copy in update mode, the caller's file in direct mode.
      case Subject::OurTemporaryClb: return "the library's catalog";
      case Subject::OurTemporaryClh: return "the library's archive";
      case Subject::Your: return "the caller's files";
      case Subject::YourImage: return "the image file";
      case Subject::YourClb: return "the caller's catalog file";
      case Subject::YourClh: return "the caller's archive file";
      case Subject::Unknown: return "an unknown file";
      default: return "a file";
    }
  }
  const char* Reason() const {
    switch (condition()) {
      case Condition::None: return "no condition recorded";
      case Condition::Full: return "the disk is full";
      case Condition::ReadOnly: return "access denied (read-only or in use)";
      case Condition::Exists: return "the file exists already";
      case Condition::NotFound: return "not found";
      case Condition::TooManyOpenFiles: return "too many open files";
      case Condition::NoMemory: return "out of memory";
      case Condition::CrossDeviceRename: return "a rename across file systems was refused";
      default: return "unknown error";
    }
  }

  Kind kind_ = Kind::Ok;
  StatusWord word_ = 0;
  int error_ = 0;
};

// The status of a call that returned `result`: a failure is told by the result, never by the word.
inline Status StatusOfCall(int result, StatusWord word, int error = 0) {
  if (result != 0) return Status::Ok();
  if (((word >> 12) & 0x0F) == 0) return Status::Of(Status::Kind::Refused, word);
  return Status::Of(Status::Kind::Failed, word, error);
}

// An entry name as the catalog and the archive can both hold it.
inline bool IsEntryName(std::string_view name) {
  if (name.empty() || name.size() > 12 || name.front() == '.') return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  }
  return true;
}

// ASCII letters compared ignoring case, every other byte as it is: how the library compares names.
inline bool SameEntryName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// One catalog record. A deleted record's name begins with "." (the rest is the old name's).
struct Entry {
  uint16_t ordinal = 0;
  std::string name;
  bool deleted = false;
  int32_t block1Offset = 0;  // offset of block 1's length field; the block starts 4 bytes on
  int32_t block2Offset = 0;
  int32_t block1Length = 0;
  int32_t block2Length = 0;
  uint32_t imageSize = 0;
};

// The two blocks of a new record. Block 1, when not empty, begins with its 16-bit kind.
struct Blocks {
  std::span<const uint8_t> block1;
  std::span<const uint8_t> block2;
};

enum class Mode : int16_t { Direct = 1, Update = 2 };

class Library {
 public:
  Library() = default;
  ~Library() { (void)Abort(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  Library(Library&& other) noexcept { *this = std::move(other); }
  Library& operator=(Library&& other) noexcept {
    if (this != &other) {
      (void)Abort();
      handle_ = std::exchange(other.handle_, 0);
      mode_ = other.mode_;
      catalogPath_ = std::move(other.catalogPath_);
    }
    return *this;
  }

  bool is_open() const { return handle_ > 0; }
  Mode mode() const { return mode_; }
  const std::string& catalog_path() const { return catalogPath_; }
  // The catalog handle, for a host that calls the C functions itself.
  int handle() const { return handle_; }

  // Opens an existing library. Update mode works on working copies that `Commit` puts in place;
  // direct mode changes the caller's files as it goes (and opens the catalog for writing).
  Status Open(std::string catalogPath, Mode mode) {
    (void)Abort();
    StatusWord word = 0;
    uint16_t count = 0;
    int handle = DARUZE_OPEN(catalogPath.c_str(), static_cast<int16_t>(mode), &count, &word);
    if (handle <= 0) return StatusOfCall(0, word, errno);
    Adopt(handle, mode, std::move(catalogPath));
    return Status::Ok();
  }

  // Starts a new, empty library; the caller's files are replaced at `Commit`.
  Status Create(std::string catalogPath) {
    (void)Abort();
    StatusWord word = 0;
    int handle = DARUZE_CREATE(catalogPath.c_str(), &word);
    if (handle <= 0) return StatusOfCall(0, word, errno);
    Adopt(handle, Mode::Update, std::move(catalogPath));
    return Status::Ok();
  }

  // Compacts the catalog, closes it and commits the working copies. The library is closed afterwards
  // whatever the result.
  Status Commit() {
    if (!is_open()) return Status::Of(Status::Kind::NotOpen);
    StatusWord word = 0;
    int16_t result = DARUZE_CLOSE(std::exchange(handle_, 0), &word);
    return StatusOfCall(result, word);
  }

  // Closes the catalog and drops the working copies (in direct mode, changes made stay made).
  Status Abort() {
    if (!is_open()) return Status::Ok();
    StatusWord word = 0;
    int16_t result = DARUZE_CLOSEABORT(std::exchange(handle_, 0), &word);
    return StatusOfCall(result, word);
  }

  // Every record in ordinal order, deleted ones included. Leaves the catalog's cursor at its end.
  Status Entries(std::vector<Entry>& out) const {
    out.clear();
    if (!is_open()) return Status::Of(Status::Kind::NotOpen);
    off_t size = 0;
    if (Status s = CatalogSize(size); !s.ok()) return s;
    if (size == 0) return Status::Ok();
    for (uint16_t ordinal = 0;; ++ordinal) {
      EntryInfo info{};
      StatusWord word = 0;
      int16_t result = ordinal == 0 ? DARUZE_ENTRYGETBYID(handle_, 0, &info, &word)
                                    : DARUZE_ENTRYGETNEXT(handle_, &info, &word);
      if (result == 0) return StatusOfCall(0, word);
      Entry entry;
      if (Status s = MakeEntry(ordinal, info, entry); !s.ok()) return s;
      out.push_back(std::move(entry));
      off_t position = lseek(handle_, 0, SEEK_CUR);
      if (position < 0) return Status::Of(Status::Kind::HostError, 0, errno);
      if (position >= size || ordinal == UINT16_MAX) return Status::Ok();
    }
  }

  // The record with this ordinal (counted from 0, deleted records included). `Get` and `Find` leave
  // the catalog's cursor at the start of the record behind it.
  Status Get(uint16_t ordinal, Entry& out) const {
    if (!is_open()) return Status::Of(Status::Kind::NotOpen);
    EntryInfo info{};
    StatusWord word = 0;
    if (DARUZE_ENTRYGETBYID(handle_, ordinal, &info, &word) == 0) return StatusOfCall(0, word);
    return MakeEntry(ordinal, info, out);
  }

  // The live record of this name (ASCII letters compared ignoring case); NoSuchEntry when absent.
  Status Find(std::string_view name, Entry& out) const {
    if (!is_open()) return Status::Of(Status::Kind::NotOpen);
    if (!IsEntryName(name)) return Status::Of(Status::Kind::InvalidName);
    std::string text(name);
    StatusWord word = 0;
    uint16_t index = 0;
    if (DARUZE_ENTRYEXISTS(handle_, text.c_str(), &index, &word) == 0) {
      if (((word >> 12) & 0x0F) != 0) return Status::Of(Status::Kind::Failed, word);
      return Status::Of(Status::Kind::NoSuchEntry);
    }
    return Get(index, out);
  }

  // The contents of block 1 or 2 of a record, read through the handle without moving its cursor.
  Status ReadBlock(const Entry& entry, int which, std::vector<uint8_t>& out) const {
    out.clear();
    if (!is_open()) return Status::Of(Status::Kind::NotOpen);
    int32_t offset = which == 1 ? entry.block1Offset : entry.block2Offset;
    int32_t length = 0;
    if (Status s = ReadLength(offset, length); !s.ok()) return s;
    out.resize(static_cast<size_t>(length));
    return ReadAt(static_cast<off_t>(offset) + 4, out.data(), out.size());
  }

  // Adds the entry `name` from the image file DIRECTORY/NAME, or replaces the entry of that name. An
  // empty directory is the current one. `imageSize`, when given, receives the image file's size as
  // the record holds it.
  Status Update(std::string_view directory, std::string_view name, const Blocks& blocks,
                uint32_t* imageSize = nullptr) {
    if (!is_open()) return Status::Of(Status::Kind::NotOpen);
    if (!IsEntryName(name)) return Status::Of(Status::Kind::InvalidName);
    if (!IsBlock1(blocks.block1) || blocks.block2.size() > INT32_MAX) return Status::Of(Status::Kind::InvalidBlock);
    EntryData data{};
    data.block1Length = static_cast<int32_t>(blocks.block1.size());
    data.block1Data = blocks.block1.data();
    data.block2Length = static_cast<int32_t>(blocks.block2.size());
    data.block2Data = blocks.block2.data();
    std::string dir = DirectoryArgument(directory), text(name);
    StatusWord word = 0;
    int16_t result = DARUZE_ENTRYUPDATE(handle_, &data, dir.c_str(), text.c_str(), &word);
    if (result != 0 && imageSize != nullptr) *imageSize = data.imageSize;
    return StatusOfCall(result, word);
  }

  // Marks the entry's record deleted and removes its member; NoSuchEntry when the catalog has none.
  Status Remove(std::string_view name) {
    if (!is_open()) return Status::Of(Status::Kind::NotOpen);
    if (!IsEntryName(name)) return Status::Of(Status::Kind::InvalidName);
    std::string text(name);
    StatusWord word = 0;
    if (DARUZE_ENTRYREMOVE(handle_, text.c_str(), &word) != 0) return Status::Ok();
    if (((word >> 12) & 0x0F) == 0) return Status::Of(Status::Kind::NoSuchEntry, word);
    return Status::Of(Status::Kind::Failed, word);
  }

  // Recreates DIRECTORY/NAME (an empty directory is the current one) from the committed archive
  // beside `catalogPath`; no library need be open, and the working copies of one that is open are not seen. `written`, when given, tells
  // whether the archive held the member (the file is new, or its change time moved).
  static Status Extract(const std::string& catalogPath, std::string_view directory, std::string_view name,
                        bool* written = nullptr) {
    if (!IsEntryName(name)) return Status::Of(Status::Kind::InvalidName);
    std::string dir = DirectoryArgument(directory), text(name);
    std::string target = dir.back() == '/' ? dir + text : dir + "/" + text;
    struct stat before{};
    bool existed = stat(target.c_str(), &before) == 0;
    StatusWord word = 0;
    int16_t result = DARUZE_ENTRYEXTRACT(catalogPath.c_str(), dir.c_str(), text.c_str(), &word);
    const int error = errno;
    if (result != 0 && written != nullptr) {
      struct stat after{};
      *written = stat(target.c_str(), &after) == 0 &&
                 (!existed || after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                  after.st_ctim.tv_nsec != before.st_ctim.tv_nsec || after.st_ino != before.st_ino);
    }
    return StatusOfCall(result, word, error);
  }

 private:
  void Adopt(int handle, Mode mode, std::string catalogPath) {
    handle_ = handle;
    mode_ = mode;
    catalogPath_ = std::move(catalogPath);
  }

  // The library joins directory and name with "/", so an empty directory would name the root.
  static std::string DirectoryArgument(std::string_view directory) {
    return directory.empty() ? std::string(".") : std::string(directory);
  }

  static bool IsBlock1(std::span<const uint8_t> block) {
    if (block.empty()) return true;
    if (block.size() < 2 || block.size() > INT32_MAX) return false;
    unsigned kind = block[0] | (block[1] << 8);
    return (kind == 1 && block.size() >= 16) || kind == 2;
  }

  Status CatalogSize(off_t& size) const {
    struct stat st{};
    if (fstat(handle_, &st) != 0) return Status::Of(Status::Kind::HostError, 0, errno);
    size = st.st_size;
    return Status::Ok();
  }

  Status ReadAt(off_t offset, void* buffer, size_t count) const {
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (count > 0) {
      ssize_t got = pread(handle_, bytes, count, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Status::Of(Status::Kind::HostError, 0, errno);
      if (got == 0) return Status::Of(Status::Kind::HostError, 0, EIO);  // cut short
      bytes += got;
      count -= static_cast<size_t>(got);
      offset += got;
    }
    return Status::Ok();
  }

  // A block's length field, checked against the end of the catalog.
  Status ReadLength(int32_t offset, int32_t& length) const {
    uint8_t field[4];
    if (Status s = ReadAt(offset, field, sizeof field); !s.ok()) return s;
    uint32_t value = field[0] | (field[1] << 8) | (field[2] << 16) | (static_cast<uint32_t>(field[3]) << 24);
    off_t size = 0;
    if (Status s = CatalogSize(size); !s.ok()) return s;
    if (value > INT32_MAX || static_cast<off_t>(offset) + 4 + static_cast<off_t>(value) > size) {
      return Status::Of(Status::Kind::HostError, 0, EIO);
    }
    length = static_cast<int32_t>(value);
    return Status::Ok();
  }

  Status MakeEntry(uint16_t ordinal, const EntryInfo& info, Entry& out) const {
    out = Entry{};
    out.ordinal = ordinal;
    size_t length = info.nameLength > 0 ? info.nameLength - 1u : 0u;
    out.name.assign(info.name, strnlen(info.name, length));
    out.deleted = !out.name.empty() && out.name.front() == '.';
    out.block1Offset = info.block1Offset;
    out.block2Offset = info.block2Offset;
    out.imageSize = info.imageSize;
    if (Status s = ReadLength(info.block1Offset, out.block1Length); !s.ok()) return s;
    return ReadLength(info.block2Offset, out.block2Length);
  }

  int handle_ = 0;
  Mode mode_ = Mode::Direct;
  std::string catalogPath_;
};

}  // namespace daruze

#endif  // DARUZE_DARUZE_HPP
