// Reads any bytes as a library's archive file: walks every member header, finds and extracts every
// member by name, expands every member where it stands, then deletes the first member and adds a
// new one. Whatever the bytes: no crash, no read or write out of bounds, no leaked descriptor or
// memory block, every result a code the operation may give; and wherever the archive was sound,
// the operations keep it so: an extracted member has its size, a deletion leaves the other
// members in order, and an added member comes back byte for byte.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/header_walk.h"
#include "archive/member_archive.h"
#include "compression/stream_coder.h"
#include "runtime/testing/fault_platform.h"
#include "runtime/platform.h"
#include "runtime/stream.h"
#include "scratch_files.h"

namespace {

using daruze::archive::MemberArchive;
using daruze::runtime::EngineStatus;

constexpr size_t kMostMembers = 32;

daruze::runtime::Platform& machine = daruze::fuzz::Machine();

struct Member {
  std::string name;
  int64_t headerOffset;
  int64_t end;  // the byte behind its data
  uint32_t extractedSize;  // a stored member gives its packed bytes, a compressed one its original size
};

// Every member header the walk from offset 0 takes (checksums holding), up to kMostMembers: true
// when it ended at the end of the archive or was stopped there.
bool Scan(daruze::runtime::Platform& platform, const std::string& path, std::vector<Member>& members) {
  members.clear();
  const int fd = platform.Open(path.c_str(), daruze::runtime::kOpenRead, 0);
  if (fd < 0) return false;
  daruze::runtime::FileInfo info;
  FUZZ_CHECK(platform.FileStat(fd, info) == 0);
  daruze::archive::HeaderWalk walk(platform, fd, static_cast<uint64_t>(info.size), true);
  while (members.size() < kMostMembers && walk.Next()) {
    const daruze::format::MemberHeader header = walk.Header();
    const auto offset = static_cast<int64_t>(walk.Offset());
    FUZZ_CHECK(members.empty() || offset == members.back().end);
    bool stored = header.MethodCharacter() == daruze::format::kStoredCharacter;
    members.push_back({std::string(header.NameText()), offset,
                       offset + static_cast<int64_t>(header.BlockSize()) + header.PackedSize(),
                       stored ? header.PackedSize() : header.OriginalSize()});
  }
  platform.Close(fd);
  FUZZ_CHECK(!walk.Failed());
  return members.size() == kMostMembers || walk.Ending() == daruze::archive::Ending::EndByte ||
         walk.Ending() == daruze::archive::Ending::EndOfFile;
}

// A name that can stand as the last component of a path in the scratch directory.
bool UsableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// An answer of the archive: success, no such member, or a failure whose fields say what failed, on
// a file the archive names.
bool IsAnswer(const EngineStatus& status) {
  if (status.ok() || status.kind == EngineStatus::Kind::NoSuchMember) return true;
  return status.kind == EngineStatus::Kind::Failed && daruze::runtime::HasFailure(status) &&
         daruze::runtime::SubjectOf(status) != daruze::runtime::StatusSubject::Unknown;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = daruze::fuzz::ScratchPath("LIB.CLH");
  daruze::fuzz::WriteWholeFile(path, data, size);
  const int descriptors = daruze::fuzz::OpenDescriptorCount();
  daruze::runtime::FaultPlatform counting(machine);  // no faults: it counts memory blocks
  {
    daruze::compression::StreamCoder coder(counting);
    MemberArchive archive(counting, coder);

    std::vector<Member> members;
    const bool sound = Scan(counting, path, members) && members.size() < kMostMembers;

    // Every member by name, then every member where it stands.
    for (size_t i = 0; i < members.size(); ++i) {
      if (!UsableName(members[i].name)) continue;
      // The member is looked up by the destination's last component.
      std::string destination = daruze::fuzz::ScratchPath(members[i].name.c_str());
      if (strcasecmp(members[i].name.c_str(), "LIB.CLH") == 0) continue;
      const EngineStatus extracted = archive.reader.ExtractMember(path.c_str(), destination.c_str());
      FUZZ_CHECK(IsAnswer(extracted));
      if (extracted.ok()) {
        bool firstOfItsName = true;
        for (size_t j = 0; j < i; ++j) {
          if (strcasecmp(members[j].name.c_str(), members[i].name.c_str()) == 0) firstOfItsName = false;
        }
        if (firstOfItsName) FUZZ_CHECK(daruze::fuzz::ReadWholeFile(destination).size() == members[i].extractedSize);
      }
      daruze::fuzz::RemoveFile(destination);
    }
    for (const Member& member : members) {
      daruze::runtime::Stream output(counting);
      std::string expanded = daruze::fuzz::ScratchPath("expanded");
      FUZZ_CHECK(output.Open(expanded.c_str(), daruze::runtime::Stream::Style::Create));
      const EngineStatus answer = archive.reader.ExpandMemberAt(path.c_str(), member.headerOffset, output);
      FUZZ_CHECK(output.Close());
      FUZZ_CHECK(IsAnswer(answer));
      if (answer.ok()) FUZZ_CHECK(daruze::fuzz::ReadWholeFile(expanded).size() == member.extractedSize);
    }

    // Delete the first member: the others stay, in order.
    if (!members.empty() && UsableName(members[0].name)) {
      const EngineStatus deleted = archive.writer.DeleteMember(members[0].name.c_str(), path.c_str());
      FUZZ_CHECK(IsAnswer(deleted));
      if (sound && deleted.ok()) {
        std::vector<Member> after;
        FUZZ_CHECK(Scan(counting, path, after));
        FUZZ_CHECK(after.size() + 1 == members.size());
        for (size_t i = 0; i < after.size(); ++i) FUZZ_CHECK(after[i].name == members[i + 1].name);
      }
    }

    // Add a member; where the archive ended with its end byte right behind its last member and no
    // nameless header hides what follows it, the new member comes back whole.
    std::vector<Member> before;
    bool tight = Scan(counting, path, before) && before.size() < kMostMembers;
    int64_t end = before.empty() ? 0 : before.back().end;
    int64_t length = static_cast<int64_t>(daruze::fuzz::ReadWholeFile(path).size());
    tight = tight && (length == 0 || length == end + 1);
    for (const Member& member : before) tight = tight && !member.name.empty();
    const std::string source = daruze::fuzz::ScratchPath("ADDED.BIN");
    daruze::fuzz::WriteWholeFile(source, data, size < 300 ? size : 300);
    const EngineStatus added = archive.writer.AddMember(source.c_str(), path.c_str());
    FUZZ_CHECK(IsAnswer(added) && added.kind != EngineStatus::Kind::NoSuchMember);
    if (tight && added.ok()) {
      const std::vector<uint8_t> original = daruze::fuzz::ReadWholeFile(source);
      daruze::fuzz::RemoveFile(source);
      FUZZ_CHECK(archive.reader.ExtractMember(path.c_str(), source.c_str()).ok());
      FUZZ_CHECK(daruze::fuzz::ReadWholeFile(source) == original);
    }
  }
  FUZZ_CHECK(counting.OutstandingBlocks() == 0);
  FUZZ_CHECK(daruze::fuzz::OpenDescriptorCount() == descriptors);
  // Each input leaves the file system as it found it, so that libFuzzer sees every allocation of
  // the input freed within it and has no leak to look for.
  daruze::fuzz::ClearScratch();
  return 0;
}
