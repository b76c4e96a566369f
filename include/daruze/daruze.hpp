// dar_uze for C++ hosts: library objects, each independent of every other.
//
//   daruze::Library lib;
//   daruze::Status s = lib.OpenOrCreate("/data/parts.clb");
//   if (s.ok()) s = lib.AddFile("photo.bmp", "/data/images/photo.bmp");
//   if (s.ok()) s = lib.AddBytes("note.txt", std::string_view("kept in memory"));
//   if (s.ok()) s = lib.Commit();  // the library stays open for more work
//   if (!s.ok()) std::fprintf(stderr, "%s\n", s.Describe().c_str());
//   for (const daruze::Entry& e : lib.entries()) std::printf("%s %u\n", e.name.c_str(), e.imageSize);
//   daruze::Result<std::vector<std::byte>> image = lib.Read("photo.bmp");
//
// What holds:
// - Every call that can fail returns a `Status`, or a `Result<T>` holding a value or the `Status` of
//   the failure; both are [[nodiscard]]. A failure of the library keeps the status word the C
//   functions of dar_uze.h would give, and, where a system call failed, its error number; `Describe`
//   says in words what failed, on which file, and what to do, with the word in hex last. Failures
//   this interface finds itself (a name that is not in the catalog, a name or block the format cannot
//   hold) have a kind of their own.
// - Bytes are `ByteView`s: a `std::span<const std::byte>`, or any contiguous range of `std::byte`,
//   `uint8_t`, `char` or `unsigned char` (a vector, an array, a `std::string`, a `std::string_view`).
//   A string literal is refused, since its NUL would become a byte of the image: say
//   `std::string_view("...")`.
// - Names and paths are never confused: `AddFile(name, path)` reads a file, `AddBytes(name, bytes)`
//   takes bytes; `ExtractTo(name, directory)` writes a file, `Read(name)` gives bytes.
// - A `Library` is one open library with everything it needs of its own: no two objects share any
//   state, and distinct objects may be used at the same time from distinct threads. One object is
//   used by one thread at a time; the batch operations below run threads of their own inside one
//   call.
// - Two objects, in one process or in two, exclude each other from one library as two processes
//   do (see dar_uze.h on locks).
// - An object in update mode works on copies that `Commit` puts in place; what it reads (entries,
//   blocks, images) is the library as it stands for the object, its uncommitted changes included.
//   It is closed with abort (the copies dropped) when it is destroyed without `Close` (or `Commit`
//   and then `Abort`).
// - Records and ordinals are counted in 32 bits: a library of more than 65,535 entries works here,
//   though the C functions refuse it.
// - Implemented in the shared library; no exceptions; nothing beyond the C++ standard library.
#ifndef DARUZE_DARUZE_HPP
#define DARUZE_DARUZE_HPP

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "daruze/daruze.hpp needs C++20 (std::span): compile with -std=c++20 or later; C hosts include dar_uze.h"
#endif

#include <daruze/version.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <string_view>
#include <vector>


// A class of the interface whose values must not be dropped unseen: [[nodiscard]] with DARUZE_API
// in the attribute form that may stand beside it.
#if defined(_WIN32) && defined(DARUZE_BUILDING)
#define DARUZE_NODISCARD_API [[nodiscard, gnu::dllexport]]
#elif defined(__GNUC__) && !defined(_WIN32)
#define DARUZE_NODISCARD_API [[nodiscard, gnu::visibility("default")]]
#else
#define DARUZE_NODISCARD_API [[nodiscard]]
#endif

namespace daruze {

// The four fields of a status, with the values the library stores.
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

class DARUZE_NODISCARD_API Status {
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
  // A status of these fields: what failed, on which medium, in which operation, and why.
  static constexpr Status Of(Kind kind, Subject subject, Medium medium, Operation operation, Condition condition,
                             int error = 0) {
    Status status;
    status.kind_ = kind;
    status.subject_ = subject;
    status.medium_ = medium;
    status.operation_ = operation;
    status.condition_ = condition;
    status.error_ = error;
    return status;
  }
  // A status of the fields a status word holds (0: none).
  static Status Of(Kind kind, uint16_t word = 0, int error = 0);

  constexpr bool ok() const { return kind_ == Kind::Ok; }
  constexpr Kind kind() const { return kind_; }
  // The status word the C functions would give for these fields, as a plain integer.
  uint16_t word() const;
  // The error number of the failed system call behind the failure, or 0.
  constexpr int error() const { return error_; }
  constexpr Subject subject() const { return subject_; }
  constexpr Medium medium() const { return medium_; }
  constexpr Operation operation() const { return operation_; }
  constexpr Condition condition() const { return condition_; }
  // Where the failure was found, when the library can say more than the word ("record 3 at offset
  // 120: ..."); empty otherwise.
  const std::string& detail() const { return detail_; }
  Status& WithDetail(std::string detail) {
    detail_ = std::move(detail);
    return *this;
  }
  // The file that failed. Mostly the subject; where the subject names another, kept as the C
  // functions have always given it, this names the file itself (the library's archive, when the
  // coder's output cannot be written while adding, whose word names the image file).
  constexpr Subject file() const { return file_ != Subject::None ? file_ : subject(); }
  Status& AboutFile(Subject file) {
    file_ = file;
    return *this;
  }

  // One line: "cannot write the library's archive: the disk is full (status 0xE425)", naming file().
  std::string Describe() const;
  // The same without the word: for a caller that adds words of its own before it.
  std::string Text() const;

 private:
  Kind kind_ = Kind::Ok;
  Subject subject_ = Subject::None;
  Medium medium_ = Medium::None;
  Operation operation_ = Operation::None;
  Condition condition_ = Condition::None;
  Subject file_ = Subject::None;
  int error_ = 0;
  std::string detail_;
};

// A value, or the Status of the failure that left none.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a result
  Result(Status status) : status_(std::move(status)) {  // NOLINT: so is a failure
    if (status_.ok()) status_ = Status::Of(Status::Kind::InvalidArgument).WithDetail("a result with no value");
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Ok when there is a value.
  const Status& status() const { return status_; }
  // The value; only when ok() (otherwise the process ends: there are no exceptions here).
  T& value() & { return Checked(), *value_; }
  const T& value() const& { return Checked(), *value_; }
  T&& value() && { return Checked(), std::move(*value_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T value_or(T fallback) const& { return ok() ? *value_ : std::move(fallback); }

 private:
  void Checked() const {
    if (!value_) std::abort();
  }
  std::optional<T> value_;
  Status status_;
};

// A view of bytes, made from a std::span<const std::byte> or from any contiguous range of one-byte
// elements (std::byte, uint8_t, char, unsigned char): vectors, arrays, strings, string views.
template <class R>
concept ByteRange =
    std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
    (std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<R>>, std::byte> ||
     std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<R>>, uint8_t> ||
     std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<R>>, char> ||
     std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<R>>, unsigned char>);

class ByteView {
 public:
  constexpr ByteView() = default;
  constexpr ByteView(std::span<const std::byte> bytes) : bytes_(bytes) {}  // NOLINT: the plain form
  template <ByteRange R>
    requires(!std::is_array_v<std::remove_cvref_t<R>> ||
             !std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<R>>, char>)
  ByteView(const R& range)  // NOLINT: any range of bytes is bytes
      : bytes_(reinterpret_cast<const std::byte*>(std::ranges::data(range)), std::ranges::size(range)) {}
  // A string literal or char array would bring its NUL along: give std::string_view("...").
  template <size_t N>
  ByteView(const char (&)[N]) = delete;
  ByteView(const char*) = delete;

  constexpr const std::byte* data() const { return bytes_.data(); }
  constexpr size_t size() const { return bytes_.size(); }
  constexpr bool empty() const { return bytes_.empty(); }
  constexpr std::span<const std::byte> span() const { return bytes_; }
  constexpr operator std::span<const std::byte>() const { return bytes_; }  // NOLINT
  std::span<const uint8_t> u8() const { return {reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size()}; }

 private:
  std::span<const std::byte> bytes_;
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
DARUZE_API unsigned Block1Kind(ByteView block1);
// The payload position a block 1 of kind 1 (16 bytes or more) holds in its bytes 12-15; 0 for any
// other block.
DARUZE_API uint32_t Block1PayloadPosition(ByteView block1);

// An entry: its catalog record and, where the call says so, its blocks and its member in the
// archive. `entries()`, `List` and `Find` give live entries with everything; `Records` gives every
// record as it stands, deleted ones included (a deleted record's name begins with ".", the rest is
// the old name's), without blocks or member.
struct Entry {
  uint32_t ordinal = 0;
  std::string name;
  bool deleted = false;
  int64_t block1Offset = 0;  // catalog offset of block 1's length field; the block starts 4 bytes on
  int64_t block2Offset = 0;
  int32_t block1Length = 0;
  int32_t block2Length = 0;
  uint32_t imageSize = 0;    // the image's size as the record gives it

  std::vector<std::byte> block1;
  std::vector<std::byte> block2;
  bool hasMember = false;    // the archive holds the entry's member; the fields below describe it
  uint64_t memberOffset = 0; // of its header
  uint32_t packedSize = 0;
  std::string method;        // "-lh1-", "-lh0-", or what stands there
  uint16_t crc = 0;          // CRC-16 of the image, when hasCrc
  bool hasCrc = false;       // the member's header holds a CRC-16
  uint16_t date = 0;         // MS-DOS packed, local time
  uint16_t time = 0;
  unsigned attribute = 0;
};

// The two blocks of a new record. Block 1, when not empty, begins with its 16-bit kind.
struct Blocks {
  ByteView block1;
  ByteView block2;
};

// How hard compression works. Every level writes "-lh1-" members that any reader of the method
// reads; they differ in size and speed only.
enum class Level : uint8_t {
  Exact,  // the default: the library's own encoder, byte for byte (the C functions always use it)
  Fast,   // several times faster than Exact, members a few percent larger
  Best,   // the smallest members, a few times slower than Exact
};

// An image to store under the entry name `name`: from the file at `path`, or, when `path` is empty,
// the bytes of `image`.
struct Image {
  std::string name;
  std::string path;
  ByteView image;
  Blocks blocks;

  static Image FromFile(std::string name, std::string path, Blocks blocks = {}) {
    return Image{std::move(name), std::move(path), {}, blocks};
  }
  static Image FromBytes(std::string name, ByteView image, Blocks blocks = {}) {
    return Image{std::move(name), {}, image, blocks};
  }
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
  Status WriteFile(std::string_view name, ByteView bytes) const;

 private:
  friend class Library;
  int descriptor_ = 0;
  std::string path_;
};

// How a batch runs.
struct BatchOptions {
  BatchOptions() = default;
  explicit BatchOptions(unsigned threadCount, Progress onDone = nullptr, std::optional<Level> atLevel = std::nullopt)
      : threads(threadCount), progress(std::move(onDone)), level(atLevel) {}

  unsigned threads = 0;         // threads that compress or expand (0: one for each core)
  Progress progress;            // called once an item is done, with its name and image size
  std::optional<Level> level;   // for adding: the object's level when none is given
};

// What a batch did: the first failure (Ok when none), how many items were done before it, and, for
// an extraction, which goes on past a failure, one Status a name.
struct [[nodiscard]] BatchResult {
  Status status;
  size_t done = 0;
  std::vector<Status> each;
  bool ok() const { return status.ok(); }
};

struct CreateOptions {
  bool replace = false;  // replace a library whose catalog stands at the path, at the commit
};

class EntryRange;
struct LibraryEngine;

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
  // Starts a new, empty library in update mode, put in place by Commit. A library whose catalog
  // stands at the path is refused (the file exists already) unless `options.replace`.
  Status Create(const std::string& catalogPath, const CreateOptions& options = {});
  // Opens the library in update mode, or starts a new one where no catalog stands at the path.
  Status OpenOrCreate(const std::string& catalogPath);
  // Puts the changes in place (the catalog compacted when records were deleted) and keeps the
  // library open, in its mode, for more work. A commit that fails leaves the object closed, and its
  // Status says where the changes were kept, when they were.
  Status Commit();
  // Commit, and close.
  Status Close();
  // Closes, dropping the copies (in direct mode the changes made stay made).
  Status Abort();

  // The number of live entries, and of records (deleted ones included).
  size_t size() const;
  size_t record_count() const;
  // The live entries in catalog order, each with its blocks and member (see EntryRange).
  EntryRange entries() const;
  // The same, gathered.
  Result<std::vector<Entry>> List() const;
  // Every record in ordinal order, deleted ones included, without blocks or member.
  Result<std::vector<Entry>> Records() const;
  // The live entry of this name (in any letter case), with its blocks and member; NoSuchEntry when
  // there is none.
  Result<Entry> Find(std::string_view name) const;
  // The contents of block 1 or 2 of a record.
  Result<std::vector<std::byte>> ReadBlock(const Entry& entry, int which) const;

  // Kept from before, for hosts written against them: the same as Records, Find and ReadBlock.
  Status Entries(std::vector<Entry>& out) const;
  Status Get(uint32_t ordinal, Entry& out) const;
  Status Find(std::string_view name, Entry& out) const;
  Status ReadBlock(const Entry& entry, int which, std::vector<uint8_t>& out) const;

  // Adds the entry `name` from the image file at `path`, or replaces the entry of that name; at
  // `level`, or the object's when none is given.
  Status AddFile(std::string_view name, const std::string& path, const Blocks& blocks = {},
                 std::optional<Level> level = std::nullopt);
  // Adds or replaces the entry `name` with an image held in memory.
  Status AddBytes(std::string_view name, ByteView image, const Blocks& blocks = {},
                  std::optional<Level> level = std::nullopt);
  // Adds or replaces many entries, in the order given; the files are exactly those of adding them
  // one by one. Stops at the first image that fails, which gives the status; `done` counts the
  // images added before it.
  BatchResult Add(std::span<const Image> images, const BatchOptions& options = {});
  // Marks the entry's record deleted and removes its member; NoSuchEntry when the catalog has none.
  Status Remove(std::string_view name);
  // Changes an entry's blocks without coding its image again; std::nullopt keeps a block as it is.
  // The entry's record and member move to the ends of their files.
  Status SetBlocks(std::string_view name, std::optional<ByteView> block1, std::optional<ByteView> block2);
  // Gives an entry another name, in its record and its member's header, without coding its image
  // again; refused when another entry has the new name. Record and member move to the ends.
  Status Rename(std::string_view oldName, std::string_view newName);

  // An entry's image, in memory.
  Result<std::vector<std::byte>> Read(std::string_view name) const;
  // An entry's image into the file DIRECTORY/NAME (see DARUZE_ENTRYEXTRACT: a file there is
  // replaced only by a whole image, and a link there is not followed).
  Status ExtractTo(std::string_view name, std::string_view directory) const;
  // Many entries into DIRECTORY (opened once), or into an open folder. Goes on past an entry that
  // fails: `each` holds one Status a name, `status` the first failure.
  BatchResult ExtractTo(std::span<const std::string> names, std::string_view directory,
                        const BatchOptions& options = {}) const;
  BatchResult ExtractTo(std::initializer_list<std::string_view> names, std::string_view directory,
                        const BatchOptions& options = {}) const;
  BatchResult ExtractTo(std::span<const std::string> names, const Folder& folder,
                        const BatchOptions& options = {}) const;

  // Every header of the archive, as a walk from offset 0 meets them.
  Result<ArchiveScan> Scan() const;
  Status Scan(ArchiveScan& out) const;
  // The member that extracting the entry `name` reads, as a walk from offset 0 meets it: Ok,
  // NoSuchMember, or how reading the archive failed (a missing archive: Failed with ENOENT). The
  // walk goes no further than that member. Any stored name can be looked for.
  Result<Member> FindMember(std::string_view name) const;
  Status FindMember(std::string_view name, Member& out) const;
  // Reads the whole library and reports every fault: the catalog to its end and every record's
  // block 1, the archive's headers, every live entry's member expanded and compared with its
  // header's sizes and CRC-16, and records and members matched both ways.
  Result<VerifyReport> Verify(const BatchOptions& options = {}) const;
  Status Verify(VerifyReport& report, unsigned threads = 0, const Progress& progress = nullptr) const;
  // Verify of the library at `catalogPath`, opened to be read only; also when its catalog cannot be
  // read whole, which is then a fault of its own, and whose archive is looked at all the same.
  static Result<VerifyReport> Verify(const std::string& catalogPath, const BatchOptions& options = {});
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
  static Result<SalvageReport> Salvage(const std::string& damagedCatalog, const std::string& newCatalog,
                                       const SalvageOptions& options = {});

  class Impl;

 private:
  friend class EntryRange;
  friend struct LibraryEngine;  // the library's own tests: an engine on a platform of their choice
  std::unique_ptr<Impl> impl_;
};

// The live entries of a library, read as the range is walked: one record and its blocks at a time,
// the archive's headers once, at begin(). A failure ends the walk early; status() then says why.
// The range reads the library as it stands when it is walked; a change to the library while it is
// walked ends it where the change leaves it.
class DARUZE_API EntryRange {
 public:
  class iterator {
   public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    const Entry& operator*() const { return entry_; }
    const Entry* operator->() const { return &entry_; }
    iterator& operator++() {
      range_->Advance(*this);
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return range_ == nullptr; }

   private:
    friend class EntryRange;
    EntryRange* range_ = nullptr;
    uint32_t next_ = 0;  // the ordinal to look at next
    Entry entry_;
  };

  explicit EntryRange(const Library& library);
  EntryRange(EntryRange&& other) noexcept;
  EntryRange& operator=(EntryRange&&) = delete;
  ~EntryRange();

  iterator begin();
  std::default_sentinel_t end() const { return {}; }
  // Ok, or the failure that ended the walk early.
  const Status& status() const { return status_; }

 private:
  struct State;
  void Advance(iterator& it);

  const Library* library_;
  std::unique_ptr<State> state_;
  Status status_;
};

}  // namespace daruze

#endif  // DARUZE_DARUZE_HPP
