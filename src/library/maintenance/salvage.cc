// Salvage of the C++ interface (docs/format.md, "Salvage"): the records and members of a damaged
// library are searched for, each member found is expanded in memory on several threads, and what
// proved itself is written into a new library by an engine of its own, as entry updates with
// members compressed beforehand. The damaged library's files are only ever opened to be read.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/archive_survey.h"
#include "daruze/daruze.hpp"
#include "format/catalog_record.h"
#include "format/names.h"
#include "library/maintenance/batch.h"
#include "library/catalog.h"
#include "library/commit.h"
#include "library/checked_file.h"
#include "library/library_paths.h"
#include "library/engine.h"
#include "library/library_engine.h"
#include "runtime/files.h"
#include "runtime/stream.h"

namespace daruze {
namespace {

using archive::FoundHeader;
using archive::SurveyedMember;
using library::StatusCondition;
using library::StatusMedium;
using library::StatusOperation;
using library::StatusSubject;
using Outcome = SalvageReport::Outcome;

std::string At(uint64_t offset) { return "at offset " + std::to_string(offset); }

std::string Hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

bool HoldsChecksum(const SurveyedMember& member) { return member.storedChecksum == member.checksum; }

uint64_t DataEnd(const SurveyedMember& member) {
  return member.offset + member.headerSize + 2 + member.packedSize;
}

// What expanding one member found by the search gave.
struct Proof {
  library::EngineStatus status = archive::ArchiveReadFailure(0);
  uint64_t produced = 0;
  uint16_t crc = 0;
  int error = 0;  // of the last call to the machine that failed
};

// Why a member found by the search was not taken, in words. No byte of the file goes into them.
std::string WhyNotTaken(const FoundHeader& found, const Proof& proof, uint64_t archiveSize) {
  const SurveyedMember& m = found.member;
  std::string member = "its member " + At(m.offset);
  if (!HoldsChecksum(m)) member += ", whose header's checksum does not hold,";
  switch (found.flaw) {
    case format::HeaderFlaw::None: break;
    case format::HeaderFlaw::DataPastEnd:
      return member + " has " + std::to_string(m.packedSize) + " packed bytes, but the archive ends " +
             std::to_string(archiveSize - (m.offset + m.headerSize + 2)) + " bytes into them";
    case format::HeaderFlaw::UnknownMethod: return member + " is of a method other than -lh0- and -lh1-";
    case format::HeaderFlaw::OtherLevel:
      return member + " has a header of level " + std::to_string(m.level) + "; only level-0 members are taken";
    case format::HeaderFlaw::NotAnEntryName: return member + " has a name that cannot name an entry";
    case format::HeaderFlaw::CutShort:
    case format::HeaderFlaw::FieldsOutside: return member + " has a header too small for its fields";
  }
  const bool damaged = runtime::IsDamage(proof.status);
  if (damaged && m.method == format::kStoredMethod && m.packedSize != m.originalSize) {
    return member + " is stored with two sizes";
  }
  if (damaged && proof.produced == m.originalSize && m.crc != 0 && proof.crc != m.crc) {
    return member + " expands to bytes of CRC-16 " + Hex16(proof.crc) + ", where its header gives " + Hex16(m.crc);
  }
  if (damaged && proof.produced < m.originalSize) {
    return member + " has data that runs out after " + std::to_string(proof.produced) + " of the " +
           std::to_string(m.originalSize) + " bytes its header gives";
  }
  return member + " cannot be read: " + library::PublicStatus(proof.status).Describe();
}

Status Refusal(StatusCondition condition, StatusSubject subject, int error, std::string detail) {
  return library::PublicStatus(library::EngineStatus::Of(
                                   library::EngineStatus::Kind::Failed,
                                   library::MakeStatus(condition, StatusOperation::Creating, StatusMedium::File, subject),
                                   error))
      .WithDetail(std::move(detail));
}

// An engine over `platform` whose coder's fault reports show nothing.
Options Silent(runtime::Platform* platform) {
  Options options;
  options.platform = platform;
  options.faultHandler = [](std::string_view, std::string_view) {};
  return options;
}

class Salvager {
 public:
  Salvager(runtime::Platform* platform, const std::string& damagedCatalog, const std::string& newCatalog,
           const SalvageOptions& options, SalvageReport& report)
      : engine_(Silent(platform)), damagedCatalog_(damagedCatalog), newCatalog_(newCatalog), options_(options),
        report_(report) {}
  ~Salvager() {
    if (catalogFd_ > 0) engine_.Platform().Close(catalogFd_);
    if (archiveFd_ > 0) engine_.Platform().Close(archiveFd_);
    if (newFolder_ > 0) engine_.Platform().Close(newFolder_);
  }
  Salvager(const Salvager&) = delete;
  Salvager& operator=(const Salvager&) = delete;

  Status Run() {
    Status status = Admit();
    if (status.ok()) status = ReadCatalog();
    if (status.ok()) status = ReadArchive();
    if (status.ok()) Match();
    if (status.ok()) {
      // What fails from here on fails in the new library, which the words "the caller's" name.
      status = Write();
      if (!status.ok()) {
        const std::string about = "in writing the new library " + newCatalog_;
        status.WithDetail(status.detail().empty() ? about : about + ": " + status.detail());
      }
    }
    return status;
  }

 private:
  // One entry to write: a record's blocks (none without a record) and a taken member.
  struct Writing {
    const library::CatalogIndex::Record* record = nullptr;
    size_t member = 0;  // into found_
    std::string name;
    size_t item = 0;    // into the report's entries
  };

  // The damaged library's files, and the refusals made before anything is read or written.
  Status Admit() {
    runtime::Platform& platform = engine_.Platform();
    damagedArchive_ = library::ArchivePathBeside(platform, damagedCatalog_);
    // The new library's folder is opened once: the new files go into it, whatever becomes of its path
    // meanwhile, wherever the system gives a path that reaches it.
    newTarget_ = newCatalog_;
    newFolder_ = platform.OpenDirectory(runtime::DirectoryOf(newCatalog_).c_str());
    if (newFolder_ > 0) {
      const size_t slash = newCatalog_.rfind('/');
      const std::string name = slash == std::string::npos ? newCatalog_ : newCatalog_.substr(slash + 1);
      std::string reached;
      if (platform.PathInFolder(newFolder_, name.c_str(), reached) == 0) newTarget_ = reached;
    } else {
      newFolder_ = 0;
    }
    const std::string newArchive = library::ArchivePathBeside(platform, newCatalog_);
    const std::string newArchiveTarget = library::ArchivePathBeside(platform, newTarget_);
    runtime::FileInfo catalog;
    runtime::FileInfo archive;
    catalogPresent_ = platform.Stat(damagedCatalog_.c_str(), catalog) == 0;
    if (!catalogPresent_ && errno != ENOENT) return Failure(StatusOperation::Reading, StatusSubject::YourClb, errno);
    archivePresent_ = platform.Stat(damagedArchive_.c_str(), archive) == 0;
    if (!archivePresent_ && errno != ENOENT) return Failure(StatusOperation::Reading, StatusSubject::YourClh, errno);
    if (!catalogPresent_ && !archivePresent_) {
      return library::PublicStatus(library::EngineStatus::Of(
                                       library::EngineStatus::Kind::Failed,
                                       library::MakeStatus(StatusCondition::NotFound, StatusOperation::Opening,
                                                           StatusMedium::File, StatusSubject::YourClb),
                                       ENOENT))
          .WithDetail("neither the catalog nor its archive is there");
    }
    auto same = [](const runtime::FileInfo& a, const runtime::FileInfo& b) { return a.SameFile(b); };
    for (const std::string* path : {&newCatalog_, &newArchive}) {
      runtime::FileInfo info;
      if (platform.Stat((path == &newCatalog_ ? newTarget_ : newArchiveTarget).c_str(), info) != 0) continue;
      const StatusSubject subject = path == &newCatalog_ ? StatusSubject::YourClb : StatusSubject::YourClh;
      if ((catalogPresent_ && same(info, catalog)) || (archivePresent_ && same(info, archive))) {
        return Refusal(StatusCondition::Exists, subject, EEXIST,
                       *path + " is a file of the damaged library, which salvage never writes over");
      }
      if (!options_.replace) {
        return Refusal(StatusCondition::Exists, subject, EEXIST, *path + " exists already; it is replaced only when asked");
      }
    }
    return Status::Ok();
  }

  Status ReadCatalog() {
    if (!catalogPresent_) {
      report_.damage.push_back("the catalog file is missing: every member is written with empty blocks");
      return Status::Ok();
    }
    library::EngineStatus word;
    library::SetStatusSubject(StatusSubject::YourClb, word);
    engine_.ClearError();
    std::vector<library::PassedOver> passedOver;
    if (!library::CheckedOpen(engine_.Platform(), damagedCatalog_.c_str(), library::OpenMode::ReadOnly, catalogFd_,
                              word) ||
        !Stamp(catalogFd_, catalogStamp_) ||
        !library::FindRecords(engine_.Platform(), catalogFd_, records_, passedOver, word)) {
      return library::PublicStatus(library::EngineStatus::OfCall(false, word, engine_.LastError()));
    }
    for (const library::PassedOver& stretch : passedOver) {
      report_.damage.push_back("catalog: the " + std::to_string(stretch.to - stretch.from) + " bytes " +
                               At(static_cast<uint64_t>(stretch.from)) + " hold no record that can be read");
    }
    return Status::Ok();
  }

  Status ReadArchive() {
    if (!archivePresent_) {
      report_.damage.push_back("the archive file is missing: no image can be recovered");
      return Status::Ok();
    }
    runtime::Platform& platform = engine_.Platform();
    engine_.ClearError();
    archiveFd_ = platform.Open(damagedArchive_.c_str(), runtime::kOpenRead, 0);
    if (archiveFd_ < 0 || !Stamp(archiveFd_, archiveStamp_)) {
      return Failure(StatusOperation::Opening, StatusSubject::YourClh, engine_.LastError());
    }
    if (!archive::FindMemberHeaders(platform, damagedArchive_.c_str(), found_, archiveSize_).ok()) return Failure(StatusOperation::Reading, StatusSubject::YourClh, engine_.LastError());
    Prove();
    Select();
    return Status::Ok();
  }

  // Expands every plausible member found, on threads of their own, into nothing but a count and a
  // CRC-16.
  void Prove() {
    proofs_.assign(found_.size(), Proof{});
    std::vector<size_t> plausible;
    for (size_t i = 0; i < found_.size(); ++i) {
      if (found_[i].flaw == format::HeaderFlaw::None) plausible.push_back(i);
    }
    if (options_.begin) {
      uint64_t bytes = 0;
      for (size_t i : plausible) bytes += found_[i].member.originalSize;
      options_.begin(plausible.size(), bytes);
    }
    const unsigned threads = library::ThreadsFor(engine_, options_.threads, plausible.size());
    std::vector<std::unique_ptr<Engine>> workers(threads);
    std::mutex mutex;
    library::OnThreads(threads, plausible.size(), [&](unsigned thread, size_t n) {
      if (!workers[thread]) {
        workers[thread] = std::make_unique<Engine>(Silent(&engine_.Machine()));
      }
      Engine& worker = *workers[thread];
      const SurveyedMember& member = found_[plausible[n]].member;
      Proof& proof = proofs_[plausible[n]];
      runtime::Stream sink(worker.Platform());
      sink.OpenSink(nullptr);
      worker.ClearError();
      proof.status =
          worker.archive.reader.ExpandFoundMemberAt(damagedArchive_.c_str(), static_cast<int64_t>(member.offset), sink);
      proof.produced = static_cast<uint64_t>(sink.Tell());
      sink.Close();
      proof.crc = worker.archive.reader.Crc();
      proof.error = worker.LastError();
      // A thread beside the caller's that lacks a descriptor leaves the member to the others.
      if (!proof.status.ok() && thread != 0 && library::LacksResources(proof.error)) return false;
      if (options_.progress) {
        std::lock_guard<std::mutex> lock(mutex);
        options_.progress(member.name, member.originalSize);
      }
      return true;
    });
  }

  // Takes the members that proved themselves, in offset order. A header whose checksum holds passes
  // over its data, whether its member proved itself or not; one whose checksum does not hold passes
  // over nothing but itself, since its packed size may be what is damaged, and one a little too
  // large would hide the next member.
  void Select() {
    uint64_t end = 0;
    auto passOver = [&](uint64_t from, uint64_t to) {
      if (to > from) {
        report_.damage.push_back("archive: the " + std::to_string(to - from) + " bytes " + At(from) +
                                 " hold no member that can be read");
      }
    };
    for (size_t i = 0; i < found_.size(); ++i) {
      const SurveyedMember& member = found_[i].member;
      if (member.offset < end) continue;
      const bool taken = found_[i].flaw == format::HeaderFlaw::None && proofs_[i].status.ok();
      if (!taken && !HoldsChecksum(member)) {
        notTaken_.push_back(i);
        continue;
      }
      passOver(end, member.offset);
      (taken ? taken_ : notTaken_).push_back(i);
      end = HoldsChecksum(member) ? DataEnd(member) : member.offset + member.headerSize + 2;
    }
    // The end-of-archive byte stands alone behind the last member of a sound archive.
    if (archiveSize_ > end + 1) passOver(end, archiveSize_);
  }

  // Pairs records and members by name, and says in the report what becomes of each entry.
  //
  // A header whose checksum does not hold may have any field damaged, its name among them: nothing
  // it says decides which entry a member belongs to while a member of that name with a sound header
  // was taken. Only where none was may such a member be written, and then only on the evidence of
  // its bytes: a CRC-16 in its header that they have, and the image size its record gives (below).
  void Match() {
    std::unordered_map<std::string, size_t> recordOf;  // the first live record of each name
    std::unordered_map<std::string, size_t> takenOf;   // the member written under each name
    std::unordered_map<std::string, std::vector<std::string>> passedOver;  // why the others of that name are not
    std::unordered_map<std::string, size_t> failureOf;
    std::unordered_map<std::string, std::vector<size_t>> candidates;  // taken members of each name, in offset order
    std::vector<std::string> order;
    for (size_t t : taken_) {
      const std::string key = format::FoldedName(found_[t].member.name);
      auto& list = candidates[key];
      if (list.empty()) order.push_back(key);
      list.push_back(t);
    }
    for (const std::string& key : order) {
      const std::vector<size_t>& list = candidates[key];
      auto sound = std::find_if(list.begin(), list.end(), [&](size_t t) { return HoldsChecksum(found_[t].member); });
      // Without a CRC-16, bytes that expand to their size prove nothing of a name that may be damaged.
      auto proved = std::find_if(list.begin(), list.end(), [&](size_t t) { return found_[t].member.crc != 0; });
      const auto chosen = sound != list.end() ? sound : proved;
      if (chosen != list.end()) takenOf.emplace(key, *chosen);
      for (size_t t : list) {
        if (chosen != list.end() && t == *chosen) continue;
        const SurveyedMember& other = found_[t].member;
        if (!HoldsChecksum(other) && chosen != list.end() && HoldsChecksum(found_[*chosen].member)) {
          passedOver[key].push_back("the member " + At(other.offset) +
                                    ", whose header's checksum does not hold, gives this name too; not taken: the "
                                    "one whose header holds is");
        } else if (chosen != list.end()) {
          passedOver[key].push_back("the member of this name " + At(other.offset) + " is not taken: the first one is");
        } else {
          notTaken_.push_back(t);
        }
      }
    }
    for (size_t f : notTaken_) failureOf.emplace(format::FoldedName(found_[f].member.name), f);
    auto lostMember = [&](const std::string& key) {
      auto failure = failureOf.find(key);
      if (failure == failureOf.end()) return std::string("no member of this name was found in the archive");
      const SurveyedMember& member = found_[failure->second].member;
      if (proofs_[failure->second].status.ok() && !HoldsChecksum(member) && member.crc == 0) {
        return "its member " + At(member.offset) +
               ", whose header's checksum does not hold, has no CRC-16 to prove that its bytes are this entry's";
      }
      return WhyNotTaken(found_[failure->second], proofs_[failure->second], archiveSize_);
    };
    auto add = [&](std::string name, Outcome outcome, std::string why) {
      report_.entries.push_back({std::move(name), outcome, std::move(why)});
      return report_.entries.size() - 1;
    };

    for (const library::CatalogIndex::Record& record : records_) {
      const std::string name(record.name, strnlen(record.name, record.nameLength));
      if (name.front() == format::kDeletionMark) continue;
      const std::string key = format::FoldedName(name);
      auto first = recordOf.emplace(key, static_cast<size_t>(&record - records_.data()));
      if (!first.second) {
        add(name, Outcome::Lost, "the record " + At(static_cast<uint64_t>(record.offset)) +
                                     " repeats the name of the record " +
                                     At(static_cast<uint64_t>(records_[first.first->second].offset)) +
                                     "; only the first is written");
      } else if (!format::IsValidEntryName(name)) {
        add(name, Outcome::Lost, "its name cannot name an entry");
      } else if (auto taken = takenOf.find(key); taken != takenOf.end() &&
                                                 !HoldsChecksum(found_[taken->second].member) &&
                                                 found_[taken->second].member.originalSize != record.imageSize) {
        const SurveyedMember& member = found_[taken->second].member;
        add(name, Outcome::Lost, "its member " + At(member.offset) +
                                     ", whose header's checksum does not hold, expands to " +
                                     std::to_string(member.originalSize) + " bytes where the record gives " +
                                     std::to_string(record.imageSize) + ": not taken");
        takenOf.erase(taken);
      } else if (taken != takenOf.end()) {
        writing_.push_back({&record, taken->second, name, add(name, Outcome::Lost, "")});
      } else {
        add(name, Outcome::Lost, lostMember(key));
      }
    }
    for (size_t t : taken_) {
      const std::string key = format::FoldedName(found_[t].member.name);
      if (auto taken = takenOf.find(key); taken != takenOf.end() && taken->second == t && recordOf.count(key) == 0) {
        writing_.push_back({nullptr, t, found_[t].member.name, add(found_[t].member.name, Outcome::Lost, "")});
      }
    }
    for (size_t f : notTaken_) {
      const std::string key = format::FoldedName(found_[f].member.name);
      if (failureOf[key] == f && recordOf.count(key) == 0 && takenOf.count(key) == 0) {
        add(found_[f].member.name, Outcome::Lost, lostMember(key));
      }
    }

    // What the entries to be written will be, once written.
    for (const Writing& entry : writing_) {
      const SurveyedMember& member = found_[entry.member].member;
      SalvageReport::Item& item = report_.entries[entry.item];
      // An empty member's field is 0, the CRC-16 of no bytes.
      const bool verified = member.crc != 0 || member.originalSize == 0;
      item.outcome = verified ? Outcome::Verified : Outcome::Unverified;
      std::vector<std::string> notes{verified ? "its bytes have the CRC-16 its member's header gives"
                                              : "its member's header has no CRC-16: only its size was checked"};
      if (!HoldsChecksum(member)) {
        notes.push_back(entry.record != nullptr
                            ? "its member's header checksum does not hold: taken on the evidence of its bytes, " +
                                  std::to_string(member.originalSize) + " as its record gives, with the CRC-16 " +
                                  Hex16(member.crc) + " its header gives; its time stamp may be damaged; compressed anew"
                            : "its member's header checksum does not hold: taken on the evidence of its bytes, "
                              "which have the CRC-16 " + Hex16(member.crc) +
                                  " its header gives; its name and time stamp may be damaged; compressed anew");
      }
      if (entry.record == nullptr) notes.push_back("no record names it: written with empty blocks");
      if (entry.record != nullptr && entry.record->imageSize != member.originalSize) {
        notes.push_back("its record gave an image size of " + std::to_string(entry.record->imageSize) +
                        " bytes; its member's " + std::to_string(member.originalSize) + " is written");
      }
      for (std::string& note : passedOver[format::FoldedName(member.name)]) notes.push_back(std::move(note));
      item.why = Joined(notes);
    }
  }

  // The new library: every entry to write, in the order of the report, then the commit. The
  // damaged files must not have changed since they were searched, or what was proved is not what is
  // read.
  Status Write() {
    library::EngineStatus word;
    engine_.ClearError();
    const int handle = engine_.session.Create(newTarget_.c_str(), word);
    if (handle <= 0) return library::PublicStatus(library::EngineStatus::OfCall(false, word, engine_.LastError()));
    // The entries go in in runs, each added in one pass over the files.
    Status status;
    std::vector<Prepared> run;
    uint64_t runBytes = 0;
    auto flush = [&] {
      std::vector<library::EntryContent> data;
      std::vector<archive::PackedMember> members;
      for (Prepared& entry : run) {
        data.push_back(library::EntryContent{static_cast<int32_t>(entry.block1.size()), entry.block1.data(),
                                 static_cast<int32_t>(entry.block2.size()), entry.block2.data(), 0});
        members.push_back(std::move(entry.member));
      }
      library::EngineStatus runWord;
      size_t added = 0;
      engine_.ClearError();
      const bool done = engine_.session.EntriesUpdate(data, members, added, runWord);
      run.clear();
      runBytes = 0;
      return library::PublicStatus(library::EngineStatus::OfCall(done, runWord, engine_.LastError()));
    };
    for (const Writing& entry : writing_) {
      Prepared prepared;
      status = Prepare(entry, prepared);
      if (!status.ok()) break;
      runBytes += prepared.member.data.size() + prepared.block1.size() + prepared.block2.size();
      run.push_back(std::move(prepared));
      if (run.size() >= kRunEntries || runBytes >= kRunBytes) {
        status = flush();
        if (!status.ok()) break;
      }
    }
    if (status.ok() && !run.empty()) status = flush();
    runtime::FileStamp now;
    if (status.ok() && ((catalogFd_ > 0 && (!Stamp(catalogFd_, now) || !(now == catalogStamp_))) ||
                        (archiveFd_ > 0 && (!Stamp(archiveFd_, now) || !(now == archiveStamp_))))) {
      status = Status::Of(Status::Kind::HostError, 0, EAGAIN)
                   .WithDetail("the damaged library changed while it was salvaged; nothing was written");
    }
    word = {};
    if (!status.ok()) {
      engine_.session.CloseAbort(word);
      return status;
    }
    engine_.ClearError();
    const library::SessionState& state = engine_.session.State();
    const std::string catalogBefore = state.callerCatalogPath, archiveBefore = state.callerArchivePath;
    if (!engine_.session.Close(word)) {
      return library::PublicStatus(library::EngineStatus::OfCall(false, word, engine_.LastError()))
          .WithDetail(library::WhatTheCommitLeft(state, catalogBefore, archiveBefore, newCatalog_,
                                                 library::ArchivePathBeside(engine_.Platform(), newCatalog_)));
    }
    for (const SalvageReport::Item& item : report_.entries) {
      (item.outcome == Outcome::Verified ? report_.verified
                                         : item.outcome == Outcome::Unverified ? report_.unverified : report_.lost)++;
    }
    return Status::Ok();
  }

  // An entry ready to be added: its blocks and its member, compressed.
  struct Prepared {
    std::vector<uint8_t> block1, block2;
    archive::PackedMember member;
  };
  // A run of entries ends at this many, or once their bytes come to this much.
  static constexpr size_t kRunEntries = 4096;
  static constexpr uint64_t kRunBytes = 32u << 20;

  Status Prepare(const Writing& entry, Prepared& prepared) {
    const SurveyedMember& found = found_[entry.member].member;
    std::vector<uint8_t>& block1 = prepared.block1;
    std::vector<uint8_t>& block2 = prepared.block2;
    archive::PackedMember& member = prepared.member;
    if (entry.record != nullptr) {
      const library::CatalogIndex::Record& record = *entry.record;
      const int64_t block1At = record.offset + format::Block1FieldAt(record.nameLength) + format::kBlockLengthWidth;
      const int64_t block2At =
          record.offset + format::Block2FieldAt(record.nameLength, record.block1Length) + format::kBlockLengthWidth;
      if (!ReadBytes(catalogFd_, block1At, static_cast<size_t>(record.block1Length), block1) ||
          !ReadBytes(catalogFd_, block2At, static_cast<size_t>(record.block2Length), block2)) {
        return Failure(StatusOperation::Reading, StatusSubject::YourClb, engine_.LastError());
      }
    }
    // A "-lh1-" member whose header holds is added as it stands. New members are "-lh1-", so a stored
    // member is compressed anew; so is one whose header's checksum does not hold: its packed size
    // may be damaged, and data cut short by one byte still expands rightly with the bytes that follow
    // it in the damaged archive (the read-ahead), but not with those of the new one.
    engine_.ClearError();
    if (found.method == format::kCompressedMethod && HoldsChecksum(found)) {
      if (!ReadBytes(archiveFd_, static_cast<int64_t>(found.offset + found.headerSize + 2), found.packedSize,
                     member.data)) {
        return Failure(StatusOperation::Reading, StatusSubject::YourClh, engine_.LastError());
      }
    } else {
      std::vector<uint8_t> bytes;
      runtime::Stream sink(engine_.Platform());
      sink.OpenSink(&bytes);
      library::EngineStatus expanded =
          engine_.archive.reader.ExpandFoundMemberAt(damagedArchive_.c_str(), static_cast<int64_t>(found.offset), sink);
      sink.Close();
      if (expanded.ok() && bytes.size() != found.originalSize) expanded = archive::ArchiveDamage();
      if (!expanded.ok()) return library::PublicStatus(expanded);
      const library::EngineStatus packed =
          engine_.archive.writer.PackMember(archive::MemberSource{entry.name, nullptr, bytes}, member);
      if (!packed.ok()) return library::PublicStatus(packed);
    }
    member.name = entry.name;
    member.originalSize = found.originalSize;
    member.time = found.time;
    member.date = found.date;
    member.attribute = static_cast<uint8_t>(found.attribute);
    member.crc = found.crc;
    return Status::Ok();
  }

  bool ReadBytes(int fd, int64_t offset, size_t count, std::vector<uint8_t>& bytes) {
    bytes.resize(count);
    return engine_.Platform().ReadAt(fd, bytes.data(), count, static_cast<int64_t>(offset)) ==
           static_cast<int64_t>(count);
  }

  bool Stamp(int fd, runtime::FileStamp& stamp) {
    runtime::FileInfo info;
    if (engine_.Platform().FileStat(fd, info) != 0) return false;
    stamp = runtime::StampOf(info);
    return true;
  }

  static Status Failure(StatusOperation operation, StatusSubject subject, int error) {
    library::EngineStatus status;
    library::SetStatusSubject(subject, status);
    library::RecordFailure(library::FailureKind(operation, StatusMedium::File), status, error != 0 ? error : EIO);
    status.error = error;
    return library::PublicStatus(status);
  }

  Engine engine_;
  const std::string damagedCatalog_;
  const std::string newCatalog_;
  runtime::FileHandle newFolder_ = 0;  // the new library's folder, opened once
  std::string newTarget_;              // the path that reaches the new catalog in it
  const SalvageOptions& options_;
  SalvageReport& report_;
  std::string damagedArchive_;
  bool catalogPresent_ = false;
  bool archivePresent_ = false;
  int catalogFd_ = 0;
  int archiveFd_ = 0;
  runtime::FileStamp catalogStamp_;
  runtime::FileStamp archiveStamp_;
  std::vector<library::CatalogIndex::Record> records_;
  std::vector<FoundHeader> found_;
  uint64_t archiveSize_ = 0;
  std::vector<Proof> proofs_;     // by found_, for the plausible ones
  std::vector<size_t> taken_;     // into found_, in offset order
  std::vector<size_t> notTaken_;  // into found_: members that are told of, or failed
  std::vector<Writing> writing_;
};

}  // namespace

Status Library::Salvage(const std::string& damagedCatalog, const std::string& newCatalog, SalvageReport& report,
                        const SalvageOptions& options) {
  report = SalvageReport{};
  Salvager salvager(nullptr, damagedCatalog, newCatalog, options, report);
  return salvager.Run();
}

Status LibraryEngine::Salvage(const Options& options, const std::string& damagedCatalog,
                              const std::string& newCatalog, SalvageReport& report, const SalvageOptions& salvage) {
  report = SalvageReport{};
  Salvager salvager(options.platform, damagedCatalog, newCatalog, salvage, report);
  return salvager.Run();
}

}  // namespace daruze
