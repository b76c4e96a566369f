// dar_uze for C++ hosts: library objects, each independent of every other.
//
//   daruze::Library lib;
//   daruze::Status s = lib.Open("/data/parts.clb", daruze::Mode::Update);
//   if (s.ok()) s = lib.Update("/data/images", "photo.bmp", {});
//   if (s.ok()) s = lib.Commit();
//   if (!s.ok()) std::fprintf(stderr, "%s\n", s.Describe().c_str());
//
// What holds:
// - Every operation returns a `Status`. A failure of the library keeps the status word the C
//   functions of dar_uze.h would give, and, where a system call failed, its error number; `Describe`
//   says it in words with the word in hex. Failures this interface finds itself (a name that is not
//   in the catalog, a name or block the format cannot hold) have a kind of their own.
// - A `Library` is one open library with everything it needs of its own: no two objects share any
//   state, and distinct objects may be used at the same time from distinct threads. One object is
//   used by one thread at a time; the batch operations below run threads of their own inside one
//   call.
// - Two objects, in one process or in two, exclude each other from one library as two processes
//   do (see dar_uze.h on locks).
// - An object in update mode works on copies that `Commit` puts in place; what it reads (entries,
//   blocks, images) is the library as it stands for the object, its uncommitted changes included.
//   It is closed with abort (the copies dropped) when it is destroyed without `Commit` or `Abort`.
// - Records and ordinals are counted in 32 bits: a library of more than 65,535 entries works here,
//   though the C functions refuse it.
// - Implemented in the shared library; no exceptions; nothing beyond the C++ standard library.
#ifndef DARUZE_DARUZE_HPP
#define DARUZE_DARUZE_HPP

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "daruze/daruze.hpp needs C++20 (std::span): compile with -std=c++20 or later; C hosts include dar_uze.h"
#endif

#include <dar_uze.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

class DARUZE_API Status {
 public:
  enum class Kind : uint8_t {
    Ok,
    Failed,           // the library failed; the word says what, `error()` why when a system call failed
    Refused,          // the library refused without recording a condition
    NoSuchEntry,      // the catalog holds no live record of that name
    NoSuchMember,     // the archive holds no member of that name
    InvalidName,      // not an entry name: 1 to 12 bytes, no "/", "\", ":" or NUL, not starting with "."
    InvalidBlock,     // block 1 is neither empty nor of kind 1 (16 bytes or more) or kind 2
    InvalidArgument,  // an argument outside what the call takes (a block other than 1 or 2, ...)
    NotOpen,          // the object holds no open library
    HostError,        // a system call of this interface failed; `error()` holds its error number
  };

  constexpr Status() = default;
  static constexpr Status Ok() { return Status(); }
  static constexpr Status Of(Kind kind, StatusWord word = 0, int error = 0) { return Status(kind, word, error); }

  constexpr bool ok() const { return kind_ == Kind::Ok; }
  constexpr Kind kind() const { return kind_; }
  constexpr StatusWord word() const { return word_; }
  // The error number of the failed system call behind the failure, or 0.
  constexpr int error() const { return error_; }
  constexpr Subject subject() const { return static_cast<Subject>(word_ & 0x0F); }
  constexpr Medium medium() const { return static_cast<Medium>(word_ & 0xF0); }
  constexpr Operation operation() const { return static_cast<Operation>((word_ >> 8) & 0x0F); }
  constexpr Condition condition() const { return static_cast<Condition>((word_ >> 12) & 0x0F); }
  // Where the failure was found, when the library can say more than the word ("record 3 at offset
  // 120: ..."); empty otherwise.
  const std::string& detail() const { return detail_; }
  Status& WithDetail(std::string detail) {
    detail_ = std::move(detail);
    return *this;
  }
  // The file that failed. Mostly the word's subject; where the word names another, kept as the C
  // functions have always given it, this names the file itself (the library's archive, when the
  // coder's output cannot be written while adding, whose word names the image file).
  constexpr Subject file() const { return file_ != Subject::None ? file_ : subject(); }
  Status& AboutFile(Subject file) {
    file_ = file;
    return *this;
  }

  // One line: "cannot write the library's archive: the disk is full (status 0xE425)", naming file().
  std::string Describe() const;

 private:
  constexpr Status(Kind kind, StatusWord word, int error) : kind_(kind), word_(word), error_(error) {}

  Kind kind_ = Kind::Ok;
  Subject file_ = Subject::None;
  StatusWord word_ = 0;
  int error_ = 0;
  std::string detail_;
};

// Whether `name` can name an entry, and how names compare (the case of ASCII letters ignored).
DARUZE_API bool IsEntryName(std::string_view name);
DARUZE_API bool SameEntryName(std::string_view a, std::string_view b);
// Whether an entry of this name can be extracted here to a file of that name. On Windows it cannot
// when the name means a device (CON, NUL, COM1, AUX.BMP, ...), ends in a dot or a space, or holds a
// character Windows refuses in file names (< > " | ? * and those below 0x20): extracting such an
// entry fails and writes nothing. Elsewhere every entry name can.
DARUZE_API bool IsFileNameHere(std::string_view name);
// Block 1's kind: its first 16-bit word, 0 when it is shorter than that.
DARUZE_API unsigned Block1Kind(std::span<const uint8_t> block1);
// The payload position a block 1 of kind 1 (16 bytes or more) holds in its bytes 12-15; 0 for any
// other block.
DARUZE_API uint32_t Block1PayloadPosition(std::span<const uint8_t> block1);

// One catalog record. A deleted record's name begins with "." (the rest is the old name's).
struct Entry {
  uint32_t ordinal = 0;
  std::string name;
  bool deleted = false;
  int64_t block1Offset = 0;  // catalog offset of block 1's length field; the block starts 4 bytes on
  int64_t block2Offset = 0;
  int32_t block1Length = 0;
  int32_t block2Length = 0;
  uint32_t imageSize = 0;
};

// The two blocks of a new record. Block 1, when not empty, begins with its 16-bit kind.
struct Blocks {
  std::span<const uint8_t> block1;
  std::span<const uint8_t> block2;
};

// How hard compression works. Every level writes "-lh1-" members that any reader of the method
// reads; they differ in size and speed only.
enum class Level : uint8_t {
  Exact,  // the default: the library's own encoder, byte for byte (the C functions always use it)
  Fast,   // several times faster than Exact, members a few percent larger
  Best,   // the smallest members, a few times slower than Exact
};

// An image to store: from the file at `path`, or, when `path` is empty, the bytes of `image`, under
// the entry name `name`.
struct Image {
  std::string name;
  std::string path;
  std::span<const uint8_t> image;
  Blocks blocks;
};

// One member header of the archive, as a walk from offset 0 meets it.
struct Member {
  uint64_t offset = 0;          // of the header's first byte
  unsigned headerSize = 0;      // H: the header is H + 2 bytes
  unsigned storedChecksum = 0;
  unsigned checksum = 0;        // computed over the header as it stands
  std::string method;           // "-lh1-", "-lh0-", or what stands there
  uint32_t packedSize = 0;
  uint32_t originalSize = 0;
  uint16_t time = 0;            // MS-DOS packed
  uint16_t date = 0;
  unsigned attribute = 0;
  unsigned level = 0;
  std::string name;             // as stored
  uint16_t crc = 0;             // CRC-16 of the original bytes; 0 when none was computed
  bool hasCrcField = false;     // the header is long enough to hold it

  bool ChecksumHolds() const { return storedChecksum == checksum; }
  bool KnownMethod() const { return method == "-lh0-" || method == "-lh1-"; }
  uint64_t DataOffset() const { return offset + headerSize + 2; }
};

// A walk of the archive's headers, and how it ended.
struct ArchiveScan {
  enum class Ending : uint8_t {
    EndByte,      // at the end-of-archive byte
    EndOfFile,    // at the end of the file, without an end-of-archive byte
    CutHeader,    // at a header cut short by the end of the file
    SmallHeader,  // at a header too small for its own fields
    DataPastEnd,  // the last member's data runs past the end of the file
  };
  bool present = false;   // whether the archive file exists
  uint64_t fileSize = 0;
  std::vector<Member> members;
  Ending ending = Ending::EndOfFile;
  uint64_t endOffset = 0;      // where the walk ended
  uint64_t trailingBytes = 0;  // bytes behind the end-of-archive byte
};

// What Verify found: each fault by the entry or part it concerns, and what was looked at.
struct VerifyReport {
  struct Fault {
    std::string where;  // an entry or member name, "catalog" or "archive"
    std::string what;
  };
  std::vector<Fault> faults;
  size_t entries = 0;  // live records
  size_t members = 0;
  bool sound() const { return faults.empty(); }
};

enum class Mode : uint8_t {
  Read,    // reads only: nothing is copied and nothing can be changed
  Direct,  // changes go into the library's files as they are made
  Update,  // changes go into copies, put in place by Commit
};

// Called once an item of a batch is done: its name and its image size.
using Progress = std::function<void(std::string_view name, uint64_t bytes)>;

// Shows a fault the coder reports ("ERROR", "RIRA") as it happens. The library's Status says the
// same in words; by default a Library object shows nothing.
using FaultHandler = std::function<void(std::string_view text, std::string_view caption)>;

// What Salvage made of a damaged library: each entry it met, recovered or lost and why, and the
// damage it found.
struct SalvageReport {
  enum class Outcome : uint8_t {
    Verified,    // written; its bytes have the CRC-16 its member's header gives
    Unverified,  // written; its member's header has no CRC-16 (the field is 0): only the size held
    Lost,        // not written
  };
  struct Item {
    std::string name;  // as the record (or, without one, the member's header) stores it
    Outcome outcome = Outcome::Lost;
    std::string why;   // in words
  };
  // The records' entries in catalog order, then the members that no record names, in archive order.
  std::vector<Item> entries;
  // What is wrong with the two files, in words: stretches in which nothing could be read, a missing
  // file.
  std::vector<std::string> damage;
  size_t verified = 0;
  size_t unverified = 0;
  size_t lost = 0;
  size_t recovered() const { return verified + unverified; }
  bool complete() const { return lost == 0; }
};

struct SalvageOptions {
  bool replace = false;  // write over a library that stands at the new path
  unsigned threads = 0;  // threads that expand the members (0: one for each core)
  // Called once before the members found are expanded, with their number and original sizes in all.
  std::function<void(size_t members, uint64_t bytes)> begin;
  Progress progress;     // called once a member has been looked at, with its name and original size
};

// A folder opened once, to extract into and to write whole files in: every file is made in the
// folder that was opened, whatever is renamed, removed or linked in its path's place afterwards,
// and never through a link at the file's own name.
class DARUZE_API Folder {
 public:
  // What stands at a name in the folder, a link taken as itself.
  enum class Holds : uint8_t { Nothing, File, Folder, Other };

  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder at `path` (a link there is followed, once). A folder that is open is closed
  // first. HostError with the error number when it cannot be opened.
  Status Open(const std::string& path);
  // Opens the folder `name` in this one into `child`, made first when it is missing; a link or a
  // file at the name is refused (HostError with ENOTDIR), never followed.
  Status OpenChild(std::string_view name, Folder& child) const;
  void Close();
  bool is_open() const { return descriptor_ > 0; }
  // The path it was opened by (for messages: the folder may have moved since).
  const std::string& path() const { return path_; }

  Holds What(std::string_view name) const;
  // Writes the file `name` whole: the bytes go into a new file beside it, which then takes the
  // name's place in one step, so a failure leaves what stood there as it was.
  Status WriteFile(std::string_view name, std::span<const uint8_t> bytes) const;

 private:
  friend class Library;
  int descriptor_ = 0;
  std::string path_;
};

class DARUZE_API Library {
 public:
  Library();
  ~Library();
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool is_open() const;
  Mode mode() const;
  const std::string& catalog_path() const;
  void SetFaultHandler(FaultHandler handler);
  // The level of the updates from now on that name none of their own, batches included (Exact
  // until set); it holds across Open, Create and Commit.
  void SetLevel(Level level);
  Level level() const;

  // Opens an existing library. A library that is open is closed with abort first.
  Status Open(const std::string& catalogPath, Mode mode);
  // Starts a new, empty library in update mode; the caller's files are replaced at Commit.
  Status Create(const std::string& catalogPath);
  // Compacts the catalog, closes it and puts the copies in place. The object is closed afterwards
  // whatever the result.
  Status Commit();
  // Closes, dropping the copies (in direct mode the changes made stay made).
  Status Abort();

  // The number of records, deleted ones included.
  size_t size() const;
  // Every record in ordinal order, deleted ones included.
  Status Entries(std::vector<Entry>& out) const;
  Status Get(uint32_t ordinal, Entry& out) const;
  // The live record of this name; NoSuchEntry when there is none.
  Status Find(std::string_view name, Entry& out) const;
  // The contents of block 1 or 2 of a record.
  Status ReadBlock(const Entry& entry, int which, std::vector<uint8_t>& out) const;

  // Adds the entry `name` from the image file DIRECTORY/NAME, or replaces the entry of that name;
  // at `level`, or the object's when none is given.
  Status Update(std::string_view directory, std::string_view name, const Blocks& blocks,
                std::optional<Level> level = std::nullopt);
  // Adds or replaces the entry `name` with an image held in memory.
  Status Update(std::string_view name, std::span<const uint8_t> image, const Blocks& blocks,
                std::optional<Level> level = std::nullopt);
  // Adds or replaces many entries, in the order given, compressing on `threads` threads (0: one
  // for each core); the files are exactly those of adding them one by one. Stops at the first
  // image that fails, which gives the result; `added` receives how many were added before it.
  Status Update(std::span<const Image> images, unsigned threads = 0, size_t* added = nullptr,
                const Progress& progress = nullptr);
  // Marks the entry's record deleted and removes its member; NoSuchEntry when the catalog has none.
  Status Remove(std::string_view name);

  // An entry's image, into memory or into the file DIRECTORY/NAME (see DARUZE_ENTRYEXTRACT: a file
  // there is replaced only by a whole image, and a link there is not followed).
  Status Extract(std::string_view name, std::vector<uint8_t>& image) const;
  Status Extract(std::string_view name, std::string_view directory) const;
  // Many entries into DIRECTORY (opened once), on `threads` threads (0: one for each core). Goes on
  // past an entry that fails; `each`, when given, receives one Status per name. The result is the
  // first failure.
  Status Extract(std::span<const std::string> names, std::string_view directory, unsigned threads = 0,
                 std::vector<Status>* each = nullptr, const Progress& progress = nullptr) const;
  // The same into an open folder, for extractions one after another into one folder.
  Status Extract(std::span<const std::string> names, const Folder& folder, unsigned threads = 0,
                 std::vector<Status>* each = nullptr, const Progress& progress = nullptr) const;

  // Every header of the archive, as a walk from offset 0 meets them.
  Status Scan(ArchiveScan& out) const;
  // The member that extracting the entry `name` reads, as a walk from offset 0 meets it: Ok,
  // NoSuchMember, or how reading the archive failed (a missing archive: Failed with ENOENT). The
  // walk goes no further than that member. Any stored name can be looked for.
  Status FindMember(std::string_view name, Member& out) const;
  // Reads the whole library and reports every fault: the catalog to its end and every record's
  // block 1, the archive's headers, every live entry's member expanded and compared with its
  // header's sizes and CRC-16, and records and members matched both ways.
  Status Verify(VerifyReport& report, unsigned threads = 0, const Progress& progress = nullptr) const;
  // Verify of the library at `catalogPath`, opened to be read only; also when its catalog cannot be
  // read whole, which is then a fault of its own, and whose archive is looked at all the same.
  static Status Verify(const std::string& catalogPath, VerifyReport& report, unsigned threads = 0,
                       const Progress& progress = nullptr);

  // Reads the damaged library at `damagedCatalog` (and its archive), never changing it, and writes a
  // new library at `newCatalog` with every entry that can be recovered (docs/format.md, "Salvage"):
  // a member is taken only when its data expands to its original size, with its CRC-16 when its
  // header has one, and keeps its record's blocks, or empty blocks when no record names it. A new
  // library that exists already is written over only with `options.replace`, and never one of the
  // damaged library's own files. The result is Ok when the new library was written, whatever was
  // lost; `report` says what.
  static Status Salvage(const std::string& damagedCatalog, const std::string& newCatalog, SalvageReport& report,
                        const SalvageOptions& options = {});

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace daruze

#endif  // DARUZE_DARUZE_HPP
