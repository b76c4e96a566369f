#include "archive/member_cache.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "archive/header_walk.h"
#include "format/little_endian.h"
#include "format/member_header.h"
#include "format/names.h"
#include "runtime/files.h"

namespace daruze::archive {
namespace {

// The layout (docs/format.md, "The member cache"): a header of 96 bytes, then the slots, 16 bytes
// each, a power of two of them: the header's offset plus 1 (0: an empty slot), the hash of the
// folded name, and the member's length (header block and data). A name's slot is found from its
// hash by looking at the slots in turn from hash modulo the count.
constexpr char kMagic[4] = {'D', 'Z', 'M', 'C'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 96;
constexpr size_t kSlotSize = 16;
// The slots read at a time while looking.
constexpr size_t kSlotsPerRead = 16;
// A last member up to this long is read in one with the end byte behind it.
constexpr int64_t kTailInOneRead = 64 * 1024;

enum : size_t {
  kVersionAt = 4,
  kDeviceAt = 8,
  kFileAt = 16,
  kSizeAt = 24,
  kModifiedAt = 32,
  kModifiedNanosAt = 40,
  kChangedNanosAt = 44,
  kChangedAt = 48,
  kEndAt = 56,
  kLastAt = 64,
  kLastBlockAt = 72,
  kLastHashAt = 76,
  kNamesAt = 80,
  kSlotsAt = 84,
  kHeaderHashAt = 88,
};

void Store64(uint8_t* at, uint64_t value) {
  format::Store32(at, static_cast<uint32_t>(value));
  format::Store32(at + 4, static_cast<uint32_t>(value >> 32));
}
uint64_t Load64(const uint8_t* at) { return format::Load32(at) | uint64_t{format::Load32(at + 4)} << 32; }

// FNV-1a, 32 bits.
uint32_t Hash(const uint8_t* bytes, size_t count) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}
uint32_t NameHash(std::string_view name) {
  const std::string key = format::FoldedName(name);
  return Hash(reinterpret_cast<const uint8_t*>(key.data()), key.size());
}

bool ReadExactly(runtime::Platform& platform, int fd, uint8_t* bytes, size_t count, int64_t offset) {
  return platform.ReadAt(fd, bytes, count, offset) == static_cast<int64_t>(count);
}

// The fields of the header that tie it to one archive file as it stands.
void StoreStamp(uint8_t* header, const runtime::FileStamp& stamp) {
  Store64(header + kDeviceAt, stamp.device);
  Store64(header + kFileAt, stamp.file);
  Store64(header + kSizeAt, static_cast<uint64_t>(stamp.size));
  Store64(header + kModifiedAt, static_cast<uint64_t>(stamp.modified.seconds));
  format::Store32(header + kModifiedNanosAt, static_cast<uint32_t>(stamp.modified.nanoseconds));
  format::Store32(header + kChangedNanosAt, static_cast<uint32_t>(stamp.changed.nanoseconds));
  Store64(header + kChangedAt, static_cast<uint64_t>(stamp.changed.seconds));
}

// Whether `count` bytes at `bytes` begin with a sound header (its fields inside the block, its
// checksum holding) of a member that ends inside an archive whose end byte is at `end`.
bool SoundHeaderAt(const uint8_t* bytes, size_t count, int64_t offset, int64_t end) {
  if (count < format::kFixedHeaderSize) return false;
  format::MemberHeader header(const_cast<uint8_t*>(bytes));
  if (header.HeaderSize() == 0 || header.BlockSize() > count || !header.FieldsFit() ||
      format::HeaderChecksum(bytes) != header.Checksum()) {
    return false;
  }
  return offset + static_cast<int64_t>(header.BlockSize()) + header.PackedSize() <= end;
}

}  // namespace

bool MemberCache::Believed(int cache, int fd, const runtime::FileStamp& archive, uint8_t* header) {
  uint8_t expected[kHeaderSize] = {};
  StoreStamp(expected, archive);
  // The header: ours, whole, and of this archive as it stands now.
  const bool current = ReadExactly(platform_, cache, header, kHeaderSize, 0) &&
                       std::memcmp(header, kMagic, sizeof kMagic) == 0 &&
                       format::Load32(header + kVersionAt) == kVersion &&
                       format::Load32(header + kHeaderHashAt) == Hash(header, kHeaderHashAt) &&
                       std::memcmp(header + kDeviceAt, expected + kDeviceAt, kEndAt - kDeviceAt) == 0;
  const int64_t end = static_cast<int64_t>(Load64(header + kEndAt));
  const int64_t last = static_cast<int64_t>(Load64(header + kLastAt));
  const uint32_t lastBlock = format::Load32(header + kLastBlockAt);
  const uint32_t slots = format::Load32(header + kSlotsAt);
  if (!current || end != archive.size - 1 || last < 0 || last >= end || lastBlock == 0 || slots == 0 ||
      (slots & (slots - 1)) != 0) {
    return false;
  }
  // The archive's tail: its last member's header, and the end byte behind the member.
  std::vector<uint8_t> tail;
  bool tailHolds = false;
  if (end + 1 - last <= kTailInOneRead) {
    tail.resize(static_cast<size_t>(end + 1 - last));
    tailHolds = ReadExactly(platform_, fd, tail.data(), tail.size(), last) && tail.back() == format::kEndOfArchive;
  } else {
    uint8_t endByte = 1;
    tail.resize(lastBlock);
    tailHolds = ReadExactly(platform_, fd, tail.data(), tail.size(), last) &&
                ReadExactly(platform_, fd, &endByte, 1, end) && endByte == format::kEndOfArchive;
  }
  return tailHolds && tail.size() >= lastBlock && Hash(tail.data(), lastBlock) == format::Load32(header + kLastHashAt) &&
         SoundHeaderAt(tail.data(), lastBlock, last, end) &&
         last + lastBlock + format::MemberHeader(tail.data()).PackedSize() == end;
}

bool MemberCache::Holds(int fd, const runtime::FileStamp& archive) {
  if (archive.size < smallest_) return false;
  int cache = platform_.Open(cachePath_.c_str(), runtime::kOpenRead, 0);
  if (cache <= 0) return false;
  uint8_t header[kHeaderSize];
  const bool holds = Believed(cache, fd, archive, header);
  platform_.Close(cache);
  return holds;
}

MemberCache::Answer MemberCache::Look(int fd, const runtime::FileStamp& archive, std::string_view name,
                                      int64_t& offset, uint32_t& span) {
  // No cache is made for an archive this small, and one made for the file at another size does not
  // hold: nothing to open.
  if (archive.size < smallest_) return Answer::Unknown;
  int cache = platform_.Open(cachePath_.c_str(), runtime::kOpenRead, 0);
  if (cache <= 0) return Answer::Unknown;
  Answer answer = Answer::Unknown;
  uint8_t header[kHeaderSize];
  if (Believed(cache, fd, archive, header)) {
    const int64_t end = static_cast<int64_t>(Load64(header + kEndAt));
    const uint32_t slots = format::Load32(header + kSlotsAt);
    const uint32_t hash = NameHash(name);
    uint32_t slot = hash & (slots - 1);
    uint8_t run[kSlotsPerRead * kSlotSize];
    for (uint32_t looked = 0; looked < slots && answer == Answer::Unknown;) {
      const uint32_t count = std::min<uint32_t>(kSlotsPerRead, slots - slot);
      if (!ReadExactly(platform_, cache, run, size_t{count} * kSlotSize,
                       static_cast<int64_t>(kHeaderSize + uint64_t{slot} * kSlotSize))) {
        break;
      }
      bool stop = false;
      for (uint32_t i = 0; i < count && !stop; ++i, ++looked) {
        const uint8_t* at = run + size_t{i} * kSlotSize;
        const uint64_t stored = Load64(at);
        if (stored == 0) {
          answer = Answer::Absent;
          stop = true;
        } else if (format::Load32(at + 8) == hash) {
          // The header there must be a sound one; the name it holds tells a match from another
          // name of the same hash.
          const int64_t atOffset = static_cast<int64_t>(stored - 1);
          uint8_t bytes[format::kLongestHeader];
          const int64_t room = std::min<int64_t>(sizeof bytes, end - atOffset);
          if (atOffset < 0 || room <= 0 || !ReadExactly(platform_, fd, bytes, static_cast<size_t>(room), atOffset) ||
              !SoundHeaderAt(bytes, static_cast<size_t>(room), atOffset, end)) {
            stop = true;  // the cache does not hold: the walk answers
          } else if (format::MemberHeader met(bytes); format::NamesMatch(met.Name(), met.NameLength(), name)) {
            offset = atOffset;
            span = static_cast<uint32_t>(met.BlockSize()) + met.PackedSize();
            answer = format::Load32(at + 12) == span ? Answer::Found : Answer::Unknown;
            stop = true;
          }
        }
      }
      if (stop) break;
      slot = (slot + count) & (slots - 1);
    }
  }
  platform_.Close(cache);
  return answer;
}

bool MemberCache::OursToReplace() {
  // A file at the cache's path that is no cache (another program's, or the host's) is not ours to
  // write over: no cache is made then, and the searches walk.
  int existing = platform_.Open(cachePath_.c_str(), runtime::kOpenRead, 0);
  if (existing <= 0) {
    runtime::FileInfo info;
    return platform_.Stat(cachePath_.c_str(), info) != 0 && errno == ENOENT;
  }
  uint8_t magic[sizeof kMagic];
  const bool ours = ReadExactly(platform_, existing, magic, sizeof magic, 0) &&
                    std::memcmp(magic, kMagic, sizeof kMagic) == 0;
  platform_.Close(existing);
  return ours;
}

bool MemberCache::Wanted(int fd, const runtime::FileStamp& archive) {
  Drop();
  uint8_t last = 1;
  if (archive.size < smallest_ || !ReadExactly(platform_, fd, &last, 1, archive.size - 1) ||
      last != format::kEndOfArchive || !OursToReplace()) {
    return false;
  }
  // A file without a name where the file system has them: a process that ends during the walk
  // leaves nothing behind. Elsewhere a file of a name of its own beside the cache's.
  pendingPath_.clear();
  int out = platform_.OpenAnonymous(runtime::DirectoryOf(cachePath_).c_str(), 0600, pendingPath_);
  anonymous_ = out > 0;
  if (!anonymous_) {
    std::vector<char> pattern(cachePath_.begin(), cachePath_.end());
    for (char c : std::string_view(".XXXXXX")) pattern.push_back(c);
    pattern.push_back('\0');
    out = platform_.MakeTemporary(pattern.data());
    if (out <= 0) return false;
    pendingPath_ = pattern.data();
  }
  pending_ = out;
  return true;
}

void MemberCache::Drop() {
  if (pending_ <= 0) return;
  platform_.Close(pending_);
  if (!anonymous_) platform_.Unlink(pendingPath_.c_str());
  pending_ = 0;
}

void MemberCache::Write(int fd, const ArchiveIndex& index) {
  const runtime::FileStamp& stamp = index.Stamp();
  if (pending_ <= 0 || !index.Walked() || index.HowItEnds() != Ending::EndByte ||
      index.EndOffset() != stamp.size - 1 || index.Count() == 0 || index.HasHoles() || stamp.size < smallest_) {
    Drop();
    return;
  }
  uint32_t slots = 2;
  while (slots < index.Count() * 2) slots *= 2;
  std::vector<uint8_t> bytes(kHeaderSize + size_t{slots} * kSlotSize, 0);
  std::vector<size_t> holder(slots, 0);
  uint32_t names = 0;
  for (size_t m = 0; m < index.Count(); ++m) {
    const ArchiveIndex::Member& member = index.At(m);
    // A nameless header hides the members behind it from a search: no cache tells of them.
    if (member.name.empty() || !member.live) {
      Drop();
      return;
    }
    const uint32_t hash = NameHash(member.name);
    for (uint32_t slot = hash & (slots - 1);; slot = (slot + 1) & (slots - 1)) {
      uint8_t* at = bytes.data() + kHeaderSize + size_t{slot} * kSlotSize;
      if (Load64(at) == 0) {
        Store64(at, static_cast<uint64_t>(member.offset) + 1);
        format::Store32(at + 8, hash);
        format::Store32(at + 12, member.blockSize + member.packedSize);
        holder[slot] = m;
        ++names;
        break;
      }
      // The first member of a name is the one a search finds.
      if (format::Load32(at + 8) == hash && format::EqualIgnoringCase(index.At(holder[slot]).name, member.name)) break;
    }
  }
  const ArchiveIndex::Member& last = index.At(index.Count() - 1);
  std::vector<uint8_t> lastHeader(last.blockSize);
  if (!ReadExactly(platform_, fd, lastHeader.data(), lastHeader.size(), last.offset)) {
    Drop();
    return;
  }
  uint8_t* header = bytes.data();
  std::memcpy(header, kMagic, sizeof kMagic);
  format::Store32(header + kVersionAt, kVersion);
  StoreStamp(header, stamp);
  Store64(header + kEndAt, static_cast<uint64_t>(index.EndOffset()));
  Store64(header + kLastAt, static_cast<uint64_t>(last.offset));
  format::Store32(header + kLastBlockAt, last.blockSize);
  format::Store32(header + kLastHashAt, Hash(lastHeader.data(), lastHeader.size()));
  format::Store32(header + kNamesAt, names);
  format::Store32(header + kSlotsAt, slots);
  format::Store32(header + kHeaderHashAt, Hash(header, kHeaderHashAt));

  // Written whole under a name of its own, flushed, and put in place only if the archive is still
  // the file the walk read. Whoever may read the archive may read its cache.
  const int out = std::exchange(pending_, 0);
  runtime::FileInfo archive;
  bool written = platform_.FileStat(fd, archive) == 0 && OursToReplace() &&
                 platform_.Write(out, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size()) &&
                 platform_.FileChangeMode(out, archive.permissions & 0666) == 0 && platform_.Sync(out) == 0 &&
                 runtime::StampOf(archive) == stamp;
  if (anonymous_) {
    // The file without a name takes the cache's: the old cache goes first (a search meanwhile
    // walks), and where another process put one there in between, that one stays.
    if (written) {
      platform_.Unlink(cachePath_.c_str());
      platform_.Link(pendingPath_.c_str(), cachePath_.c_str());
    }
    platform_.Close(out);
    return;
  }
  if (platform_.Close(out) != 0) written = false;
  written = written && platform_.Rename(pendingPath_.c_str(), cachePath_.c_str()) == 0;
  if (!written) platform_.Unlink(pendingPath_.c_str());
}

void MemberCache::Follow(int fd, const runtime::FileStamp& before, const runtime::FileStamp& now, int64_t from) {
  if (now.size < smallest_ || before.size != from + 1 || now.size <= before.size) return;
  int cache = platform_.Open(cachePath_.c_str(), runtime::kOpenReadWrite, 0);
  if (cache <= 0) return;
  uint8_t header[kHeaderSize];
  uint8_t expected[kHeaderSize] = {};
  StoreStamp(expected, before);
  bool holds = ReadExactly(platform_, cache, header, sizeof header, 0) &&
               std::memcmp(header, kMagic, sizeof kMagic) == 0 && format::Load32(header + kVersionAt) == kVersion &&
               format::Load32(header + kHeaderHashAt) == Hash(header, kHeaderHashAt) &&
               std::memcmp(header + kDeviceAt, expected + kDeviceAt, kEndAt - kDeviceAt) == 0 &&
               static_cast<int64_t>(Load64(header + kEndAt)) == from;
  const uint32_t slots = format::Load32(header + kSlotsAt);
  uint32_t names = format::Load32(header + kNamesAt);
  holds = holds && slots > 0 && (slots & (slots - 1)) == 0;
  // The new members, walked from where the old end byte stood to the new one.
  struct Added {
    int64_t offset;
    uint32_t block;
    uint32_t span;
    std::string name;
  };
  std::vector<Added> added;
  uint32_t lastHash = 0;
  HeaderWalk walk(platform_, fd, static_cast<uint64_t>(now.size), true, static_cast<uint64_t>(from));
  while (holds && walk.Next()) {
    const format::MemberHeader met = walk.Header();
    if (met.NameLength() == 0) holds = false;
    const auto block = static_cast<uint32_t>(met.BlockSize());
    added.push_back(Added{static_cast<int64_t>(walk.Offset()), block, block + met.PackedSize(), std::string(met.NameText())});
    lastHash = Hash(met.Bytes(), block);
  }
  holds = holds && !walk.Failed() && walk.Ending() == Ending::EndByte &&
          static_cast<int64_t>(walk.EndOffset()) == now.size - 1 && !added.empty() &&
          (uint64_t{names} + added.size()) * 2 <= slots;
  for (size_t i = 0; holds && i < added.size(); ++i) {
    const uint32_t hash = NameHash(added[i].name);
    uint8_t slot[kSlotSize];
    uint32_t at = hash & (slots - 1);
    bool taken = false;  // by an earlier member of the name, whose slot a search finds first
    for (uint32_t looked = 0;; ++looked, at = (at + 1) & (slots - 1)) {
      const auto where = static_cast<int64_t>(kHeaderSize + uint64_t{at} * kSlotSize);
      if (looked == slots || !ReadExactly(platform_, cache, slot, sizeof slot, where)) {
        holds = false;
        break;
      }
      const uint64_t stored = Load64(slot);
      if (stored == 0) break;
      if (format::Load32(slot + 8) != hash) continue;
      uint8_t bytes[format::kLongestHeader];
      const int64_t room = std::min<int64_t>(sizeof bytes, now.size - static_cast<int64_t>(stored - 1));
      if (room <= 0 || !ReadExactly(platform_, fd, bytes, static_cast<size_t>(room), static_cast<int64_t>(stored - 1)) ||
          !SoundHeaderAt(bytes, static_cast<size_t>(room), static_cast<int64_t>(stored - 1), now.size - 1)) {
        holds = false;
        break;
      }
      const format::MemberHeader met(bytes);
      if (format::NamesMatch(met.Name(), met.NameLength(), added[i].name)) {
        taken = true;
        break;
      }
    }
    if (!holds || taken) continue;
    Store64(slot, static_cast<uint64_t>(added[i].offset) + 1);
    format::Store32(slot + 8, hash);
    format::Store32(slot + 12, added[i].span);
    const auto where = static_cast<int64_t>(kHeaderSize + uint64_t{at} * kSlotSize);
    holds = platform_.Seek(cache, where, runtime::SeekFrom::Start) == where &&
            platform_.Write(cache, slot, sizeof slot) == static_cast<int64_t>(sizeof slot);
    ++names;
  }
  if (holds) {
    // The header last: until it is written the cache names the archive as it was, and is not
    // believed for the archive as it is.
    StoreStamp(header, now);
    Store64(header + kEndAt, static_cast<uint64_t>(now.size - 1));
    Store64(header + kLastAt, static_cast<uint64_t>(added.back().offset));
    format::Store32(header + kLastBlockAt, added.back().block);
    format::Store32(header + kLastHashAt, lastHash);
    format::Store32(header + kNamesAt, names);
    format::Store32(header + kHeaderHashAt, Hash(header, kHeaderHashAt));
    if (platform_.Seek(cache, 0, runtime::SeekFrom::Start) == 0) platform_.Write(cache, header, sizeof header);
  }
  platform_.Close(cache);
}

}  // namespace daruze::archive
