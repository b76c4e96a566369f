#include "library/catalog_index.h"

#include <algorithm>
#include <cstring>

#include "format/names.h"
#include "library/catalog_cursor.h"

namespace daruze::library {

bool CatalogIndex::Build(runtime::Platform& platform, int handle) {
  records_.clear();
  byName_.clear();
  mapped_ = false;
  searches_ = 0;
  end_ = 0;
  runtime::FileInfo info;
  if (platform.FileStat(handle, info) != 0) return false;
  stamp = runtime::StampOf(info);
  CatalogCursor cursor(platform, handle);
  EngineStatus word;
  bool sound = cursor.StartAt(0, word);
  // No record is shorter than its fields with an empty name: the bound costs only the memory the
  // records take, since pages of it that are never written are never given.
  constexpr size_t kMostReserved = size_t{1} << 20;
  records_.reserve(std::min(static_cast<size_t>(info.size / format::RecordSize(0, 0, 0)) + 1, kMostReserved));
  while (sound && !cursor.AtEnd()) {
    Record record;
    record.offset = cursor.Position();
    uint32_t length1 = 0;
    uint32_t length2 = 0;
    sound = cursor.Read16(record.nameLength, word) && record.nameLength <= format::kMaxNameLength &&
            cursor.Read(record.name, record.nameLength, word) && cursor.Read32(length1, word) &&
            static_cast<int32_t>(length1) >= 0 && cursor.Skip(length1, word) &&
            cursor.Read32(length2, word) && static_cast<int32_t>(length2) >= 0 &&
            cursor.Skip(length2, word) && cursor.Read32(record.imageSize, word);
    record.block1Length = static_cast<int32_t>(length1);
    record.block2Length = static_cast<int32_t>(length2);
    if (sound) Add(record);
  }
  // The file must not have changed while it was read.
  if (sound && (cursor.Length() != info.size)) sound = false;
  if (!sound) {
    records_.clear();
    byName_.clear();
    return false;
  }
  end_ = cursor.Position();
  return true;
}

std::string CatalogIndex::Key(std::string_view name) {
  return format::FoldedName(name);
}

std::string_view CatalogIndex::StoredName(const Record& record) {
  return std::string_view(record.name, strnlen(record.name, record.nameLength));
}

void CatalogIndex::Add(const Record& record) {
  if (mapped_) byName_[Key(StoredName(record))].push_back(Count());
  records_.push_back(record);
}

void CatalogIndex::MapNames() {
  byName_.reserve(records_.size());
  for (uint32_t ordinal = 0; ordinal < Count(); ++ordinal) byName_[Key(StoredName(records_[ordinal]))].push_back(ordinal);
  mapped_ = true;
}

void CatalogIndex::Describe(uint32_t ordinal, EntryFields& info) const {
  const Record& record = records_[ordinal];
  info.nameLength = record.nameLength;
  std::memcpy(info.name, record.name, record.nameLength);
  const int64_t block1Field = record.offset + format::Block1FieldAt(record.nameLength);
  info.block1Offset = static_cast<int32_t>(block1Field);
  info.block2Offset = static_cast<int32_t>(record.offset + format::Block2FieldAt(record.nameLength, record.block1Length));
  info.imageSize = record.imageSize;
}

std::optional<uint32_t> CatalogIndex::Find(std::string_view name) {
  constexpr unsigned kSearchesBeforeMapping = 8;
  if (!mapped_ && ++searches_ > kSearchesBeforeMapping) MapNames();
  if (!mapped_) {
    for (uint32_t ordinal = 0; ordinal < Count(); ++ordinal) {
      if (format::EqualIgnoringCase(StoredName(records_[ordinal]), name)) return ordinal;
    }
    return std::nullopt;
  }
  auto found = byName_.find(Key(name));
  if (found == byName_.end() || found->second.empty()) return std::nullopt;
  return found->second.front();
}

void CatalogIndex::MarkDeleted(uint32_t ordinal) {
  Record& record = records_[ordinal];
  if (!mapped_) {
    record.name[0] = format::kDeletionMark;
    return;
  }
  std::vector<uint32_t>& holders = byName_[Key(StoredName(record))];
  holders.erase(std::find(holders.begin(), holders.end(), ordinal));
  record.name[0] = format::kDeletionMark;
  std::vector<uint32_t>& marked = byName_[Key(StoredName(record))];
  marked.insert(std::lower_bound(marked.begin(), marked.end(), ordinal), ordinal);
}

void CatalogIndex::Append(int64_t offset, std::string_view name, const EntryContent& data) {
  Record record;
  record.offset = offset;
  record.nameLength = static_cast<uint16_t>(name.size() + 1);
  std::memcpy(record.name, name.data(), name.size());
  record.block1Length = data.block1Length;
  record.block2Length = data.block2Length;
  record.imageSize = data.imageSize;
  Add(record);
  end_ = offset + format::RecordSize(record.nameLength, data.block1Length, data.block2Length);
}

}  // namespace daruze::library
