// What the library knows of an open catalog without reading it: each record's offset and fields,
// and the ordinals that hold each name. It is built by one walk of a sound catalog, kept up to date
// by the library's own changes (a record marked deleted, a record appended), and trusted only while
// the catalog file's stamp is the one the index was built or last changed with; the library drops
// it when a change fails and builds it anew when the file has changed behind its back.
//
// It answers exactly what the walks of catalog.h answer on the same file: a name is found as
// FindRecord compares names (the stored name up to its first NUL, ASCII letters folded), and the
// first record in file order that holds it wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/catalog_record.h"
#include "format/names.h"
#include "library/entry_fields.h"
#include "runtime/files.h"
#include "runtime/platform.h"

namespace daruze::library {

class CatalogIndex {
 public:
  struct Record {
    int64_t offset = 0;
    uint16_t nameLength = 0;  // with the NUL
    char name[format::kMaxNameLength] = {};
    int32_t block1Length = 0;
    int32_t block2Length = 0;
    uint32_t imageSize = 0;
  };

  // Walks the catalog behind the handle with positioned reads (the handle's position does not move)
  // and keeps what it finds. False, with nothing kept, when the catalog is not sound or cannot be
  // read; nothing is recorded either way.
  bool Build(runtime::Platform& platform, int handle);

  uint32_t Count() const { return static_cast<uint32_t>(records_.size()); }
  int64_t End() const { return end_; }
  const Record& At(uint32_t ordinal) const { return records_[ordinal]; }
  // The offset of record `ordinal`; with the number of records, the end of the file.
  int64_t OffsetOf(uint32_t ordinal) const { return ordinal < Count() ? records_[ordinal].offset : end_; }
  // The entry information of record `ordinal`, as ReadEntryInfo reads it.
  void Describe(uint32_t ordinal, EntryFields& info) const;

  // The first record holding `name`, or none. The first few searches compare the records in turn;
  // the map of names is made only for a library that is searched more often than that.
  std::optional<uint32_t> Find(std::string_view name);

  // The library's own changes, made to the file with success.
  void MarkDeleted(uint32_t ordinal);
  void Append(int64_t offset, std::string_view name, const EntryContent& data);

  // The catalog's stamp when the index last agreed with it.
  runtime::FileStamp stamp;

 private:
  static std::string Key(std::string_view name);
  static std::string_view StoredName(const Record& record);
  void Add(const Record& record);
  void MapNames();

  std::vector<Record> records_;
  int64_t end_ = 0;
  // Folded name -> the ordinals holding it, in file order; made on the searches' demand.
  std::unordered_map<std::string, std::vector<uint32_t>> byName_;
  bool mapped_ = false;
  unsigned searches_ = 0;
};

// Walks the records of a catalog from offset 0 in large blocks, with positioned reads (the handle's
// position does not move), giving each record's fields: for the walks that need every record and
// keep nothing of the bytes between them. It says only whether a record stands whole; the walks of
// catalog.h tell how a catalog is damaged.
class RecordScan {
 public:
  RecordScan(runtime::Platform& platform, int handle, int64_t size) : platform_(platform), handle_(handle), size_(size) {}
  // The next record: true with `record` filled; false at the end of the file, or (Sound() false)
  // at a record that is not whole or cannot be read.
  bool Next(CatalogIndex::Record& record);
  // Passes over every record left as Next would, filling nothing (a count needs no names); how
  // many it passed. Sound() tells whether it stopped at the end of the file.
  uint64_t SkipAll();
  // Passes over the records whose names `matcher` does not accept, counting them in `passed`: true
  // with `record` filled at the first it accepts; false at the end of the file, or (Sound() false)
  // at a record that is not whole or cannot be read.
  bool NextNamed(const format::NameMatcher& matcher, CatalogIndex::Record& record, uint32_t& passed);
  bool Sound() const { return sound_; }
  // Behind the last record given.
  int64_t Position() const { return position_; }

 private:
  // The `count` bytes at `at`, or nullptr when the file does not hold them all or a read fails.
  const uint8_t* BytesAt(int64_t at, size_t count);
  // Passes over records while `accept` (given a name field and its length) refuses them, counting
  // them; stops with the position at the first it accepts (true), or at the end or a record that is
  // not sound (false).
  template <typename Accept>
  bool PassUntil(const Accept& accept, uint64_t& passed);

  runtime::Platform& platform_;
  int handle_;
  int64_t size_;
  int64_t position_ = 0;
  bool sound_ = true;
  std::vector<uint8_t> buffer_;
  int64_t bufferStart_ = 0;
};

}  // namespace daruze::library
