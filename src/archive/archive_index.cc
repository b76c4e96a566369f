/*
 * Keeps a list of an archive's headers in file order and answers name searches from it, so that
 * the archive need not be walked for each one. The walk feeds it through AddMember and closes it
 * with SetEnding; after that the Remove methods, Append and Squeezed mirror each change made to
 * the file. A member is known by its position in the list, so a change that moves positions ends
 * in Relist, which rebuilds the name map if there is one.
 */
#include "archive/archive_index.h"

#include <algorithm>
#include <cstring>

#include "format/names.h"

namespace daruze::archive {

std::string ArchiveIndex::Key(std::string_view name) {
  return format::FoldedName(name);
}

// A nameless header stops searchable_ from growing, for itself and for what follows: with "a", "",
// "b" it stays 1, yet all three are stored and move walkedTo_ on.
void ArchiveIndex::AddMember(int64_t offset, uint32_t blockSize, uint32_t packedSize, std::string_view name) {
  if (name.empty()) nameless_ = true;
  if (!nameless_) {
    // The size before the push below is the position the new member will get.
    if (mapped_) byName_[Key(name)].push_back(members_.size());
    searchable_ = members_.size() + 1;
  }
  members_.push_back(Member{offset, blockSize, packedSize, std::string(name), true});
  walkedTo_ = members_.back().End();
}

void ArchiveIndex::AddMember(int64_t offset, format::MemberHeader header) {
  AddMember(offset, static_cast<uint32_t>(header.BlockSize()), header.PackedSize(), header.NameText());
  // Taken only after the member is added, since growing the vector may move its elements.
  Member& member = members_.back();
  member.described = true;
  member.checksum = header.Checksum();
  member.attribute = header.Attribute();
  member.level = header.Level();
  std::memcpy(member.method, header.Bytes() + format::kMethodAt, sizeof member.method);
  member.time = header.Time();
  member.date = header.Date();
  member.crc = header.Crc();
  member.originalSize = header.OriginalSize();
}

void ArchiveIndex::SetEnding(Ending ending, int64_t offset) {
  ending_ = ending;
  endOffset_ = offset;
  walkedTo_ = offset;
  walked_ = true;
}

ArchiveIndex::Search ArchiveIndex::Found(size_t member) const {
  const Member& found = members_[member];
  return Search{EngineStatus::Ok(), member, false, found.offset, found.blockSize + found.packedSize};
}

ArchiveIndex::Search ArchiveIndex::Find(std::string_view name) {
  // The first searches compare the members in turn; an archive searched more often than that gets
  // its map of names.
  constexpr unsigned kSearchesBeforeMapping = 8;
  // The ninth search builds the map; from then on AddMember and the removals keep it current.
  if (!mapped_ && ++searches_ > kSearchesBeforeMapping) {
    mapped_ = true;
    Relist();
  }
  if (mapped_) {
    auto found = byName_.find(Key(name));
    if (found != byName_.end() && !found->second.empty()) return Found(found->second.front());
  } else {
    for (size_t i = 0; i < searchable_; ++i) {
      if (members_[i].live && format::EqualIgnoringCase(members_[i].name, name)) return Found(i);
    }
  }
  // Not found: the search ended at a nameless header, or where the walk ended.
  if (nameless_) return Search{};
  // A nameless header has already settled the answer above, even in an unfinished walk; here a
  // later header could still hold the name.
  if (!walked_) return Search{NoSuchMember(), 0, true};
  switch (ending_) {
    case Ending::CutHeader: return Search{ArchiveReadFailure(0)};
    case Ending::SmallHeader:
    case Ending::BadChecksum: return Search{ArchiveDamage()};
    default: return Search{};
  }
}

std::optional<size_t> ArchiveIndex::NextLive(size_t member) const {
  for (size_t next = member + 1; next < members_.size(); ++next) {
    if (members_[next].live) return next;
  }
  return std::nullopt;
}

void ArchiveIndex::Relist() {
  byName_.clear();
  if (!mapped_) return;
  for (size_t i = 0; i < searchable_; ++i) {
    if (members_[i].live) byName_[Key(members_[i].name)].push_back(i);
  }
}

// With headers at 0, 100 and 150, removing the first (End 100) leaves the others at 0 and 50.
void ArchiveIndex::RemoveShifting(size_t member) {
  const int64_t gap = members_[member].End() - members_[member].offset;
  members_.erase(members_.begin() + static_cast<ptrdiff_t>(member));
  for (size_t i = member; i < members_.size(); ++i) members_[i].offset -= gap;
  endOffset_ -= gap;
  --searchable_;
  Relist();
}

void ArchiveIndex::RemoveLast(size_t member) {
  endOffset_ = members_[member].offset;
  ending_ = Ending::EndByte;
  // Drops the holes behind the member too, so they are counted afresh.
  members_.resize(member);
  searchable_ = std::min(searchable_, member);
  holes_ = static_cast<size_t>(std::count_if(members_.begin(), members_.end(), [](const Member& m) { return !m.live; }));
  Relist();
}

void ArchiveIndex::RemoveDeferred(size_t member) {
  members_[member].live = false;
  ++holes_;
  if (!mapped_) return;
  // The member must be live and searchable: erase needs the entry that find returns.
  std::vector<size_t>& holders = byName_[Key(members_[member].name)];
  holders.erase(std::find(holders.begin(), holders.end(), member));
}

void ArchiveIndex::Append(int64_t offset, uint32_t blockSize, uint32_t packedSize, std::string_view name) {
  // Appended behind every header there is: searchable only when no nameless header hides it.
  AddMember(offset, blockSize, packedSize, name);
  ending_ = Ending::EndByte;
  endOffset_ = members_.back().End();
}

void ArchiveIndex::Squeezed() {
  std::vector<Member> kept;
  int64_t at = 0;
  size_t searchable = 0;
  for (size_t i = 0; i < members_.size(); ++i) {
    if (!members_[i].live) continue;
    Member member = members_[i];
    member.offset = at;
    at = member.End();
    kept.push_back(member);
    // Ends as the number of kept members from before the old bound: 3 searchable with one hole
    // among them become 2.
    if (i < searchable_) searchable = kept.size();
  }
  endOffset_ = at;
  members_ = std::move(kept);
  searchable_ = searchable;
  holes_ = 0;
  Relist();
}

}  // namespace daruze::archive
