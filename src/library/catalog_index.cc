/*
 * Walks a catalog's records in blocks and keeps their fields in memory for look-ups by ordinal or
 * name. Build drives a RecordScan, whose Next takes a record from the current block when it can
 * and otherwise fetches it field by field through BytesAt. PassUntil shares that path for counting
 * and for name searches. Find compares records in turn at first and later uses a name map, which
 * Add and MarkDeleted must then keep in step with the records.
 */
#include "library/catalog_index.h"

#include <algorithm>
#include <cstring>

#include "format/names.h"

namespace daruze::library {

bool CatalogIndex::Build(runtime::Platform& platform, int handle) {
  records_.clear();
  byName_.clear();
  mapped_ = false;
  searches_ = 0;
  end_ = 0;
  runtime::FileInfo info;
  if (platform.FileStat(handle, info) != 0) return false;
  // Taken before any record is read, so the stamp describes the file as it was when the walk
  // began, not as it may be afterwards.
  stamp = runtime::StampOf(info);
  // No record is shorter than its fields with an empty name: the bound costs only the memory the
  // records take, since pages of it that are never written are never given.
  constexpr size_t kMostReserved = size_t{1} << 20;
  records_.reserve(std::min(static_cast<size_t>(info.size / format::RecordSize(0, 0, 0)) + 1, kMostReserved));
  RecordScan scan(platform, handle, info.size);
  Record record;
  while (scan.Next(record)) Add(record);
  if (!scan.Sound()) {
    records_.clear();
    byName_.clear();
    return false;
  }
  end_ = scan.Position();
  return true;
}

// The pointer holds only until the next call, which may refill the buffer. Next therefore copies
// what it needs from one field before asking for another.
const uint8_t* RecordScan::BytesAt(int64_t at, size_t count) {
  // Blocks small enough to stay in the cache; a block is read anew only when the bytes wanted run
  // past it.
  constexpr size_t kBlock = size_t{64} << 10;
  if (at < 0 || at + static_cast<int64_t>(count) > size_) return nullptr;
  if (at >= bufferStart_ && at + static_cast<int64_t>(count) <= bufferStart_ + static_cast<int64_t>(buffer_.size())) {
    return buffer_.data() + (at - bufferStart_);
  }
  const size_t want = static_cast<size_t>(std::min<int64_t>(size_ - at, static_cast<int64_t>(std::max(count, kBlock))));
  buffer_.resize(want);
  if (platform_.ReadAt(handle_, buffer_.data(), want, at) != static_cast<int64_t>(want)) {
    // bufferStart_ still belongs to the old block here. Keeping the buffer would pair new bytes
    // with the old offset.
    buffer_.clear();
    return nullptr;
  }
  bufferStart_ = at;
  return buffer_.data();
}

namespace {

// The fields' lengths of the record that begins at `at`, and its size, when all its fields lie in
// the `left` bytes from there and their lengths are sound; 0 otherwise (the careful path decides).
struct RecordShape {
  uint16_t nameLength = 0;
  int32_t length1 = 0;
  int32_t length2 = 0;
};

// Each field is tested against `left` before it is loaded, and a negative length gives 0 before it
// can place a later field.
inline int64_t WholeRecordAt(const uint8_t* at, int64_t left, RecordShape& shape) {
  constexpr int64_t kLength = static_cast<int64_t>(format::kBlockLengthWidth);
  if (left < static_cast<int64_t>(format::kNameLengthWidth)) return 0;
  shape.nameLength = format::Load16(at);
  const int64_t field1 = format::Block1FieldAt(shape.nameLength);
  if (shape.nameLength > format::kMaxNameLength || field1 + kLength > left) return 0;
  shape.length1 = static_cast<int32_t>(format::Load32(at + field1));
  const int64_t field2 = format::Block2FieldAt(shape.nameLength, shape.length1);
  if (shape.length1 < 0 || field2 + kLength > left) return 0;
  shape.length2 = static_cast<int32_t>(format::Load32(at + field2));
  const int64_t sizeField = format::ImageSizeFieldAt(shape.nameLength, shape.length1, shape.length2);
  if (shape.length2 < 0 || sizeField + static_cast<int64_t>(format::kImageSizeWidth) > left) return 0;
  return format::RecordSize(shape.nameLength, shape.length1, shape.length2);
}

}  // namespace

// `passed` counts refused records only. Before the first read the buffer is empty, so the inner
// loop does nothing and Next fetches the first block.
template <typename Accept>
bool RecordScan::PassUntil(const Accept& accept, uint64_t& passed) {
  CatalogIndex::Record record;
  while (sound_ && position_ < size_) {
    // The records that lie whole in the block read are looked at in place, then the careful step
    // takes the one across the block's edge (and reads the next block).
    const int64_t inBlock = position_ - bufferStart_;
    if (inBlock >= 0) {
      const uint8_t* const block = buffer_.data();
      const int64_t blockSize = static_cast<int64_t>(buffer_.size());
      int64_t at = inBlock;
      RecordShape shape;
      for (int64_t size; at < blockSize && (size = WholeRecordAt(block + at, blockSize - at, shape)) != 0; at += size) {
        if (accept(reinterpret_cast<const char*>(block + at + format::kNameLengthWidth), shape.nameLength)) {
          position_ = bufferStart_ + at;
          return true;
        }
        ++passed;
      }
      position_ = bufferStart_ + at;
    }
    if (!Next(record)) return false;
    if (accept(record.name, record.nameLength)) {
      // Next has already stepped behind this record. The position goes back to its start so that
      // the caller's own Next returns it again.
      position_ = record.offset;
      return true;
    }
    ++passed;
  }
  return false;
}

uint64_t RecordScan::SkipAll() {
  uint64_t count = 0;
  PassUntil([](const char*, size_t) { return false; }, count);
  return count;
}

// Adds to `passed` rather than setting it. A caller that starts at 0 on a fresh scan gets the
// ordinal: three names refused before the match give 3.
bool RecordScan::NextNamed(const format::NameMatcher& matcher, CatalogIndex::Record& record, uint32_t& passed) {
  uint64_t count = 0;
  const bool found = PassUntil([&](const char* field, size_t length) { return matcher.Matches(field, length); }, count);
  passed += static_cast<uint32_t>(count);
  return found && Next(record);
}

bool RecordScan::Next(CatalogIndex::Record& record) {
  if (!sound_ || position_ >= size_) return false;
  constexpr size_t kLength = format::kBlockLengthWidth;
  record.offset = position_;
  // A record whose fields all lie in the block read is taken from it at once.
  const int64_t inBlock = position_ - bufferStart_;
  if (inBlock >= 0) {
    const uint8_t* at = buffer_.data() + inBlock;
    RecordShape shape;
    if (const int64_t size = WholeRecordAt(at, static_cast<int64_t>(buffer_.size()) - inBlock, shape); size != 0) {
      record.nameLength = shape.nameLength;
      std::memset(record.name, 0, sizeof record.name);
      std::memcpy(record.name, at + format::kNameLengthWidth, shape.nameLength);
      record.block1Length = shape.length1;
      record.block2Length = shape.length2;
      record.imageSize = format::Load32(at + format::ImageSizeFieldAt(shape.nameLength, shape.length1, shape.length2));
      position_ += size;
      return true;
    }
  }
  const uint8_t* head = BytesAt(position_, format::kNameLengthWidth);
  // Clearing sound_ is lasting: every later call returns false at once, and the position stays at
  // the start of the failing record.
  if (head == nullptr) return sound_ = false;
  record.nameLength = format::Load16(head);
  if (record.nameLength > format::kMaxNameLength) return sound_ = false;
  // Asked for again from the record's start, so that the name and the first length lie together
  // even when the earlier block ended between them.
  const uint8_t* named = BytesAt(position_, static_cast<size_t>(format::Block1FieldAt(record.nameLength)) + kLength);
  if (named == nullptr) return sound_ = false;
  // Callers reuse one Record for a whole walk, so the tail of a longer earlier name must not
  // remain.
  std::memset(record.name, 0, sizeof record.name);
  std::memcpy(record.name, named + format::kNameLengthWidth, record.nameLength);
  record.block1Length = static_cast<int32_t>(format::Load32(named + format::Block1FieldAt(record.nameLength)));
  if (record.block1Length < 0) return sound_ = false;
  // Only the length field is fetched; the block's own bytes are stepped over. A length that leads
  // past the end of the file makes BytesAt return nullptr.
  const uint8_t* second = BytesAt(position_ + format::Block2FieldAt(record.nameLength, record.block1Length), kLength);
  if (second == nullptr) return sound_ = false;
  record.block2Length = static_cast<int32_t>(format::Load32(second));
  if (record.block2Length < 0) return sound_ = false;
  const uint8_t* last =
      BytesAt(position_ + format::ImageSizeFieldAt(record.nameLength, record.block1Length, record.block2Length),
              format::kImageSizeWidth);
  if (last == nullptr) return sound_ = false;
  record.imageSize = format::Load32(last);
  position_ += format::RecordSize(record.nameLength, record.block1Length, record.block2Length);
  return true;
}

std::string CatalogIndex::Key(std::string_view name) {
  return format::FoldedName(name);
}

// The search for a NUL is bounded by nameLength, since the field need not contain one. The view
// points into the record and lasts no longer than it does.
std::string_view CatalogIndex::StoredName(const Record& record) {
  return std::string_view(record.name, strnlen(record.name, record.nameLength));
}

void CatalogIndex::Add(const Record& record) {
  // Count() is the new record's ordinal only until the push_back below, so the name is mapped
  // first.
  if (mapped_) byName_[Key(StoredName(record))].push_back(Count());
  records_.push_back(record);
}

void CatalogIndex::MapNames() {
  byName_.reserve(records_.size());
  for (uint32_t ordinal = 0; ordinal < Count(); ++ordinal) byName_[Key(StoredName(records_[ordinal]))].push_back(ordinal);
  mapped_ = true;
}

// Both offsets are those of the length fields, not of the blocks' contents;
// ChangeSession::RecordAt relies on this to work back to the record's start.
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
  // The first eight searches compare records in turn; the ninth makes the map, and the counter
  // then stops.
  if (!mapped_ && ++searches_ > kSearchesBeforeMapping) MapNames();
  if (!mapped_) {
    for (uint32_t ordinal = 0; ordinal < Count(); ++ordinal) {
      if (format::EqualIgnoringCase(StoredName(records_[ordinal]), name)) return ordinal;
    }
    return std::nullopt;
  }
  auto found = byName_.find(Key(name));
  // MarkDeleted can leave a name with an empty list, which means the same as no entry.
  if (found == byName_.end() || found->second.empty()) return std::nullopt;
  return found->second.front();
}

// With a map, the ordinal must leave its old name's list before the first character is
// overwritten, because the key is made from the stored name. It then joins the marked name's list
// in sorted place, as 4 goes into {1, 7} to give {1, 4, 7}, so that Find's front() stays the first
// in file order.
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

// The name and its NUL must fit in the record's name array. "MAIN" gives nameLength 5, and the
// zeroed array supplies the NUL. The stamp is not touched here; ChangeSession::IndexFollows renews
// it.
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
