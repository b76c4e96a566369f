// The C++ interface (include/daruze/daruze.hpp): each Library object is an engine of its own over
// the machine, with the catalog handle kept inside.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "archive/archive_survey.h"
#include "daruze/daruze.hpp"
#include "format/catalog_record.h"
#include "format/little_endian.h"
#include "format/names.h"
#include "library/commit.h"
#include "library/maintenance/batch.h"
#include "library/catalog.h"
#include "library/library_paths.h"
#include "library/engine.h"
#include "library/maintenance/verify.h"
#include "runtime/file_names.h"
#include "runtime/stream.h"

namespace daruze {
namespace {

// The reason a system call gave, in the words of this library where it has some.
std::string ErrorText(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case EACCES:
    case EPERM: return "access denied";
    case EROFS: return "the file system is read-only";
    case ENOENT: return "not found";
    case EEXIST: return "the file exists already";
    case EMFILE:
    case ENFILE: return "too many open files";
    case ENOMEM: return "out of memory";
    case EAGAIN: return "the library is in use by another process";
    default: return std::strerror(error);
  }
}

Member MemberOf(const archive::SurveyedMember& m) {
  return Member{m.offset, m.headerSize, m.storedChecksum, m.checksum, m.method, m.packedSize,
                m.originalSize, m.time, m.date, m.attribute, m.level, m.name, m.crc, m.hasCrcField};
}

ArchiveScan ScanOf(const archive::ArchiveSurvey& survey) {
  ArchiveScan scan;
  scan.present = true;
  scan.fileSize = survey.fileSize;
  scan.ending = static_cast<ArchiveScan::Ending>(survey.ending);
  scan.endOffset = survey.endOffset;
  scan.trailingBytes = survey.trailingBytes;
  for (const archive::SurveyedMember& m : survey.members) scan.members.push_back(MemberOf(m));
  return scan;
}

}  // namespace

std::string Status::Describe() const {
  char hex[24];
  std::snprintf(hex, sizeof hex, " (status 0x%04X)", static_cast<unsigned>(word_));
  std::string text;
  switch (kind_) {
    case Kind::Ok: return "success";
    case Kind::Failed: {
      // A word whose condition came from an error number names that number's condition; one it
      // contradicts was left by a call that failed and was passed over earlier in the operation (a
      // probe for a file that need not exist, a kind of file the file system does not make).
      const auto reason = static_cast<library::StatusCondition>(condition());
      const bool errorTells = error_ != 0 && (reason == library::ConditionFromError(error_) ||
                                              reason == library::StatusCondition::UnknownError);
      const auto about = static_cast<StatusWord>((word_ & 0xFFF0) | static_cast<unsigned>(file()));
      text = library::DescribeAction(about) + ": " +
             (errorTells ? ErrorText(error_) : std::string(library::ReasonText(reason))) + hex;
      break;
    }
    case Kind::Refused: text = std::string("the library refused the request") + hex; break;
    case Kind::NoSuchEntry: text = "no such entry in the catalog"; break;
    case Kind::NoSuchMember: text = "the archive holds no member of that name"; break;
    case Kind::InvalidName:
      text = "not an entry name (1 to 12 bytes, no \"/\", \"\\\", \":\" or NUL, not starting with \".\")";
      break;
    case Kind::InvalidBlock: text = "block 1 must be empty or begin with kind 1 (16 bytes or more) or kind 2"; break;
    case Kind::InvalidArgument: text = "not an argument the call takes"; break;
    case Kind::NotOpen: text = "no library is open"; break;
    case Kind::HostError: text = "a system call failed: " + ErrorText(error_); break;
  }
  if (!detail_.empty()) text += "; " + detail_;
  return text;
}

bool IsEntryName(std::string_view name) { return format::IsValidEntryName(name); }
bool IsFileNameHere(std::string_view name) {
  return format::IsValidEntryName(name) && runtime::IsFileNameHere(name);
}

bool SameEntryName(std::string_view a, std::string_view b) { return format::EqualIgnoringCase(a, b); }

unsigned Block1Kind(std::span<const uint8_t> block1) {
  return block1.size() >= format::kKindWidth ? format::Load16(block1.data()) : 0;
}

uint32_t Block1PayloadPosition(std::span<const uint8_t> block1) {
  if (block1.size() < static_cast<size_t>(format::kPayloadStart) || Block1Kind(block1) != format::kKindPayload) return 0;
  return format::Load32(block1.data() + format::kPayloadPositionAt);
}

// Nothing of it is the interface: it stays inside the library.
class __attribute__((visibility("hidden"))) Library::Impl {
 public:
  Impl() : engine(Quiet()) {}

  // By default a library object shows nothing of the coder's fault reports.
  static Options Quiet() {
    Options options;
    options.faultHandler = [](std::string_view, std::string_view) {};
    return options;
  }

  // The status of a call of the library that returned `done`, with the error number behind it.
  Status Of(bool done, const library::EngineStatus& word) const {
    return library::PublicStatus(library::EngineStatus::OfCall(done, word, engine.LastError()));
  }
  Status OfArchive(archive::ArchiveCode code) const {
    return library::PublicStatus(library::FromArchive(code, engine.LastError()));
  }

  // The archive as this object sees it: the working copy in update mode.
  const std::string& ArchivePath() const { return engine.session.State().workingArchivePath; }

  Status MakeEntry(uint32_t ordinal, Entry& out) {
    library::EngineStatus word;
    library::CatalogIndex::Record record;
    engine.ClearError();
    if (!engine.session.RecordAt(handle, ordinal, record, word)) return Of(false, word);
    out = EntryOf(ordinal, record);
    return Status::Ok();
  }

  static Entry EntryOf(uint32_t ordinal, const library::CatalogIndex::Record& record) {
    Entry out;
    out.ordinal = ordinal;
    out.name.assign(record.name, strnlen(record.name, record.nameLength));
    out.deleted = !out.name.empty() && out.name.front() == format::kDeletionMark;
    out.block1Offset = record.offset + format::Block1FieldAt(record.nameLength);
    out.block2Offset = record.offset + format::Block2FieldAt(record.nameLength, record.block1Length);
    out.block1Length = record.block1Length;
    out.block2Length = record.block2Length;
    out.imageSize = record.imageSize;
    return out;
  }

  // Fills an EntryData from blocks the format can hold.
  static bool DataOf(const Blocks& blocks, EntryData& data) {
    const size_t length1 = blocks.block1.size();
    if (length1 > INT32_MAX || blocks.block2.size() > INT32_MAX ||
        !format::IsSoundBlock1(static_cast<int64_t>(length1), length1 >= 2 ? format::Load16(blocks.block1.data()) : 0)) {
      return false;
    }
    data = EntryData{static_cast<int32_t>(length1), blocks.block1.data(), static_cast<int32_t>(blocks.block2.size()),
                     blocks.block2.data(), 0};
    return true;
  }

  // Changes refused before the library is asked: nothing open, opened to read, an improper name.
  Status AdmitChange(std::string_view name) const {
    if (handle <= 0) return Status::Of(Status::Kind::NotOpen);
    if (mode == Mode::Read) return Status::Of(Status::Kind::InvalidArgument).WithDetail("the library is open for reading");
    if (!format::IsValidEntryName(name)) return Status::Of(Status::Kind::InvalidName);
    return Status::Ok();
  }

  Status Close(bool commit) {
    if (handle <= 0) return commit ? Status::Of(Status::Kind::NotOpen) : Status::Ok();
    library::EngineStatus word;
    engine.ClearError();
    int closing = std::exchange(handle, 0);
    const library::SessionState& state = engine.session.State();
    const std::string catalogBefore = state.callerCatalogPath, archiveBefore = state.callerArchivePath;
    bool done = commit ? engine.session.Close(closing, word) : engine.session.CloseAbort(closing, word);
    Status status = Of(done, word);
    // A working copy that was kept has its fallback name in the caller's path; one that was given up
    // (no room beside the caller's files, a failed compaction) leaves the path as it was.
    if (!done && commit && state.updateMode) {
      const std::string left = library::WhatTheCommitLeft(state, catalogBefore, archiveBefore);
      status.WithDetail(status.detail().empty() ? left : status.detail() + "; " + left);
    }
    return status;
  }

  Engine engine;
  int handle = 0;
  Mode mode = Mode::Read;
  std::string catalogPath;
};

Library::Library() : impl_(std::make_unique<Impl>()) {}

Library::~Library() {
  if (impl_) (void)impl_->Close(false);
}

// A moved-from object is an object with no library open.
Library::Library(Library&& other) noexcept : impl_(std::exchange(other.impl_, std::make_unique<Impl>())) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    if (impl_) (void)impl_->Close(false);
    impl_ = std::move(other.impl_);
    other.impl_ = std::make_unique<Impl>();
  }
  return *this;
}

bool Library::is_open() const { return impl_->handle > 0; }
Mode Library::mode() const { return impl_->mode; }
const std::string& Library::catalog_path() const { return impl_->catalogPath; }

void Library::SetFaultHandler(FaultHandler handler) {
  impl_->engine.SetFaultHandler(handler ? Engine::FaultHandler(std::move(handler))
                                        : Engine::FaultHandler([](std::string_view, std::string_view) {}));
}

Status Library::Open(const std::string& catalogPath, Mode mode) {
  (void)impl_->Close(false);
  library::EngineStatus word;
  uint32_t count = 0;
  impl_->engine.ClearError();
  int handle = impl_->engine.session.Open(catalogPath.c_str(), mode == Mode::Update ? library::kUpdateMode : 1,
                                            count, word, mode == Mode::Read);
  if (handle <= 0) {
    Status status = impl_->Of(false, word);
    // A catalog that cannot be counted: say which record stops the walk.
    int fd = impl_->engine.Machine().Open(catalogPath.c_str(), runtime::kOpenRead, 0);
    library::CatalogDamage damage;
    if (fd > 0 && library::FindDamage(impl_->engine.Machine(), fd, damage)) {
      status.WithDetail("record " + std::to_string(damage.record) + " at offset " + std::to_string(damage.offset) +
                        ": " + damage.what);
    }
    if (fd > 0) impl_->engine.Machine().Close(fd);
    return status;
  }
  impl_->handle = handle;
  impl_->mode = mode;
  impl_->catalogPath = catalogPath;
  return Status::Ok();
}

Status Library::Create(const std::string& catalogPath) {
  (void)impl_->Close(false);
  library::EngineStatus word;
  impl_->engine.ClearError();
  int handle = impl_->engine.session.Create(catalogPath.c_str(), word);
  if (handle <= 0) return impl_->Of(false, word);
  impl_->handle = handle;
  impl_->mode = Mode::Update;
  impl_->catalogPath = catalogPath;
  return Status::Ok();
}

Status Library::Commit() { return impl_->Close(true); }
Status Library::Abort() { return impl_->Close(false); }

size_t Library::size() const {
  library::EngineStatus word;
  uint32_t count = 0;
  if (impl_->handle <= 0 || !impl_->engine.session.Count(impl_->handle, count, word)) return 0;
  return count;
}

Status Library::Entries(std::vector<Entry>& out) const {
  out.clear();
  if (impl_->handle <= 0) return Status::Of(Status::Kind::NotOpen);
  library::EngineStatus word;
  impl_->engine.ClearError();
  out.reserve(size());
  const bool read = impl_->engine.session.Records(
      impl_->handle, [&](uint32_t ordinal, const library::CatalogIndex::Record& record) {
        out.push_back(Impl::EntryOf(ordinal, record));
      }, word);
  if (!read) {
    out.clear();
    return impl_->Of(false, word);
  }
  return Status::Ok();
}

Status Library::Get(uint32_t ordinal, Entry& out) const {
  if (impl_->handle <= 0) return Status::Of(Status::Kind::NotOpen);
  return impl_->MakeEntry(ordinal, out);
}

Status Library::Find(std::string_view name, Entry& out) const {
  if (impl_->handle <= 0) return Status::Of(Status::Kind::NotOpen);
  if (!format::IsValidEntryName(name)) return Status::Of(Status::Kind::InvalidName);
  const std::string text(name);
  library::EngineStatus word;
  uint32_t index = 0;
  impl_->engine.ClearError();
  if (!impl_->engine.session.EntryExists(impl_->handle, text.c_str(), index, word)) {
    return library::HasFailure(word) ? impl_->Of(false, word) : Status::Of(Status::Kind::NoSuchEntry);
  }
  return impl_->MakeEntry(index, out);
}

Status Library::ReadBlock(const Entry& entry, int which, std::vector<uint8_t>& out) const {
  out.clear();
  if (impl_->handle <= 0) return Status::Of(Status::Kind::NotOpen);
  if (which != 1 && which != 2) return Status::Of(Status::Kind::InvalidArgument).WithDetail("a block is 1 or 2");
  const int64_t field = which == 1 ? entry.block1Offset : entry.block2Offset;
  return library::PublicStatus(library::ReadBlock(impl_->engine.Platform(), impl_->handle, field, out));
}

void Library::SetLevel(Level level) { impl_->engine.coder.SetLevel(library::CoderLevel(level)); }

Level Library::level() const { return static_cast<Level>(impl_->engine.coder.level()); }

Status Library::Update(std::string_view directory, std::string_view name, const Blocks& blocks,
                       std::optional<Level> level) {
  if (Status s = impl_->AdmitChange(name); !s.ok()) return s;
  library::LevelScope scope(impl_->engine.coder, level);
  EntryData data{};
  if (!Impl::DataOf(blocks, data)) return Status::Of(Status::Kind::InvalidBlock);
  // The library joins directory and name with "/", so an empty directory would name the root.
  const std::string dir = directory.empty() ? std::string(".") : std::string(directory);
  const std::string text(name);
  library::EngineStatus word;
  impl_->engine.ClearError();
  bool done = impl_->engine.session.EntryUpdate(impl_->handle, data, dir.c_str(), text.c_str(), word);
  return impl_->Of(done, word);
}

Status Library::Update(std::string_view name, std::span<const uint8_t> image, const Blocks& blocks,
                       std::optional<Level> level) {
  library::LevelScope scope(impl_->engine.coder, level);
  Image one{std::string(name), std::string(), image, blocks};
  return Update(std::span<const Image>(&one, 1), 1);
}

Status Library::Update(std::span<const Image> images, unsigned threads, size_t* added, const Progress& progress) {
  if (added != nullptr) *added = 0;
  for (const Image& image : images) {
    if (Status s = impl_->AdmitChange(image.name); !s.ok()) return s;
    EntryData data{};
    if (!Impl::DataOf(image.blocks, data)) return Status::Of(Status::Kind::InvalidBlock);
  }
  library::BatchUpdate batch(impl_->engine, impl_->handle);
  return batch.Run(images, threads, added, progress);
}

Status Library::Remove(std::string_view name) {
  if (Status s = impl_->AdmitChange(name); !s.ok()) return s;
  const std::string text(name);
  library::EngineStatus word;
  impl_->engine.ClearError();
  if (impl_->engine.session.EntryRemove(impl_->handle, text.c_str(), word)) return Status::Ok();
  return library::HasFailure(word) ? impl_->Of(false, word) : Status::Of(Status::Kind::NoSuchEntry, library::WordOf(word));
}

Status Library::Extract(std::string_view name, std::vector<uint8_t>& image) const {
  image.clear();
  if (impl_->handle <= 0) return Status::Of(Status::Kind::NotOpen);
  if (!format::IsValidEntryName(name)) return Status::Of(Status::Kind::InvalidName);
  impl_->engine.ClearError();
  int64_t offset = 0;
  archive::ArchiveCode code = impl_->engine.archive.LocateMember(impl_->ArchivePath().c_str(), name, offset);
  if (code == archive::ArchiveCode::Done) {
    runtime::Stream sink(impl_->engine.Platform());
    sink.OpenSink(&image);
    code = impl_->engine.archive.ExpandMemberAt(impl_->ArchivePath().c_str(), offset, sink);
    sink.Close();
    if (code != archive::ArchiveCode::Done) image.clear();
  }
  return impl_->OfArchive(code);
}

Status Library::Extract(std::string_view name, std::string_view directory) const {
  const std::string one(name);
  return Extract(std::span<const std::string>(&one, 1), directory, 1);
}

Status Library::Extract(std::span<const std::string> names, std::string_view directory, unsigned threads,
                        std::vector<Status>* each, const Progress& progress) const {
  if (each != nullptr) each->clear();
  if (impl_->handle <= 0) return Status::Of(Status::Kind::NotOpen);
  const std::string dir = directory.empty() ? std::string(".") : std::string(directory);
  library::BatchExtract batch(impl_->engine, impl_->ArchivePath());
  return batch.Run(names, dir, threads, each, progress);
}

Status Library::Extract(std::span<const std::string> names, const Folder& folder, unsigned threads,
                        std::vector<Status>* each, const Progress& progress) const {
  if (each != nullptr) each->clear();
  if (impl_->handle <= 0) return Status::Of(Status::Kind::NotOpen);
  if (!folder.is_open()) return Status::Of(Status::Kind::InvalidArgument).WithDetail("the folder is not open");
  library::BatchExtract batch(impl_->engine, impl_->ArchivePath());
  return batch.Run(names, folder.descriptor_, threads, each, progress);
}

Status Library::Scan(ArchiveScan& out) const {
  out = ArchiveScan{};
  if (impl_->handle <= 0) return Status::Of(Status::Kind::NotOpen);
  impl_->engine.ClearError();
  // The working copy keeps removals as holes until the commit: they go first, so that the walk sees
  // the archive as it stands.
  if (impl_->mode == Mode::Update) {
    if (Status s = impl_->OfArchive(impl_->engine.archive.Squeeze(impl_->ArchivePath().c_str())); !s.ok()) return s;
    impl_->engine.archive.DeferRemovals(impl_->ArchivePath());
  }
  archive::ArchiveSurvey survey;
  archive::ArchiveCode code = archive::SurveyArchive(impl_->engine.Platform(), impl_->ArchivePath().c_str(), survey);
  if (code == archive::ArchiveCode::NoArchive && impl_->engine.LastError() == ENOENT) return Status::Ok();
  if (code != archive::ArchiveCode::Done) return impl_->OfArchive(code);
  out = ScanOf(survey);
  return Status::Ok();
}

Status Library::FindMember(std::string_view name, Member& out) const {
  out = Member{};
  if (impl_->handle <= 0) return Status::Of(Status::Kind::NotOpen);
  impl_->engine.ClearError();
  archive::SurveyedMember m;
  archive::ArchiveCode code = impl_->engine.archive.DescribeMember(impl_->ArchivePath().c_str(), name, m);
  if (code != archive::ArchiveCode::Done) return impl_->OfArchive(code);
  out = MemberOf(m);
  return Status::Ok();
}

Status Library::Verify(VerifyReport& report, unsigned threads, const Progress& progress) const {
  report = VerifyReport{};
  if (impl_->handle <= 0) return Status::Of(Status::Kind::NotOpen);
  std::vector<Entry> entries;
  ArchiveScan scan;
  if (Status s = Entries(entries); !s.ok()) return s;
  if (Status s = Scan(scan); !s.ok()) return s;
  library::Verification verification(impl_->engine, impl_->handle, impl_->ArchivePath());
  return verification.Run(entries, scan, threads, progress, report);
}

Status Library::Verify(const std::string& catalogPath, VerifyReport& report, unsigned threads,
                       const Progress& progress) {
  report = VerifyReport{};
  Library library;
  Status status = library.Open(catalogPath, Mode::Read);
  if (status.ok()) return library.Verify(report, threads, progress);
  // Only a catalog the walk cannot pass is a fault of the library; any other failure is the
  // machine's refusal.
  if (status.detail().empty()) return status;
  report.faults.push_back({"catalog", "does not walk to its end behind a whole record: " + status.Describe()});
  Impl& impl = *library.impl_;
  const std::string archivePath = library::ArchivePathBeside(impl.engine.Machine(), catalogPath);
  archive::ArchiveSurvey survey;
  ArchiveScan scan;
  archive::ArchiveCode code = archive::SurveyArchive(impl.engine.Machine(), archivePath.c_str(), survey);
  if (code == archive::ArchiveCode::Done) scan = ScanOf(survey);
  if (code != archive::ArchiveCode::Done && code != archive::ArchiveCode::NoArchive) {
    report.faults.push_back({"archive", "cannot be read: " + impl.OfArchive(code).Describe()});
  }
  library::Verification verification(impl.engine, 0, archivePath);
  return verification.Run({}, scan, threads, progress, report);
}

}  // namespace daruze
