/*
 * Walks, searches, extends, salvages and compacts a file of variable-length records that lie back
 * to back with no index, so a record is reached by passing over those in front of it. The walking
 * routines share CatalogCursor and the small Pass helpers, and end in Finish or Settle, which puts
 * the handle where the walk stopped. Appending checks a whole batch before the first write and
 * cuts the file back if a write fails. Compaction runs a reading cursor ahead of a CatalogWriter
 * on the same file. A false result need not have a failure in the word: a record that breaks the
 * format ends a walk without recording one.
 */
#include "library/catalog.h"

#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "format/little_endian.h"
#include "format/names.h"
#include "library/catalog_cursor.h"
#include "library/checked_file.h"

namespace daruze::library {
namespace {

using format::kBlockLengthWidth;
using format::kDeletionMark;
using format::kImageSizeWidth;
using format::kKindPayload;
using format::kKindWidth;
using format::kMaxNameLength;
using format::kNameLengthWidth;
using format::kPayloadPositionAt;
using format::kPayloadStart;

// AppendRecords records this itself when a batch would outgrow the format's offsets, since no
// write has been tried that could record it.
constexpr FailedStep kWriting = FailureKind(StatusOperation::Writing, StatusMedium::File);

// A name length field: the length must be one the format allows.
bool ReadNameLength(CatalogCursor& cursor, uint16_t& length, EngineStatus& word) {
  // The length is stored even when it is refused. Callers with a buffer of kMaxNameLength bytes
  // rely on this check before they read the name.
  return cursor.Read16(length, word) && length <= kMaxNameLength;
}

// A block length field and the block behind it: a negative length would move the walk backwards.
bool PassBlock(CatalogCursor& cursor, EngineStatus& word) {
  uint32_t length = 0;
  // The field is read unsigned and judged as signed: 0xFFFFFFFF is -1 and is refused, while
  // 0x7FFFFFFF is the largest length let through. The skip counts from behind the length field,
  // which the read has already passed.
  return cursor.Read32(length, word) && static_cast<int32_t>(length) >= 0 && cursor.Skip(length, word);
}

// The fields of the record at the position, which is not the end; the name and the image size are
// passed over, not read.
bool PassFields(CatalogCursor& cursor, EngineStatus& word) {
  uint16_t nameLength = 0;
  // The order is the record's layout: name length, name, block 1, block 2, image size. Each step
  // starts where the one before it stopped, so none can be moved or left out.
  return ReadNameLength(cursor, nameLength, word) && cursor.Skip(nameLength, word) &&
         PassBlock(cursor, word) && PassBlock(cursor, word) && cursor.Skip(kImageSizeWidth, word);
}

// Puts the handle where the walk's steps left it. A failed walk has its failure in the word
// already; its position is set all the same, and a failure to set it is not reported.
bool Finish(CatalogCursor& cursor, bool walked, EngineStatus& word) {
  // The walk itself moves the cursor's position; the handle follows here. A walk that went well
  // therefore still fails when the handle cannot be set.
  if (walked) return cursor.Settle(word);
  EngineStatus ignored;
  cursor.Settle(ignored);
  return false;
}

}  // namespace

bool CountRecords(runtime::Platform& platform, int handle, uint32_t& count, EngineStatus& word) {
  CatalogCursor cursor(platform, handle);
  if (!cursor.Start(word)) return false;
  // The caller's position is remembered before the cursor goes to the start, so that a completed
  // count can go back to it.
  const int64_t kept = cursor.Position();
  cursor.MoveTo(0);
  // A record that cannot be passed fails the count even when a short read left the position at
  // the end.
  for (count = 0; !cursor.AtEnd(); ++count) {
    // On this path the count is the number of records passed before the bad one, and the handle
    // stays where the walk stopped instead of going back to the kept position.
    if (!PassFields(cursor, word)) return Finish(cursor, false, word);
  }
  cursor.MoveTo(kept);
  return cursor.Settle(word);
}

bool SeekRecord(runtime::Platform& platform, int handle, uint32_t ordinal, EngineStatus& word) {
  CatalogCursor cursor(platform, handle);
  if (!cursor.StartAt(0, word)) return false;
  bool reached = true;
  // The end is tested before each record is passed, not after. With three records, ordinal 3
  // passes all three and succeeds at the end; ordinal 4 finds the end before its fourth pass and
  // fails with nothing recorded.
  for (uint32_t i = 0; i < ordinal && reached; ++i) reached = !cursor.AtEnd() && PassFields(cursor, word);
  return Finish(cursor, reached, word);
}

bool ReadEntryInfo(runtime::Platform& platform, int handle, EntryFields& info, EngineStatus& word) {
  CatalogCursor cursor(platform, handle);
  if (!cursor.Start(word)) return false;
  // The steps sit in a lambda so that every early return still goes through Finish, which sets the
  // handle's position for failed reads too.
  auto read = [&] {
    uint16_t nameLength = 0;
    if (!cursor.Read16(nameLength, word)) return false;
    // Stored before the range check, so a caller sees the offending length even when the record is
    // refused.
    info.nameLength = nameLength;
    if (nameLength > kMaxNameLength) return false;
    // The name is read into a local buffer first, so a read that fails leaves the old name in
    // `info` untouched. Only nameLength bytes are copied, and no terminator is added here.
    char name[kMaxNameLength];
    if (!cursor.Read(name, nameLength, word)) return false;
    std::memcpy(info.name, name, nameLength);
    // Both offsets point at a block's length field, not at its first data byte, which is the form
    // ReadBlock takes. For a record at 100 with a name length of 5, block 1's field is at 107; if
    // that block has 10 bytes, block 2's field is at 121.
    info.block1Offset = static_cast<int32_t>(cursor.Position());
    if (!PassBlock(cursor, word)) return false;
    info.block2Offset = static_cast<int32_t>(cursor.Position());
    if (!PassBlock(cursor, word)) return false;
    uint32_t imageSize = 0;
    if (!cursor.Read32(imageSize, word)) return false;
    info.imageSize = imageSize;
    return true;
  };
  bool done = read();
  return Finish(cursor, done, word);
}

bool FindRecord(runtime::Platform& platform, int handle, const char* name, uint32_t& index,
                EngineStatus& word) {
  CatalogCursor cursor(platform, handle);
  if (!cursor.StartAt(0, word)) return false;
  std::string_view wanted(name);
  // The index counts deleted records as well, so it is an ordinal that SeekRecord accepts. When
  // the name is absent it ends as the number of records.
  for (index = 0; !cursor.AtEnd(); ++index) {
    uint16_t length = 0;
    char stored[kMaxNameLength];
    if (!ReadNameLength(cursor, length, word) || !cursor.Read(stored, length, word)) {
      return Finish(cursor, false, word);
    }
    // The stored length may cover a terminating zero and bytes behind it, so the comparison stops
    // at the first zero; strnlen keeps it inside the field when there is none.
    if (format::EqualIgnoringCase(std::string_view(stored, strnlen(stored, length)), wanted)) {
      // The cursor stands behind the name, so it goes back over the name and its length field to
      // the record's start. With a length of 5 and a record at 100 it stands at 107 and goes back
      // 7. MarkDeleted and ReadEntryInfo expect the position there.
      return Finish(cursor, cursor.Skip(-(kNameLengthWidth + int64_t{length}), word), word);
    }
    if (!PassBlock(cursor, word) || !PassBlock(cursor, word) || !cursor.Skip(kImageSizeWidth, word)) {
      return Finish(cursor, false, word);
    }
  }
  // Absent: the position is at the end.
  Finish(cursor, true, word);
  return false;
}

bool FindDamage(runtime::Platform& platform, int handle, CatalogDamage& damage) {
  CatalogCursor cursor(platform, handle);
  // This word is local and is dropped: the caller gets the damage in words, not as a status. The
  // cursor is not settled either, so the handle stays where it was.
  EngineStatus word;
  if (!cursor.StartAt(0, word)) {
    // Without a length no record can be judged, so the damage is put at record 0, offset 0.
    damage = CatalogDamage{0, 0, "the catalog's length cannot be had"};
    return true;
  }
  const int64_t length = cursor.Length();
  auto fails = [&](uint32_t record, int64_t offset, std::string what) {
    damage = CatalogDamage{record, offset, std::move(what)};
    return true;
  };
  for (uint32_t record = 0; !cursor.AtEnd(); ++record) {
    // The record's start is kept because each report names it, not the field inside the record
    // where the trouble showed.
    const int64_t offset = cursor.Position();
    uint16_t nameLength = 0;
    // The loop has just seen that the end is not reached, so a two-byte read that fails here is
    // taken as a single byte left over.
    if (!cursor.Read16(nameLength, word)) return fails(record, offset, "a stray byte stands behind the last record");
    if (nameLength > kMaxNameLength) {
      return fails(record, offset, "its name length " + std::to_string(nameLength) + " is more than " +
                                       std::to_string(kMaxNameLength));
    }
    if (!cursor.Skip(nameLength, word)) return fails(record, offset, "its name cannot be passed");
    for (int block = 1; block <= 2; ++block) {
      uint32_t blockLength = 0;
      if (!cursor.Read32(blockLength, word)) return fails(record, offset, "it is cut short by the end of the file");
      if (static_cast<int32_t>(blockLength) < 0) {
        return fails(record, offset, "its block " + std::to_string(block) + " length " +
                                         std::to_string(static_cast<int32_t>(blockLength)) + " is negative");
      }
      // The result is not needed, because the position is compared with the file's length next.
      // Leaving the loop at that point keeps a block that overruns from being reported as a length
      // field cut short.
      cursor.Skip(blockLength, word);
      if (cursor.Position() > length) break;
    }
    cursor.Skip(kImageSizeWidth, word);
    // A position exactly at the end is sound. If the file lacks the last 3 bytes of its final
    // image size, the skip ends 3 bytes past the end and the message says 3.
    if (cursor.Position() > length) {
      return fails(record, offset, "it runs " + std::to_string(cursor.Position() - length) +
                                       " bytes past the end of the file");
    }
  }
  return false;
}

namespace {

// The record at `offset` when a plausible one stands there. Reads only inside the file, so a false
// result with nothing recorded in the word is an implausible record, not a failure.
bool PlausibleRecordAt(CatalogCursor& cursor, int64_t offset, CatalogIndex::Record& record, EngineStatus& word) {
  // The bytes from the candidate's start to the end of the file; every size test below is made
  // against this.
  const int64_t available = cursor.Length() - offset;
  cursor.MoveTo(offset);
  uint16_t nameLength = 0;
  uint8_t name[kMaxNameLength];
  uint32_t block1Length = 0;
  uint16_t kind = 0;
  // The tests run from cheap to dear, and each makes the next read possible: the smallest record
  // must fit before the name length is read, and the length must be in range and the name must fit
  // before the name goes into its fixed buffer.
  if (available < format::RecordSize(0, 0, 0) || !cursor.Read16(nameLength, word) || nameLength > kMaxNameLength ||
      format::RecordSize(nameLength, 0, 0) > available || !cursor.Read(name, nameLength, word) ||
      !cursor.Read32(block1Length, word)) {
    return false;
  }
  const auto length1 = static_cast<int32_t>(block1Length);
  // Needs no bounds test of its own: the size test above left room for block 2's length field and
  // the image size behind this point, which is more than a kind takes. A block too short for a
  // kind is judged with kind 0.
  if (length1 >= static_cast<int32_t>(kKindWidth) && !cursor.Read16(kind, word)) return false;
  if (!format::IsPlausibleRecordHead(nameLength, name, length1, kind)) return false;
  uint32_t block2Length = 0;
  const int64_t block2Field = offset + format::Block2FieldAt(nameLength, length1);
  // Block 1's length came from bytes that may not be a record at all, so the place it leads to is
  // checked before it is read.
  if (block2Field + static_cast<int64_t>(kBlockLengthWidth) > cursor.Length()) return false;
  cursor.MoveTo(block2Field);
  if (!cursor.Read32(block2Length, word)) return false;
  const auto length2 = static_cast<int32_t>(block2Length);
  if (!format::IsPlausibleRecord(nameLength, name, length1, kind, length2, available)) return false;
  // The image size is the record's last field. With a name length of 5 and blocks of 10 and 20
  // bytes the record takes 2+5+4+10+4+20+4 = 49 bytes, and the field starts 45 bytes in.
  cursor.MoveTo(offset + format::RecordSize(nameLength, length1, length2) - static_cast<int64_t>(kImageSizeWidth));
  record = CatalogIndex::Record{};
  if (!cursor.Read32(record.imageSize, word)) return false;
  record.offset = offset;
  record.nameLength = nameLength;
  std::memcpy(record.name, name, nameLength);
  record.block1Length = length1;
  record.block2Length = length2;
  return true;
}

}  // namespace

bool FindRecords(runtime::Platform& platform, int handle, std::vector<CatalogIndex::Record>& records,
                 std::vector<PassedOver>& passedOver, EngineStatus& word) {
  records.clear();
  passedOver.clear();
  CatalogCursor cursor(platform, handle);
  if (!cursor.StartAt(0, word)) return false;
  int64_t stretch = -1;  // where the bytes without a record began
  // The step depends on what was found: one byte after a miss, a whole record after a hit. Bytes
  // inside a found record's blocks are thus not searched for records of their own.
  for (int64_t offset = 0; offset < cursor.Length();) {
    CatalogIndex::Record record;
    if (!PlausibleRecordAt(cursor, offset, record, word)) {
      // The word is what tells a failed read from an implausible record. It should come in without
      // a failure, since one already in it ends the search at the first offset where no record
      // stands.
      if (HasFailure(word)) return false;
      // Only the first miss of a run sets the start. With misses at 40 to 46 and a record at 47,
      // one stretch [40, 47) is reported.
      if (stretch < 0) stretch = offset;
      ++offset;
      continue;
    }
    if (stretch >= 0) passedOver.push_back({stretch, offset});
    stretch = -1;
    records.push_back(record);
    offset += format::RecordSize(record.nameLength, record.block1Length, record.block2Length);
  }
  // A stretch still open when the file ends has no record behind it to close it, so it is closed
  // at the file's length.
  if (stretch >= 0) passedOver.push_back({stretch, cursor.Length()});
  return true;
}

bool MarkDeleted(runtime::Platform& platform, int handle, bool& deletedRecords, EngineStatus& word) {
  const char mark = kDeletionMark;
  // The mark replaces the first byte of the name; the length and all other bytes stay, so walks
  // still pass the record as before. The moves cancel out: 2 forward over the length field, 1 by
  // the write, 3 back.
  if (!CheckedSeek(platform, handle, kNameLengthWidth, SeekOrigin::Current, word) ||
      !CheckedWrite(platform, handle, &mark, 1, word) ||
      !CheckedSeek(platform, handle, -(int64_t{kNameLengthWidth} + 1), SeekOrigin::Current, word)) {
    return false;
  }
  // Set but not cleared here, so one flag can gather the outcome of several calls.
  deletedRecords = true;
  return true;
}

bool WriteBlock(runtime::Platform& platform, int handle, const void* data, int64_t length,
                EngineStatus& word) {
  constexpr int64_t kLargestWrite = 65535;
  const auto* at = static_cast<const unsigned char*>(data);
  while (length > 0) {
    // 150,000 bytes go out as 65,535, 65,535 and 18,930. A length of zero or less skips the loop
    // and counts as success.
    int64_t piece = length < kLargestWrite ? length : kLargestWrite;
    if (!CheckedWrite(platform, handle, at, static_cast<size_t>(piece), word)) return false;
    at += piece;
    length -= piece;
  }
  return true;
}

namespace {

// Records are gathered into writes of about this size; a larger record goes out in pieces of its own.
constexpr size_t kGatheredWrite = 64 * 1024;

// Tells whether a record may be written, without touching the file. The test for a missing block 1
// must stay in front of the soundness test, which loads the kind through that pointer; the kind is
// loaded only when the block has the 2 bytes for it.
bool Admissible(const NewRecord& record) {
  const EntryContent& data = *record.data;
  const auto* block1 = static_cast<const uint8_t*>(data.block1Data);
  return format::IsValidEntryName(record.name) && !(data.block1Length > 0 && block1 == nullptr) &&
         format::IsSoundBlock1(data.block1Length, data.block1Length >= 2 ? format::Load16(block1) : 0) &&
         data.block2Length >= 0 && !(data.block2Length > 0 && data.block2Data == nullptr);
}

// The record at `offset`, in the pieces it is written in: the head (name length, name, block 1
// length and, for kind 1, the fixed head of block 1), the rest of block 1, block 2's length, block 2
// and the image size.
struct RecordPieces {
  format::RecordHead head;
  // Points into the caller's block 1, not to a copy, so the caller's data must stay in place until
  // the record is written.
  const uint8_t* block1Rest;
  int64_t block1RestLength;
  uint8_t block2Length[kBlockLengthWidth];
  uint8_t imageSize[kImageSizeWidth];
  int64_t size;
};

// The offset must be the place where the record will finally stand, because the encoded head
// depends on it.
RecordPieces PiecesOf(const NewRecord& record, int64_t offset) {
  const EntryContent& data = *record.data;
  const auto* block1 = static_cast<const uint8_t*>(data.block1Data);
  RecordPieces pieces{format::EncodeRecordHead(record.name, block1, data.block1Length, offset), nullptr, 0, {}, {}, 0};
  // The head has already taken the first block1Taken bytes of block 1; the rest starts behind
  // them, so no byte is written twice or missed.
  pieces.block1Rest = block1 + pieces.head.block1Taken;
  pieces.block1RestLength = data.block1Length - static_cast<int64_t>(pieces.head.block1Taken);
  format::Store32(pieces.block2Length, static_cast<uint32_t>(data.block2Length));
  format::Store32(pieces.imageSize, data.imageSize);
  // The stored name includes its terminating zero: a name of 4 characters has length 5, and with a
  // 10-byte block 1 and an empty block 2 the record takes 29 bytes.
  pieces.size = format::RecordSize(static_cast<uint16_t>(std::strlen(record.name) + 1), data.block1Length,
                                   data.block2Length);
  return pieces;
}

}  // namespace

bool AppendRecords(runtime::Platform& platform, int handle, std::span<const NewRecord> records, EngineStatus& word,
                   std::vector<int64_t>* offsets) {
  SetStatusSubject(StatusSubject::OurTemporaryClb, word);
  for (const NewRecord& record : records) {
    // The whole batch is checked before the handle moves, so one bad record refuses all of them
    // and leaves both file and position alone.
    if (!Admissible(record)) return false;
  }
  if (!CheckedSeek(platform, handle, 0, SeekOrigin::End, word)) return false;
  int64_t oldEnd = 0;
  if (!CheckedTell(platform, handle, oldEnd, word)) return false;
  // Offsets in a catalog are signed 32-bit counts: a record ending past the largest one could
  // never be walked back (and lengths that large are no host's blocks).
  int64_t end = oldEnd;
  for (const NewRecord& record : records) {
    end += format::RecordSize(static_cast<uint16_t>(std::strlen(record.name) + 1), record.data->block1Length,
                              record.data->block2Length);
    // The sum is kept in 64 bits, so it can pass the limit without overflowing. A record ending
    // exactly at 2,147,483,647 is still accepted.
    if (end > INT32_MAX) {
      RecordFailure(kWriting, word, EFBIG);
      return false;
    }
  }

  std::vector<uint8_t> gathered;
  auto put = [&](const void* bytes, int64_t length) {
    const auto* from = static_cast<const uint8_t*>(bytes);
    if (length > 0) gathered.insert(gathered.end(), from, from + length);
  };
  auto flush = [&] {
    bool written = CheckedWrite(platform, handle, gathered.data(), gathered.size(), word);
    gathered.clear();
    return written;
  };
  bool written = true;
  int64_t at = oldEnd;
  // Cleared only after the checks, so a refused batch leaves the caller's list as it was.
  if (offsets != nullptr) offsets->clear();
  for (const NewRecord& record : records) {
    // `at` counts bytes still waiting in `gathered`, so it is where the record will land, which
    // may lie ahead of the handle's position.
    const RecordPieces pieces = PiecesOf(record, at);
    if (offsets != nullptr) offsets->push_back(at);
    at += pieces.size;
    // With 60,000 bytes waiting, a record of 10,000 would pass 65,536, so the waiting bytes go
    // first. A record above the limit also comes through here, which leaves nothing waiting when
    // it is written directly and keeps the records in order.
    if (gathered.size() + static_cast<uint64_t>(pieces.size) > kGatheredWrite && !gathered.empty()) {
      written = flush();
      if (!written) break;
    }
    if (pieces.size <= static_cast<int64_t>(kGatheredWrite)) {
      put(pieces.head.bytes, static_cast<int64_t>(pieces.head.size));
      put(pieces.block1Rest, pieces.block1RestLength);
      put(pieces.block2Length, sizeof pieces.block2Length);
      put(record.data->block2Data, record.data->block2Length);
      put(pieces.imageSize, sizeof pieces.imageSize);
      continue;
    }
    // These five writes must follow the same order as the five puts above, since both lay out the
    // same record.
    written = CheckedWrite(platform, handle, pieces.head.bytes, pieces.head.size, word) &&
              WriteBlock(platform, handle, pieces.block1Rest, pieces.block1RestLength, word) &&
              CheckedWrite(platform, handle, pieces.block2Length, sizeof pieces.block2Length, word) &&
              WriteBlock(platform, handle, record.data->block2Data, record.data->block2Length, word) &&
              CheckedWrite(platform, handle, pieces.imageSize, sizeof pieces.imageSize, word);
    if (!written) break;
  }
  if (written && !gathered.empty()) written = flush();
  if (!written) {
    // No partial record is left to spoil the next open; the failure is already in the word.
    EngineStatus ignored;
    // Both calls use a throwaway word so that trouble while undoing does not replace the write's
    // own failure.
    CheckedSetSize(platform, handle, oldEnd, ignored);
    CheckedSeek(platform, handle, oldEnd, SeekOrigin::Start, ignored);
  }
  return written;
}

bool AppendRecord(runtime::Platform& platform, int handle, const char* name, const EntryContent& data,
                  EngineStatus& word, int64_t* recordOffset) {
  const NewRecord record{name, &data};
  std::vector<int64_t> offsets;
  if (!AppendRecords(platform, handle, std::span<const NewRecord>(&record, 1), word, &offsets)) return false;
  // A successful batch of one leaves exactly one offset, so front() has something to return.
  if (recordOffset != nullptr) *recordOffset = offsets.front();
  return true;
}

namespace {

// The writing side of a compaction: bytes for the file from a position on, gathered and written in
// large pieces. Failures go to the writer's own word.
class CatalogWriter {
 public:
  CatalogWriter(runtime::Platform& platform, int handle, EngineStatus& word)
      : platform_(platform), handle_(handle), word_(word) {}

  // Must come before the first Write: it sets both the file position and the count that Position
  // reports.
  bool Begin(int64_t position) {
    position_ = position;
    return CheckedSeek(platform_, handle_, position, SeekOrigin::Start, word_);
  }
  bool Write(const void* bytes, size_t count) {
    const auto* at = static_cast<const uint8_t*>(bytes);
    pending_.insert(pending_.end(), at, at + count);
    position_ += static_cast<int64_t>(count);
    // True means the bytes were taken, not that they are in the file. They go out once 64 KiB have
    // gathered, so whoever writes last must call Flush.
    return pending_.size() < kPiece || Flush();
  }
  bool Flush() {
    bool written = CheckedWrite(platform_, handle_, pending_.data(), pending_.size(), word_);
    pending_.clear();
    return written;
  }
  // Where the next byte lands.
  int64_t Position() const { return position_; }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  runtime::Platform& platform_;
  int handle_;
  EngineStatus& word_;
  int64_t position_ = 0;
  std::vector<uint8_t> pending_;
};

enum class RecordState : uint8_t { Live, Deleted, Unreadable };

// The record at the position, looked at without moving: the name length and the first name byte.
RecordState StateOf(CatalogCursor& cursor, EngineStatus& word) {
  // Reads 3 bytes, the length field and the first byte of the name, then steps back 3, so the
  // record can next be copied or passed from its start.
  uint8_t head[kNameLengthWidth + 1];
  if (!cursor.Read(head, sizeof head, word) || !cursor.Skip(-static_cast<int64_t>(sizeof head), word)) {
    return RecordState::Unreadable;
  }
  return head[kNameLengthWidth] == kDeletionMark ? RecordState::Deleted : RecordState::Live;
}

bool CopyThrough(CatalogCursor& cursor, CatalogWriter& writer, int64_t count, EngineStatus& word) {
  uint8_t chunk[16 * 1024];
  while (count > 0) {
    // 40,000 bytes are copied as 16,384, 16,384 and 7,232, which keeps memory use fixed however
    // long a block is.
    size_t piece = count < static_cast<int64_t>(sizeof chunk) ? static_cast<size_t>(count) : sizeof chunk;
    if (!cursor.Read(chunk, piece, word) || !writer.Write(chunk, piece)) return false;
    count -= static_cast<int64_t>(piece);
  }
  return true;
}

// Copies a field of 2 or 4 bytes and hands back its value. The bytes reach the writer before the
// caller can judge the value, so a refused record is partly with the writer already;
// CompactCatalog then reports failure and does not cut the file.
bool CopyField(CatalogCursor& cursor, CatalogWriter& writer, size_t width, uint32_t& value,
               EngineStatus& word) {
  uint8_t bytes[4];
  if (!cursor.Read(bytes, width, word)) return false;
  value = width == 2 ? format::Load16(bytes) : format::Load32(bytes);
  return writer.Write(bytes, width);
}

// Copies the record at the cursor to the writer, giving a kind-1 block the payload position of
// the place it lands.
bool CopyRecord(CatalogCursor& cursor, CatalogWriter& writer, EngineStatus& word) {
  uint32_t nameLength = 0;
  uint32_t block1Length = 0;
  if (!CopyField(cursor, writer, kNameLengthWidth, nameLength, word) || nameLength > kMaxNameLength ||
      !CopyThrough(cursor, writer, nameLength, word) ||
      !CopyField(cursor, writer, kBlockLengthWidth, block1Length, word)) {
    return false;
  }
  const auto length1 = static_cast<int32_t>(block1Length);
  // An empty block 1 has no kind, so block 2's length field follows directly.
  if (length1 != 0) {
    uint32_t kind = 0;
    if (length1 < 0 || !CopyField(cursor, writer, kKindWidth, kind, word) ||
        !format::IsSoundBlock1(length1, static_cast<uint16_t>(kind))) {
      return false;
    }
    int64_t rest = length1 - static_cast<int64_t>(kKindWidth);
    if (kind == kKindPayload) {
      uint8_t head[kPayloadStart - kKindWidth];
      if (!cursor.Read(head, sizeof head, word)) return false;
      // The writer stands just behind the kind, so adding the head's size gives the new place of
      // the payload. For a block landing at 200 that is 202 + (kPayloadStart - 2), or 200 +
      // kPayloadStart. It must be worked out before the head is written, as the write moves the
      // position.
      format::Store32(head + kPayloadPositionAt - kKindWidth,
                      static_cast<uint32_t>(writer.Position() + static_cast<int64_t>(sizeof head)));
      if (!writer.Write(head, sizeof head)) return false;
      rest -= static_cast<int64_t>(sizeof head);
    }
    if (!CopyThrough(cursor, writer, rest, word)) return false;
  }
  uint32_t block2Length = 0;
  uint32_t imageSize = 0;
  return CopyField(cursor, writer, kBlockLengthWidth, block2Length, word) &&
         static_cast<int32_t>(block2Length) >= 0 && CopyThrough(cursor, writer, block2Length, word) &&
         CopyField(cursor, writer, kImageSizeWidth, imageSize, word);
}

// Passes over the live records in front of the first deleted one; the cursor stops at that
// record, or at the end of the file when there is none.
bool PassLeadingRecords(CatalogCursor& cursor, EngineStatus& word) {
  // Records in front of the first deleted one keep their place, so their payload positions stay
  // right and they need no rewriting.
  while (!cursor.AtEnd()) {
    RecordState state = StateOf(cursor, word);
    if (state == RecordState::Unreadable) return false;
    if (state == RecordState::Deleted) return true;
    if (!PassFields(cursor, word)) return false;
  }
  return true;
}

// Copies the live records from the cursor to the writer, passing over the deleted ones.
bool CopyLiveRecords(CatalogCursor& cursor, CatalogWriter& writer, EngineStatus& word) {
  // Each byte written was read first, and deleted records are read but not written. The writer
  // therefore does not overtake the cursor, and it overwrites only bytes already taken in.
  while (!cursor.AtEnd()) {
    RecordState state = StateOf(cursor, word);
    bool passed = state == RecordState::Live      ? CopyRecord(cursor, writer, word)
                  : state == RecordState::Deleted ? PassFields(cursor, word)
                                                  : false;
    if (!passed) return false;
  }
  return writer.Flush();
}

}  // namespace

EngineStatus ReadBlock(runtime::Platform& platform, int handle, int64_t field, std::vector<uint8_t>& out) {
  using Kind = EngineStatus::Kind;
  out.clear();
  uint8_t bytes[kBlockLengthWidth];
  runtime::FileInfo info;
  if (platform.ReadAt(handle, bytes, sizeof bytes, field) != static_cast<int64_t>(sizeof bytes) ||
      platform.FileStat(handle, info) != 0) {
    // A short read need not set an error number, so EIO stands in when errno is 0.
    return EngineStatus::Of(Kind::HostError, {}, errno != 0 ? errno : EIO);
  }
  const uint32_t length = format::Load32(bytes);
  // Checked before the vector is resized, so a damaged length cannot ask for a huge allocation.
  // With the field at 100 and a length of 50 the file must have at least 154 bytes.
  if (length > INT32_MAX || field + static_cast<int64_t>(sizeof bytes) + length > info.size) {
    EngineStatus status = EngineStatus::Of(Kind::HostError, {}, EIO);
    status.detail = "the block runs past the end of the catalog";
    return status;
  }
  out.resize(length);
  if (platform.ReadAt(handle, out.data(), length, field + static_cast<int64_t>(sizeof bytes)) !=
      static_cast<int64_t>(length)) {
    // The vector is emptied so that a failure does not hand back a partly filled block.
    out.clear();
    return EngineStatus::Of(Kind::HostError, {}, errno != 0 ? errno : EIO);
  }
  return EngineStatus::Ok();
}

bool CompactCatalog(runtime::Platform& platform, int handle, const char* catalogPath, EngineStatus& word) {
  SetStatusSubject(StatusSubject::OurTemporaryClb, word);
  // The writing side records into a word of its own, which keeps its failures apart from the
  // reader's until the two are joined at the end.
  EngineStatus writerWord;
  SetStatusSubject(StatusSubject::OurTemporaryClb, writerWord);
  int writerHandle = 0;
  bool compacted = false;
  if (CheckedOpen(platform, catalogPath, OpenMode::ReadWrite, writerHandle, writerWord)) {
    CatalogCursor cursor(platform, handle);
    CatalogWriter writer(platform, writerHandle, writerWord);
    // The writer begins where the leading records stop. With records of 100, 50 (deleted) and 80
    // bytes it begins at 100, and the last record moves from 150 to 100.
    compacted = cursor.StartAt(0, word) && PassLeadingRecords(cursor, word) &&
                writer.Begin(cursor.Position()) && CopyLiveRecords(cursor, writer, word);
    // The close stands first so that the second handle is closed even when copying failed. The
    // file is cut only after both succeeded: in the example above, from 230 bytes to 180.
    compacted = CheckedClose(platform, writerHandle, writerWord) && compacted &&
                CheckedSetSize(platform, handle, writer.Position(), word);
  }
  if (!compacted) word = FirstFailure(word, writerWord);
  return compacted;
}

}  // namespace daruze::library
