// What the member archive knows of an archive file without walking it again: the headers a walk
// from offset 0 has met so far, in order, and, once the walk has ended, how it ended. It is made
// empty when an operation first asks about the archive, and the walk (header_walk.h) goes only as
// far as an operation needs: to the member it looks for, or to the end when it changes the archive.
// It is kept up to date by the archive's own changes, and trusted only while the file's stamp is
// the one it was made or last changed with.
//
// A search of the archive stops at the first nameless header, and its answer for a
// name it does not find is how the walk ended there; the index gives exactly those answers. The
// walk for the index goes on behind a nameless header, so that the archive's real end is known.
//
// Members removed from an archive whose removals are deferred stay in the file as holes: the index
// no longer finds them, and Squeeze moves the members behind them forward in one pass. The bytes
// the archive holds once it is squeezed are those it would hold had each removal moved the tail
// at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/archive_status.h"
#include "archive/header_walk.h"
#include "format/member_header.h"
#include "runtime/files.h"

namespace daruze::archive {

class ArchiveIndex {
 public:
  struct Member {
    int64_t offset = 0;      // the header's first byte
    uint32_t blockSize = 0;  // H + 2
    uint32_t packedSize = 0;
    std::string name;        // as stored
    bool live = true;        // false: a deferred removal, still in the file
    // The header's other fields, as the walk read them (not for members the archive appended).
    bool described = false;
    uint8_t checksum = 0;
    uint8_t attribute = 0;
    uint8_t level = 0;
    char method[5] = {};
    uint16_t time = 0;
    uint16_t date = 0;
    uint16_t crc = 0;
    uint32_t originalSize = 0;
    int64_t End() const { return offset + blockSize + packedSize; }
  };

  ArchiveIndex(std::string path, runtime::FileStamp stamp) : path_(std::move(path)), stamp_(stamp) {}

  const std::string& Path() const { return path_; }
  const runtime::FileStamp& Stamp() const { return stamp_; }
  void SetStamp(const runtime::FileStamp& stamp) { stamp_ = stamp; }

  // Building: each header in the order the walk meets them, then how it ended (the walk's ending,
  // checksums held). The walk goes on from WalkedTo.
  void AddMember(int64_t offset, uint32_t blockSize, uint32_t packedSize, std::string_view name);
  // A header the walk met, with its fields.
  void AddMember(int64_t offset, format::MemberHeader header);
  void SetEnding(Ending ending, int64_t offset);
  bool Walked() const { return walked_; }
  int64_t WalkedTo() const { return walkedTo_; }

  // A search's answer for `name` (a last component): the live member it finds (Ok), or how the
  // search ends without it (NoSuchMember, a header cut short: ArchiveReadFailure, or damage).
  // `unknown`: the walk has not yet gone far enough to tell.
  struct Search {
    EngineStatus status = NoSuchMember();
    size_t member = 0;  // when found, of a search the index answered
    bool unknown = false;
    // When found: where the member's header begins, and its length (header block and data).
    int64_t offset = -1;
    uint32_t span = 0;
    bool Found() const { return status.ok(); }
  };
  Search Find(std::string_view name);

  const Member& At(size_t member) const { return members_[member]; }
  size_t Count() const { return members_.size(); }
  // The first live header behind `member`, or none.
  std::optional<size_t> NextLive(size_t member) const;
  Ending HowItEnds() const { return ending_; }
  // Whether the walk ended at the end of the archive (its end byte or the end of the file) rather
  // than at a header it could not take.
  bool EndsAtArchiveEnd() const {
    return ending_ == Ending::EndByte || ending_ == Ending::EndOfFile || ending_ == Ending::DataPastEnd;
  }
  int64_t EndOffset() const { return endOffset_; }
  bool HasHoles() const { return holes_ > 0; }

  // Changes the archive made to the file.
  // A member removed by moving the bytes behind it forward (and cutting the file).
  void RemoveShifting(size_t member);
  // The last live member removed: the end-of-archive byte now stands where it began.
  void RemoveLast(size_t member);
  // A member left in the file as a hole.
  void RemoveDeferred(size_t member);
  // A member appended at the end-of-archive byte, followed by a new end-of-archive byte.
  void Append(int64_t offset, uint32_t blockSize, uint32_t packedSize, std::string_view name);
  // The holes are squeezed out.
  void Squeezed();

 private:
  static std::string Key(std::string_view name);
  Search Found(size_t member) const;
  void Relist();

  std::string path_;
  runtime::FileStamp stamp_;
  std::vector<Member> members_;
  Ending ending_ = Ending::EndOfFile;
  int64_t endOffset_ = 0;
  // Members before the first nameless header: only they can be found.
  size_t searchable_ = 0;
  bool nameless_ = false;
  size_t holes_ = 0;
  bool walked_ = false;
  int64_t walkedTo_ = 0;
  // Folded name -> the live searchable members of that name, in file order; made on the searches'
  // demand.
  std::unordered_map<std::string, std::vector<size_t>> byName_;
  bool mapped_ = false;
  unsigned searches_ = 0;
};

}  // namespace daruze::archive
