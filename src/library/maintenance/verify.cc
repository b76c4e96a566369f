/*
 * Checks the catalog against the archive and adds what it finds to a report. Header faults come
 * from a scan already made, the records' first blocks are read through the engine, and records and
 * members are then matched by folded name. The members that live records reach are expanded on
 * several threads into sinks that keep nothing. The threads write into slots indexed by work item,
 * which become faults afterwards, in catalog order. Damage is recorded and checking goes on, while
 * a refusal by the machine is returned as the status.
 */
#include "library/maintenance/verify.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "archive/member_archive.h"
#include "compression/stream_coder.h"
#include "format/catalog_record.h"
#include "format/little_endian.h"
#include "format/names.h"
#include "library/maintenance/batch.h"
#include "runtime/stream.h"

namespace daruze::library {
namespace {

std::string At(uint64_t offset) { return "at offset " + std::to_string(offset); }

std::string Hex16(uint16_t value) {
  // Short values are padded to four digits, so 171 gives 0x00AB; with the terminator that takes 7
  // of the 8 bytes.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// The archive's own faults, as its headers show them.
void ArchiveFaults(const ArchiveScan& scan, VerifyReport& report) {
  auto fault = [&](std::string what) { report.faults.push_back({"archive", std::move(what)}); };
  for (const Member& member : scan.members) {
    // The four checks are independent, so one header can give several faults.
    if (!member.ChecksumHolds()) {
      char text[96];
      std::snprintf(text, sizeof text, "member header %s: checksum 0x%02X stored, 0x%02X computed",
                    At(member.offset).c_str(), member.storedChecksum, member.checksum);
      fault(text);
    }
    if (!member.KnownMethod()) {
      fault("member " + At(member.offset) + ": method \"" + member.method + "\" is neither -lh0- nor -lh1-");
    }
    if (member.level != 0) {
      fault("member " + At(member.offset) + ": header level " + std::to_string(member.level) + " is not level 0");
    }
    if (member.name.empty()) {
      fault("member " + At(member.offset) + " has no name; the members behind it cannot be found");
    }
  }
  switch (scan.ending) {
    case ArchiveScan::Ending::EndByte:
      if (scan.trailingBytes > 0) {
        fault(std::to_string(scan.trailingBytes) + " bytes stand behind the end-of-archive byte " + At(scan.endOffset));
      }
      break;
    case ArchiveScan::Ending::EndOfFile:
      // An archive with neither members nor an end byte draws no fault here.
      if (!scan.members.empty()) fault("the archive does not end with the end-of-archive byte");
      break;
    case ArchiveScan::Ending::CutHeader:
      fault("member header " + At(scan.endOffset) + " is cut short by the end of the file");
      break;
    case ArchiveScan::Ending::SmallHeader:
      fault("member header " + At(scan.endOffset) + " is too small for its fields");
      break;
    case ArchiveScan::Ending::DataPastEnd: {
      // This ending presupposes that the scan listed the overrunning member, as its last one;
      // back() needs a non-empty list.
      const Member& last = scan.members.back();
      fault("member " + At(last.offset) + ": its " + std::to_string(last.packedSize) +
            " packed bytes run past the end of the file");
      break;
    }
  }
}

}  // namespace

// Ok means that the checks ran to their end, not that the library is sound: damage shows only in
// `report`. After any other status the report holds just what was found until then. Faults and the
// entry count are added to what the report already holds, so it should come in fresh.
daruze::Status Verification::Run(const std::vector<Entry>& entries, const ArchiveScan& scan, unsigned threads,
                                 const Progress& progress, VerifyReport& report) {
  auto fault = [&](const std::string& where, std::string what) { report.faults.push_back({where, std::move(what)}); };

  // The records: block 1 of every live one, and names that repeat.
  std::unordered_map<std::string, uint32_t> firstRecord;  // by folded name: the first live record's ordinal
  for (const Entry& entry : entries) {
    if (entry.deleted) continue;
    ++report.entries;
    if (entry.block1Length != 0) {
      std::vector<uint8_t> block;
      // Cleared so that a nonzero LastError after the read stems from this read and not from an
      // earlier failure.
      engine_.ClearError();
      if (EngineStatus s = engine_.ReadBlock(entry.block1Offset, block); !s.ok()) {
        // A call to the machine that failed is its refusal, not damage of the library.
        if (engine_.LastError() != 0) return PublicStatus(s);
        fault(entry.name, "block 1 cannot be read: " + PublicStatus(s).Describe());
      } else {
        // A block under 2 bytes has no kind to load, so it counts as kind 0 and nothing is read
        // past its end.
        const uint16_t kind = block.size() >= 2 ? format::Load16(block.data()) : 0;
        if (!format::IsSoundBlock1(static_cast<int64_t>(block.size()), kind)) {
          fault(entry.name, "block 1 (" + std::to_string(block.size()) + " bytes, kind " + std::to_string(kind) +
                                ") is of no kind the catalog can copy; closing after a removal will fail");
        }
      }
    }
    // emplace keeps an existing value, so later repeats are all reported against the first: if
    // records 3, 7 and 9 share a name, both 7 and 9 are said to repeat 3.
    auto [first, fresh] = firstRecord.emplace(format::FoldedName(entry.name), entry.ordinal);
    if (!fresh) {
      fault(entry.name, "record " + std::to_string(entry.ordinal) + " repeats the name of record " +
                            std::to_string(first->second));
    }
  }

  // The archive, and its members by name: the first of a name is the one the library reaches.
  report.members = scan.members.size();
  if (!scan.present) fault("archive", "the archive file is missing");
  ArchiveFaults(scan, report);
  // By folded name, the first member of each name, and whether the library reaches it (no nameless
  // header stands before it).
  struct FirstMember {
    const Member* member;
    bool reached;
  };
  std::unordered_map<std::string, FirstMember> firstMember;
  // Stays set once a nameless header is met. With members A, nameless, B, the library reaches A
  // but not B, and a live entry B is later reported as having no member.
  bool nameless = false;
  for (const Member& member : scan.members) {
    if (member.name.empty()) {
      nameless = true;
      continue;
    }
    std::string key = format::FoldedName(member.name);
    if (!firstMember.emplace(key, FirstMember{&member, !nameless}).second) {
      fault(member.name, "member " + At(member.offset) + " repeats a name; only the first of that name is reached");
    }
    // The map holds live records only, so a member whose record is marked deleted is reported here
    // too.
    if (!firstRecord.contains(key)) fault(member.name, "member " + At(member.offset) + " has no live record");
  }

  // Every live entry's member, expanded in memory and compared with its header.
  std::vector<const Entry*> expand;
  std::vector<const Member*> members;
  for (const Entry& entry : entries) {
    if (entry.deleted) continue;
    auto first = firstMember.find(format::FoldedName(entry.name));
    const Member* member = first != firstMember.end() && first->second.reached ? first->second.member : nullptr;
    if (member == nullptr) {
      fault(entry.name, "has no member in the archive");
      continue;
    }
    // A size mismatch does not stop the member from being expanded; the expansion is judged by the
    // header's size, not the catalog's.
    if (member->originalSize != entry.imageSize) {
      fault(entry.name, "the catalog gives an image size of " + std::to_string(entry.imageSize) +
                            " bytes, the member's header " + std::to_string(member->originalSize));
    }
    // Both vectors grow together, so index i names one entry and its member throughout the work
    // below.
    expand.push_back(&entry);
    members.push_back(member);
  }
  // One slot per work item: threads handling different items write different elements, so these
  // need no lock.
  std::vector<std::string> found(expand.size());
  std::vector<daruze::Status> refused(expand.size());  // by the machine, not for damage
  std::mutex mutex;
  threads = ThreadsFor(engine_, threads, expand.size());
  // Each thread's member archive, and a stream that counts what it expands and keeps nothing.
  struct Expander {
    // The sink is built on the worker's watch, so `worker` must stay declared before `sink`.
    explicit Expander(runtime::Platform& machine) : worker(machine), sink(worker.watch) {}
    Worker worker;
    runtime::Stream sink;
  };
  // Slots start out null and are filled by the thread that owns them, so a thread that gets no
  // work builds no expander.
  std::vector<std::unique_ptr<Expander>> expanders(threads);
  // An early return of false comes before the slots and the progress call, so an item left to
  // another thread is not recorded or counted twice.
  OnThreads(threads, expand.size(), [&](unsigned thread, size_t i) {
    if (!expanders[thread]) expanders[thread] = std::make_unique<Expander>(machine_);
    Expander& expander = *expanders[thread];
    Worker& worker = expander.worker;
    const Member& member = *members[i];
    worker.watch.ClearError();
    expander.sink.OpenSink(nullptr);
    const EngineStatus expanded =
        worker.archive.reader.ExpandMemberAt(archivePath_.c_str(), static_cast<int64_t>(member.offset), expander.sink);
    const uint64_t produced = static_cast<uint64_t>(expander.sink.Tell());
    expander.sink.Close();
    const uint16_t crc = worker.archive.reader.Crc();
    const bool damaged = runtime::IsDamage(expanded);
    // A thread beside the caller's that lacks a descriptor leaves the member to the others.
    if (!expanded.ok() && thread != 0 && LacksResources(worker.watch.LastError())) return false;
    // The order of the cases matters, as the specific damage texts come before the error number is
    // looked at. For a header size of 1000, 1000 bytes with a differing CRC-16 match here, and 600
    // bytes of an -lh1- member match the next case. A stored CRC of 0 is not compared.
    if (damaged && produced == member.originalSize && member.crc != 0 && crc != member.crc) {
      found[i] = "does not expand: its bytes have CRC-16 " + Hex16(crc) + ", the member's header says " +
                 Hex16(member.crc);
    } else if (damaged && produced < member.originalSize && member.method == "-lh1-") {
      found[i] = "does not expand: its data runs out after " + std::to_string(produced) + " of the " +
                 std::to_string(member.originalSize) + " bytes its header gives";
    } else if (!expanded.ok() && worker.watch.LastError() != 0) {
      refused[i] = PublicStatus(expanded);
    } else if (!expanded.ok()) {
      found[i] = "does not expand: " + PublicStatus(expanded).Describe();
    }
    // The lock keeps calls to the callback from overlapping, but their order follows the threads.
    // Damaged members are counted too, with the catalog's size.
    if (progress) {
      std::lock_guard<std::mutex> lock(mutex);
      progress(expand[i]->name, expand[i]->imageSize);
    }
    return true;
  });
  for (size_t i = 0; i < expand.size(); ++i) {
    // The first refusal in catalog order wins, and the faults of entries before it are already in
    // the report.
    if (!refused[i].ok()) return refused[i];
    if (!found[i].empty()) fault(expand[i]->name, found[i]);
  }
  return daruze::Status::Ok();
}

}  // namespace daruze::library
