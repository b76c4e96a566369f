/*
 * Checks a library by comparing three views of it: the catalog's records, the member headers found
 * by scanning the archive, and the files the library itself expands. RunCheck reads the catalog,
 * scans the archive, then passes each live entry that has a member to CheckMember, which expands
 * it into a ScratchDirectory and measures the result. Faults go through one shared Report, so a
 * fault is printed and the run goes on; a missing library, a refusal by the machine or an
 * interrupt ends it early. The Library object is gone before expanding starts, because that step
 * works from the library's path.
 */
#include "check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <daruze/daruze.hpp>
#include <vector>

#include "commands.h"
#include "member_scan.h"
#include "progress.h"

namespace daruze::tools {
namespace {

class Report {
 public:
  void Fault(const std::string& where, const std::string& what) {
    std::printf("%s: %s\n", where.c_str(), what.c_str());
    ++faults_;
  }
  int faults() const { return faults_; }

 private:
  int faults_ = 0;
};

// A fresh directory for the expanded members, removed with what is left in it.
class ScratchDirectory {
 public:
  // TMPDIR counts only when it is set, not empty and names a directory; otherwise the root is
  // /tmp. On failure path_ stays empty, which is the sign callers test for.
  ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    struct stat st{};
    std::string root = (base != nullptr && *base != '\0' && stat(base, &st) == 0 && S_ISDIR(st.st_mode)) ? base : "/tmp";
    std::string pattern = root + "/daruze-check-XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (mkdtemp(text.data()) != nullptr) path_ = text.data();
  }
  ~ScratchDirectory() {
    // rmdir removes only an empty directory, so CheckMember has to unlink each file it expands.
    if (!path_.empty()) rmdir(path_.c_str());
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Size and CRC-16 of a file; false when it cannot be read.
bool Measure(const std::string& path, uint64_t& size, uint16_t& crc) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size = 0;
  crc = 0;
  uint8_t buffer[1 << 16];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    // A signal may break off a read before any byte arrives; that is retried and not taken as a
    // failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return false;
    }
    if (got == 0) break;
    // The CRC is carried from one chunk to the next, starting from 0, so an empty file gives size
    // 0 and CRC 0.
    crc = Crc16(crc, buffer, static_cast<size_t>(got));
    size += static_cast<uint64_t>(got);
  }
  close(fd);
  return true;
}

// A failure to open that says nothing about the library's soundness: the machine refused.
bool IsEnvironmentFailure(const Status& status) {
  if (status.kind() != Status::Kind::Failed) return false;
  Condition c = status.condition();
  return c == Condition::ReadOnly || c == Condition::Full || c == Condition::NoMemory ||
         c == Condition::TooManyOpenFiles;
}

// A live record's block 1 must be empty or of kind 1 (16 bytes or more) or kind 2: the catalog is
// compacted at close by copying such records, and any other block makes every compaction fail.
void CheckBlock1(const Library& lib, const Entry& entry, Report& report) {
  if (entry.block1Length == 0) return;
  std::vector<uint8_t> block;
  if (Status status = lib.ReadBlock(entry, 1, block); !status.ok()) {
    report.Fault(entry.name, "block 1 cannot be read: " + status.Describe());
    return;
  }
  // The kind is a little-endian word: bytes 02 00 give 2. A block of one byte has no whole word
  // and is reported as kind 0; a 10-byte block starting 01 00 is kind 1 but under 16 bytes, so it
  // is a fault too.
  unsigned kind = block.size() >= 2 ? block[0] | (block[1] << 8) : 0;
  if (block.size() < 2 || (kind != 1 && kind != 2) || (kind == 1 && block.size() < 16)) {
    report.Fault(entry.name, "block 1 (" + std::to_string(block.size()) + " bytes, kind " + std::to_string(kind) +
                                 ") is of no kind the catalog can copy; closing after a removal will fail");
  }
}

void CheckMember(const std::string& library, const Entry& entry, const MemberHeader& member,
                 const ScratchDirectory& scratch, Report& report) {
  if (member.originalSize != entry.imageSize) {
    report.Fault(entry.name, "the catalog gives an image size of " + std::to_string(entry.imageSize) +
                                 " bytes, the member's header " + std::to_string(member.originalSize));
  }
  if (scratch.path().empty()) return;
  bool written = false;
  Status status = WhileInUse([&] { return Library::Extract(library, scratch.path(), entry.name, &written); });
  std::string target = scratch.path() + "/" + entry.name;
  if (!status.ok()) {
    report.Fault(entry.name, "does not expand: " + status.Describe());
    // A failed expansion may leave a partial file; it is removed here so that the directory can
    // be.
    unlink(target.c_str());
    return;
  }
  if (!written) {
    report.Fault(entry.name, "the library finds no member of that name");
    return;
  }
  uint64_t size = 0;
  uint16_t crc = 0;
  if (!Measure(target, size, crc)) {
    report.Fault(entry.name, "the expanded file cannot be read back: " + std::string(std::strerror(errno)));
  } else {
    // Measured against the header, not the catalog: those two were compared above, so a wrong
    // catalog size alone gives one fault and not two.
    if (size != member.originalSize) {
      report.Fault(entry.name, "expands to " + std::to_string(size) + " bytes, the member's header says " +
                                   std::to_string(member.originalSize));
    }
    // A header CRC of 0 is treated like an absent one and is not compared.
    if (member.hasCrcField && member.crc != 0 && crc != member.crc) {
      char text[96];
      std::snprintf(text, sizeof text, "expands to bytes of CRC-16 0x%04X, the member's header says 0x%04X", crc,
                    member.crc);
      report.Fault(entry.name, text);
    }
  }
  unlink(target.c_str());
}

}  // namespace

ExitCode RunCheck(const std::string& library) {
  Report report;
  std::vector<Entry> entries;
  {
    Library lib;
    Status status = OpenForReading(library, lib);
    struct stat st{};
    bool exists = stat(library.c_str(), &st) == 0;
    // A library that is not there, or that the machine refuses to open, ends the check. Any other
    // failure to open counts as a fault: entries stays empty and the archive is still scanned.
    if (!status.ok() && (!exists || IsEnvironmentFailure(status))) return Fail(library, status);
    if (!status.ok()) {
      report.Fault("catalog", "does not walk to its end behind a whole record: " + status.Describe());
    } else if (status = lib.Entries(entries); !status.ok()) {
      report.Fault("catalog", "cannot be walked: " + status.Describe());
    }
    for (const Entry& entry : entries) {
      if (!entry.deleted) CheckBlock1(lib, entry, report);
    }
  }

  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (entry.deleted) continue;
    // Each record is compared with those before it and stops at the first match, so three records
    // of one name give two faults.
    for (size_t j = 0; j < i; ++j) {
      if (!entries[j].deleted && SameEntryName(entries[j].name, entry.name)) {
        report.Fault(entry.name, "record " + std::to_string(entry.ordinal) + " repeats the name of record " +
                                     std::to_string(entries[j].ordinal));
        break;
      }
    }
  }

  ArchiveScan scan;
  std::string error;
  std::string archive = ArchivePathOf(library);
  if (!ScanArchive(archive, scan, error)) {
    report.Fault("archive", error);
  }
  for (const std::string& fault : scan.faults) report.Fault("archive", fault);

  // Members by name: the first of a name is the one the library reaches.
  for (size_t i = 0; i < scan.members.size(); ++i) {
    const MemberHeader& member = scan.members[i];
    if (member.name.empty()) continue;
    for (size_t j = 0; j < i; ++j) {
      if (SameEntryName(scan.members[j].name, member.name)) {
        report.Fault(member.name, "member at offset " + std::to_string(member.offset) +
                                      " repeats a name; only the first of that name is reached");
        break;
      }
    }
    bool live = false;
    for (const Entry& entry : entries) live = live || (!entry.deleted && SameEntryName(entry.name, member.name));
    if (!live) {
      report.Fault(member.name, "member at offset " + std::to_string(member.offset) + " has no live record");
    }
  }

  uint64_t total = 0;
  size_t live = 0;
  for (const Entry& entry : entries) {
    if (!entry.deleted) total += entry.imageSize, ++live;
  }
  ScratchDirectory scratch;
  // Without a directory nothing can be expanded, so the run ends here with the access status in
  // place of a fault count.
  if (scratch.path().empty()) return Fail("cannot make a scratch directory: " + std::string(std::strerror(errno)), kExitAccess);
  {
    Progress progress("checking", live, total);
    for (const Entry& entry : entries) {
      if (entry.deleted) continue;
      // Returning, instead of being killed by the signal, lets the ScratchDirectory destructor
      // run.
      if (Interrupted()) return Fail("interrupted", kExitInterrupted);
      const MemberHeader* member = nullptr;
      for (const MemberHeader& candidate : scan.members) {
        // A nameless member ends the search, so a member after it is reported as missing for its
        // entry, the same rule MemberNamed follows in commands.cc.
        if (candidate.name.empty()) break;
        if (SameEntryName(candidate.name, entry.name)) {
          member = &candidate;
          break;
        }
      }
      if (member == nullptr) {
        report.Fault(entry.name, "has no member in the archive");
        continue;
      }
      progress.Begin(entry.name, entry.imageSize);
      CheckMember(library, entry, *member, scratch, report);
      progress.End();
    }
  }

  if (report.faults() == 0) {
    std::printf("%s: sound: %zu %s, %zu %s\n", library.c_str(), live, live == 1 ? "entry" : "entries",
                scan.members.size(), scan.members.size() == 1 ? "member" : "members");
    return kExitOk;
  }
  std::printf("%s: %d %s\n", library.c_str(), report.faults(), report.faults() == 1 ? "fault" : "faults");
  return kExitFaults;
}

}  // namespace daruze::tools
