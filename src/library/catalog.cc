#include "library/catalog.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "library/checked_file.h"
#include "library/file_copy.h"
#include "format/little_endian.h"
#include "format/names.h"

namespace daruze::library {
namespace {

using format::kDeletionMark;
using format::kKindPayload;
using format::kMaxNameLength;
using format::kPayloadStart;
using format::Load16;
using format::Load32;
using format::Store16;
using format::Store32;

bool ReadShort(runtime::Platform& platform, int handle, uint16_t& value, StatusWord& word) {
  unsigned char bytes[2];
  if (!CheckedRead(platform, handle, bytes, sizeof bytes, word)) return false;
  value = Load16(bytes);
  return true;
}

bool ReadLong(runtime::Platform& platform, int handle, uint32_t& value, StatusWord& word) {
  unsigned char bytes[4];
  if (!CheckedRead(platform, handle, bytes, sizeof bytes, word)) return false;
  value = Load32(bytes);
  return true;
}

bool WriteShort(runtime::Platform& platform, int handle, uint16_t value, StatusWord& word) {
  unsigned char bytes[2];
  Store16(bytes, value);
  return CheckedWrite(platform, handle, bytes, sizeof bytes, word);
}

bool WriteLong(runtime::Platform& platform, int handle, uint32_t value, StatusWord& word) {
  unsigned char bytes[4];
  Store32(bytes, value);
  return CheckedWrite(platform, handle, bytes, sizeof bytes, word);
}

// A name field: its length must be one the format allows.
bool SkipNameField(runtime::Platform& platform, int handle, StatusWord& word) {
  uint16_t length = 0;
  if (!ReadShort(platform, handle, length, word) || length > kMaxNameLength) return false;
  return CheckedSeek(platform, handle, length, SeekOrigin::Current, word);
}

// A block field: a negative length would move the walk backwards.
bool SkipBlockField(runtime::Platform& platform, int handle, StatusWord& word) {
  uint32_t length = 0;
  if (!ReadLong(platform, handle, length, word) || static_cast<int32_t>(length) < 0) return false;
  return CheckedSeek(platform, handle, length, SeekOrigin::Current, word);
}

enum class EndTest { AtEnd, NotAtEnd, Failed };

// CheckedAtEnd, telling a failed test from a position short of the end.
EndTest TestEnd(runtime::Platform& platform, int handle, StatusWord& word) {
  StatusWord probe = word;
  bool atEnd = CheckedAtEnd(platform, handle, probe);
  if (probe != word) {
    word = probe;
    return EndTest::Failed;
  }
  return atEnd ? EndTest::AtEnd : EndTest::NotAtEnd;
}

}  // namespace

namespace {

// The fields of the record at the position, which is not the end.
bool SkipFields(runtime::Platform& platform, int handle, StatusWord& word) {
  return SkipNameField(platform, handle, word) && SkipBlockField(platform, handle, word) &&
         SkipBlockField(platform, handle, word) &&
         CheckedSeek(platform, handle, 4, SeekOrigin::Current, word);
}

}  // namespace

bool SkipRecord(runtime::Platform& platform, int handle, StatusWord& word) {
  return TestEnd(platform, handle, word) == EndTest::NotAtEnd && SkipFields(platform, handle, word);
}

bool CountRecords(runtime::Platform& platform, int handle, uint16_t& count, StatusWord& word) {
  int64_t kept = 0;
  if (!CheckedTell(platform, handle, kept, word)) return false;
  if (!CheckedSeek(platform, handle, 0, SeekOrigin::Start, word)) return false;
  // A record that cannot be passed fails the count even when a short read left the position at
  // the end.
  for (count = 0;; ++count) {
    EndTest end = TestEnd(platform, handle, word);
    if (end == EndTest::AtEnd) break;
    if (end == EndTest::Failed || !SkipFields(platform, handle, word)) return false;
  }
  return CheckedSeek(platform, handle, kept, SeekOrigin::Start, word);
}

bool SeekRecord(runtime::Platform& platform, int handle, uint16_t ordinal, StatusWord& word) {
  if (!CheckedSeek(platform, handle, 0, SeekOrigin::Start, word)) return false;
  for (uint16_t i = 0; i < ordinal; ++i) {
    if (!SkipRecord(platform, handle, word)) return false;
  }
  return true;
}

bool ReadEntryInfo(runtime::Platform& platform, int handle, EntryInfo& info, StatusWord& word) {
  uint16_t nameLength = 0;
  if (!ReadShort(platform, handle, nameLength, word)) return false;
  info.nameLength = nameLength;
  if (nameLength > kMaxNameLength) return false;
  char name[kMaxNameLength];
  if (!CheckedRead(platform, handle, name, nameLength, word)) return false;
  std::memcpy(info.name, name, nameLength);
  int64_t at = 0;
  if (!CheckedTell(platform, handle, at, word)) return false;
  info.block1Offset = static_cast<int32_t>(at);
  if (!SkipBlockField(platform, handle, word)) return false;
  if (!CheckedTell(platform, handle, at, word)) return false;
  info.block2Offset = static_cast<int32_t>(at);
  if (!SkipBlockField(platform, handle, word)) return false;
  uint32_t imageSize = 0;
  if (!ReadLong(platform, handle, imageSize, word)) return false;
  info.imageSize = imageSize;
  return true;
}

bool FindRecord(runtime::Platform& platform, int handle, const char* name, uint16_t& index,
                StatusWord& word) {
  if (!CheckedSeek(platform, handle, 0, SeekOrigin::Start, word)) return false;
  std::string_view wanted(name);
  for (index = 0;; ++index) {
    if (TestEnd(platform, handle, word) != EndTest::NotAtEnd) return false;
    uint16_t length = 0;
    if (!ReadShort(platform, handle, length, word) || length > kMaxNameLength) return false;
    char stored[kMaxNameLength];
    if (!CheckedRead(platform, handle, stored, length, word)) return false;
    if (format::EqualIgnoringCase(std::string_view(stored, strnlen(stored, length)), wanted)) {
      return CheckedSeek(platform, handle, -(2 + static_cast<int64_t>(length)), SeekOrigin::Current,
                         word);
    }
    if (!SkipBlockField(platform, handle, word) || !SkipBlockField(platform, handle, word) ||
        !CheckedSeek(platform, handle, 4, SeekOrigin::Current, word)) {
      return false;
    }
  }
}

RecordState IsLiveRecord(runtime::Platform& platform, int handle, StatusWord& word) {
  unsigned char head[3];
  if (!CheckedRead(platform, handle, head, sizeof head, word) ||
      !CheckedSeek(platform, handle, -3, SeekOrigin::Current, word)) {
    return RecordState::Unreadable;
  }
  return head[2] == kDeletionMark ? RecordState::Deleted : RecordState::Live;
}

bool MarkDeleted(runtime::Platform& platform, int handle, bool& deletedRecords, StatusWord& word) {
  const char mark = kDeletionMark;
  if (!CheckedSeek(platform, handle, 2, SeekOrigin::Current, word) ||
      !CheckedWrite(platform, handle, &mark, 1, word) ||
      !CheckedSeek(platform, handle, -3, SeekOrigin::Current, word)) {
    return false;
  }
  deletedRecords = true;
  return true;
}

bool WriteBlock(runtime::Platform& platform, int handle, const void* data, int64_t length,
                StatusWord& word) {
  constexpr int64_t kLargestWrite = 65535;
  const auto* at = static_cast<const unsigned char*>(data);
  while (length > 0) {
    int64_t piece = length < kLargestWrite ? length : kLargestWrite;
    if (!CheckedWrite(platform, handle, at, static_cast<size_t>(piece), word)) return false;
    at += piece;
    length -= piece;
  }
  return true;
}

bool AppendRecord(runtime::Platform& platform, int handle, const char* name, const EntryData& data,
                  StatusWord& word) {
  SetStatusSubject(StatusSubject::OurTemporaryClb, word);
  const auto* block1 = static_cast<const uint8_t*>(data.block1Data);
  if (!format::IsValidEntryName(name) || (data.block1Length > 0 && block1 == nullptr) ||
      !format::IsSoundBlock1(data.block1Length, data.block1Length >= 2 ? Load16(block1) : 0) ||
      data.block2Length < 0 || (data.block2Length > 0 && data.block2Data == nullptr)) {
    return false;
  }
  if (!CheckedSeek(platform, handle, 0, SeekOrigin::End, word)) return false;
  int64_t oldEnd = 0;
  if (!CheckedTell(platform, handle, oldEnd, word)) return false;
  const auto nameLength = static_cast<uint16_t>(std::strlen(name) + 1);
  // Offsets in a catalog are signed 32-bit counts: a record ending past the largest one could
  // never be walked back (and lengths that large are no host's blocks).
  if (oldEnd + format::RecordSize(nameLength, data.block1Length, data.block2Length) > INT32_MAX) {
    RecordFailure(FailureKind(StatusOperation::Writing, StatusMedium::File), word, EFBIG);
    return false;
  }

  // Name length, name, block 1 length and (for kind 1) the fixed head of block 1 go out in one write.
  format::RecordHead head = format::EncodeRecordHead(name, block1, data.block1Length, oldEnd);
  bool written = CheckedWrite(platform, handle, head.bytes, head.size, word) &&
                 WriteBlock(platform, handle, block1 + head.block1Taken,
                            data.block1Length - static_cast<int64_t>(head.block1Taken), word) &&
                 WriteLong(platform, handle, static_cast<uint32_t>(data.block2Length), word) &&
                 WriteBlock(platform, handle, data.block2Data, data.block2Length, word) &&
                 WriteLong(platform, handle, data.imageSize, word);
  if (!written) {
    // No partial record is left to spoil the next open; the failure is already in the word.
    StatusWord ignored = 0;
    CheckedSetSize(platform, handle, oldEnd, ignored);
    CheckedSeek(platform, handle, oldEnd, SeekOrigin::Start, ignored);
  }
  return written;
}

bool CopyRecord(runtime::Platform& platform, int destination, int source, StatusWord& destinationWord,
                StatusWord& sourceWord) {
  SetStatusSubject(StatusSubject::OurTemporaryClb, destinationWord);
  SetStatusSubject(StatusSubject::OurTemporaryClb, sourceWord);
  uint16_t nameLength = 0;
  if (!ReadShort(platform, source, nameLength, sourceWord) || nameLength > kMaxNameLength) return false;
  if (!WriteShort(platform, destination, nameLength, destinationWord) ||
      !CopyBytes(platform, destination, source, nameLength, destinationWord, sourceWord)) {
    return false;
  }
  uint32_t block1Length = 0;
  if (!ReadLong(platform, source, block1Length, sourceWord)) return false;
  const auto length1 = static_cast<int32_t>(block1Length);
  if (length1 < 0 || length1 == 1) return false;
  if (!WriteLong(platform, destination, block1Length, destinationWord)) return false;
  if (length1 != 0) {
    uint16_t kind = 0;
    if (!ReadShort(platform, source, kind, sourceWord) || !format::IsSoundBlock1(length1, kind)) {
      return false;
    }
    if (!WriteShort(platform, destination, kind, destinationWord)) return false;
    int64_t rest = length1 - 2;
    if (kind == kKindPayload) {
      unsigned char head[kPayloadStart - 2];
      int64_t landing = 0;
      if (!CheckedRead(platform, source, head, sizeof head, sourceWord) ||
          !CheckedTell(platform, destination, landing, destinationWord)) {
        return false;
      }
      Store32(head + 10, static_cast<uint32_t>(landing + static_cast<int64_t>(sizeof head)));
      if (!CheckedWrite(platform, destination, head, sizeof head, destinationWord)) return false;
      rest -= static_cast<int64_t>(sizeof head);
    }
    if (!CopyBytes(platform, destination, source, rest, destinationWord, sourceWord)) return false;
  }
  uint32_t block2Length = 0;
  if (!ReadLong(platform, source, block2Length, sourceWord) || static_cast<int32_t>(block2Length) < 0) {
    return false;
  }
  uint32_t imageSize = 0;
  return WriteLong(platform, destination, block2Length, destinationWord) &&
         CopyBytes(platform, destination, source, block2Length, destinationWord, sourceWord) &&
         ReadLong(platform, source, imageSize, sourceWord) &&
         WriteLong(platform, destination, imageSize, destinationWord);
}

namespace {

// Passes over the live records in front of the first deleted one. True with `at` at the start of
// that record, or at the end of the file when there is none.
bool PassLeadingRecords(runtime::Platform& platform, int handle, int64_t& at, StatusWord& word) {
  for (;;) {
    EndTest end = TestEnd(platform, handle, word);
    if (end == EndTest::Failed) return false;
    if (end == EndTest::NotAtEnd) {
      RecordState state = IsLiveRecord(platform, handle, word);
      if (state == RecordState::Unreadable) return false;
      if (state == RecordState::Live) {
        if (!SkipRecord(platform, handle, word)) return false;
        continue;
      }
    }
    return CheckedTell(platform, handle, at, word);
  }
}

// Copies the live records from the catalog handle's position to the writer's, passing over the
// deleted ones. True with `end` at the writer's position behind the last record copied.
bool CopyLiveRecords(runtime::Platform& platform, int handle, int writer, int64_t& end,
                     StatusWord& word, StatusWord& writerWord) {
  for (;;) {
    EndTest atEnd = TestEnd(platform, handle, word);
    if (atEnd == EndTest::Failed) return false;
    if (atEnd == EndTest::AtEnd) return CheckedTell(platform, writer, end, writerWord);
    RecordState state = IsLiveRecord(platform, handle, word);
    bool passed = state == RecordState::Live       ? CopyRecord(platform, writer, handle, writerWord, word)
                  : state == RecordState::Deleted ? SkipRecord(platform, handle, word)
                                                  : false;
    if (!passed) return false;
  }
}

}  // namespace

bool CompactCatalog(runtime::Platform& platform, int handle, const char* catalogPath, StatusWord& word) {
  SetStatusSubject(StatusSubject::OurTemporaryClb, word);
  StatusWord writerWord = 0;
  SetStatusSubject(StatusSubject::OurTemporaryClb, writerWord);
  int writer = 0;
  bool compacted = false;
  if (CheckedOpen(platform, catalogPath, OpenMode::ReadWrite, writer, writerWord)) {
    int64_t newLength = 0;
    compacted = CheckedSeek(platform, handle, 0, SeekOrigin::Start, word) &&
                PassLeadingRecords(platform, handle, newLength, word) &&
                CheckedSeek(platform, writer, newLength, SeekOrigin::Start, writerWord) &&
                CopyLiveRecords(platform, handle, writer, newLength, word, writerWord);
    compacted = CheckedClose(platform, writer, writerWord) && compacted &&
                CheckedSetSize(platform, handle, newLength, word);
  }
  if (!compacted) word = FirstFailure(word, writerWord);
  return compacted;
}

}  // namespace daruze::library
