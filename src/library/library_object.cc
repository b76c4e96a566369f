// The C++ interface (include/daruze/daruze.hpp): each Library object is an engine of its own over
// the machine; the catalog handle and the status words stay inside the engine.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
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
#include "library/library_engine.h"
#include "library/maintenance/verify.h"
#include "runtime/file_names.h"
#include "runtime/stream.h"

namespace daruze {
namespace {

// The reason a system call gave, in the words of this library where it has some.
std::string ErrorText(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return "the disk is full";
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

// Create's refusal of a library that stands at the path: the file exists already, as the library
// words a catalog it cannot make (0x3228).
Status CatalogExists(const std::string& path) {
  return Status::Of(Status::Kind::Failed, Subject::YourClb, Medium::File, Operation::Creating, Condition::Exists, EEXIST)
      .WithDetail(path + " is a library already; open it, or create with replace to write over it");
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
  if (kind_ == Kind::Ok) return "success";
  std::string text = Text();
  // The word last, for those who look it up; the kinds this interface finds itself carry none.
  const unsigned word = this->word();
  if (kind_ == Kind::Failed || kind_ == Kind::Refused || word != 0) {
    char hex[24];
    std::snprintf(hex, sizeof hex, " (status 0x%04X)", word);
    text += hex;
  }
  return text;
}

std::string Status::Text() const {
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
      const runtime::StatusFields about{static_cast<runtime::StatusSubject>(file()),
                                        static_cast<runtime::StatusMedium>(medium_),
                                        static_cast<runtime::StatusOperation>(operation_), reason};
      // Damage has no reason of the word's own ("unknown error"): the detail is the reason.
      if (!errorTells && reason == library::StatusCondition::UnknownError && !detail_.empty()) {
        return library::DescribeAction(about) + ": " + detail_;
      }
      text = library::DescribeAction(about) + ": " +
             (errorTells ? ErrorText(error_) : std::string(library::ReasonText(reason)));
      break;
    }
    case Kind::Refused:
      // What was refused, where the library can say: a file that is not a catalog, a damaged one.
      if (!detail_.empty()) return detail_;
      text = "the library refused the request";
      break;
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

unsigned Block1Kind(ByteView block1) {
  return block1.size() >= format::kKindWidth ? format::Load16(block1.u8().data()) : 0;
}

uint32_t Block1PayloadPosition(ByteView block1) {
  if (block1.size() < static_cast<size_t>(format::kPayloadStart) || Block1Kind(block1) != format::kKindPayload) return 0;
  return format::Load32(block1.u8().data() + format::kPayloadPositionAt);
}

// Nothing of it is the interface: it stays inside the library.
class __attribute__((visibility("hidden"))) Library::Impl {
 public:
  explicit Impl(const Options& options = Quiet()) : engine(options) {}

  // By default a library object shows nothing of the coder's fault reports.
  static Options Quiet() {
    Options options;
    options.faultHandler = [](std::string_view, std::string_view) {};
    options.appendingCommit = true;
    return options;
  }

  // The archive as this object sees it: the working copy in update mode.
  const std::string& ArchivePath() const { return engine.session.State().ArchivePath(); }

  Status MakeEntry(uint32_t ordinal, Entry& out) {
    library::CatalogIndex::Record record;
    if (library::EngineStatus s = engine.RecordAt(ordinal, record); !s.ok()) return library::PublicStatus(s);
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

  // Fills a library::EntryContent from blocks the format can hold.
  static bool DataOf(const Blocks& blocks, library::EntryContent& data) {
    const size_t length1 = blocks.block1.size();
    if (length1 > INT32_MAX || blocks.block2.size() > INT32_MAX ||
        !format::IsSoundBlock1(static_cast<int64_t>(length1), static_cast<uint16_t>(Block1Kind(blocks.block1)))) {
      return false;
    }
    data = library::EntryContent{static_cast<int32_t>(length1), blocks.block1.u8().data(),
                     static_cast<int32_t>(blocks.block2.size()), blocks.block2.u8().data(), 0};
    return true;
  }

  // Changes refused before the library is asked: nothing open, opened to read, an improper name.
  Status AdmitChange(std::string_view name) const {
    if (!engine.IsOpen()) return Status::Of(Status::Kind::NotOpen);
    if (mode == Mode::Read) return Status::Of(Status::Kind::InvalidArgument).WithDetail("the library is open for reading");
    if (!format::IsValidEntryName(name)) return Status::Of(Status::Kind::InvalidName);
    return Status::Ok();
  }

  Status Close(bool commit) {
    if (!engine.IsOpen()) return commit ? Status::Of(Status::Kind::NotOpen) : Status::Ok();
    const library::SessionState& state = engine.session.State();
    const std::string catalogBefore = state.callerCatalogPath, archiveBefore = state.callerArchivePath;
    Status status = library::PublicStatus(engine.Close(commit));
    // A working copy that was kept has its fallback name in the caller's path; one that was given up
    // (no room beside the caller's files, a failed compaction) leaves the path as it was.
    if (!status.ok() && commit && state.updateMode) {
      const std::string left = library::WhatTheCommitLeft(state, catalogBefore, archiveBefore, catalogBefore, archiveBefore);
      status.WithDetail(status.detail().empty() ? left : status.detail() + "; " + left);
    }
    return status;
  }

  // Fills the blocks and member fields of a record's entry.
  static Status Complete(Entry& entry, const Library& library, const Member* member);
  Status PackedMemberOf(const Library& library, std::string_view name, archive::PackedMember& packed);
  // Puts a member packed before under `name` with these blocks, replacing the entry of the name.
  Status PutPacked(std::string_view name, const Blocks& blocks, archive::PackedMember& packed);

  Engine engine;
  Mode mode = Mode::Read;
  std::string catalogPath;
};

Library::Library() : impl_(std::make_unique<Impl>()) {}

void LibraryEngine::Use(Library& library, const Options& options) {
  (void)library.impl_->Close(false);
  Options quiet = options;
  if (!quiet.faultHandler) quiet.faultHandler = Library::Impl::Quiet().faultHandler;
  library.impl_ = std::make_unique<Library::Impl>(quiet);
}

// Changes that were not committed are given up here. The status is dropped, as a destructor has no
// way to return it.
Library::~Library() {
  if (impl_) (void)impl_->Close(false);
}

// A moved-from object is an object with no library open.
Library::Library(Library&& other) noexcept : impl_(std::exchange(other.impl_, std::make_unique<Impl>())) {}

Library& Library::operator=(Library&& other) noexcept {
  // Without this test, assigning an object to itself would abort its own open library. For any
  // other object, the library open here is aborted before the new one is taken over.
  if (this != &other) {
    if (impl_) (void)impl_->Close(false);
    impl_ = std::move(other.impl_);
    // The methods use impl_ without testing it, so the source gets a fresh one. The fault handler
    // lives in the Impl and moves along with it; the source is back to the silent one.
    other.impl_ = std::make_unique<Impl>();
  }
  return *this;
}

bool Library::is_open() const { return impl_->engine.IsOpen(); }
Mode Library::mode() const { return impl_->mode; }
const std::string& Library::catalog_path() const { return impl_->catalogPath; }

void Library::SetFaultHandler(FaultHandler handler) {
  impl_->engine.SetFaultHandler(handler ? Engine::FaultHandler(std::move(handler))
                                        : Engine::FaultHandler([](std::string_view, std::string_view) {}));
}

Status Library::Open(const std::string& catalogPath, Mode mode) {
  (void)impl_->Close(false);
  const int16_t sessionMode = mode == Mode::Update ? library::kUpdateMode : 1;
  if (library::EngineStatus s = impl_->engine.Open(catalogPath.c_str(), sessionMode, mode == Mode::Read); !s.ok()) {
    Status status = library::PublicStatus(s);
    // Say why: a folder (told by its path, as Windows opens none as a file), or a catalog that
    // cannot be counted, with the record that stops the walk.
    runtime::FileInfo info;
    const bool folder = impl_->engine.Machine().Stat(catalogPath.c_str(), info) == 0 && info.IsFolder();
    int fd = folder ? -1 : impl_->engine.Machine().Open(catalogPath.c_str(), runtime::kOpenRead, 0);
    library::CatalogDamage damage;
    if (folder) {
      status.WithDetail(catalogPath + " is a folder, not a catalog file");
    } else if (fd > 0 && library::FindDamage(impl_->engine.Machine(), fd, damage)) {
      // Not even its first record stands: whatever the file is, it is no catalog. A catalog that
      // goes wrong further on is one that was damaged.
      const std::string where = "record " + std::to_string(damage.record) + " at offset " +
                                std::to_string(damage.offset) + ": " + damage.what;
      status.WithDetail(damage.record == 0
                            ? "not a catalog (" + where + ")"
                            : "a damaged catalog (" + where +
                                  "); salvage (daruze salvage) writes what can be read into a new library");
      // The error number some step left says nothing of bytes that are wrong.
      status = Status::Of(status.kind(), status.subject(), status.medium(), status.operation(), status.condition())
                   .WithDetail(status.detail());
      status.AboutFile(Subject::YourClb);
    }
    if (fd > 0) impl_->engine.Machine().Close(fd);
    return status;
  }
  impl_->mode = mode;
  impl_->catalogPath = catalogPath;
  // A library opened to read finds its members through the member cache beside it, which it makes
  // when there is none that holds; a session that may write asks it (while the caller's archive
  // is the one it works on, and stands as the cache says) but never makes one.
  const std::string& archive = impl_->engine.session.State().callerArchivePath;
  impl_->engine.archive.indexes.UseCache(archive, library::ComposePath(archive, nullptr, nullptr, nullptr, ".CLX"),
                                         archive::MemberCache::kSmallestArchive, mode == Mode::Read);
  return Status::Ok();
}

Status Library::Create(const std::string& catalogPath, const CreateOptions& options) {
  (void)impl_->Close(false);
  runtime::FileInfo info;
  if (!options.replace && impl_->engine.Machine().Stat(catalogPath.c_str(), info) == 0) {
    return CatalogExists(catalogPath);
  }
  if (library::EngineStatus s = impl_->engine.Create(catalogPath.c_str()); !s.ok()) return library::PublicStatus(s);
  impl_->engine.archive.indexes.NoCache();
  impl_->mode = Mode::Update;
  impl_->catalogPath = catalogPath;
  return Status::Ok();
}

Status Library::OpenOrCreate(const std::string& catalogPath) {
  runtime::FileInfo info;
  if (impl_->engine.Machine().Stat(catalogPath.c_str(), info) == 0 || errno != ENOENT) {
    return Open(catalogPath, Mode::Update);
  }
  return Create(catalogPath);
}

Status Library::Commit() {
  const Mode mode = impl_->mode;
  const std::string path = impl_->catalogPath;
  if (Status status = impl_->Close(true); !status.ok()) return status;
  // Open again for more work, as the commit left the library.
  return Open(path, mode);
}

Status Library::Close() { return impl_->Close(true); }
Status Library::Abort() { return impl_->Close(false); }

size_t Library::record_count() const {
  uint32_t count = 0;
  if (!impl_->engine.IsOpen() || !impl_->engine.Count(count).ok()) return 0;
  return count;
}

size_t Library::size() const {
  if (!impl_->engine.IsOpen()) return 0;
  size_t live = 0;
  const library::EngineStatus read = impl_->engine.Records([&](uint32_t, const library::CatalogIndex::Record& record) {
    live += record.nameLength > 0 && record.name[0] != format::kDeletionMark;
  });
  return read.ok() ? live : 0;
}

Status Library::Entries(std::vector<Entry>& out) const {
  out.clear();
  if (!impl_->engine.IsOpen()) return Status::Of(Status::Kind::NotOpen);
  out.reserve(size());
  const library::EngineStatus read = impl_->engine.Records([&](uint32_t ordinal, const library::CatalogIndex::Record& record) {
    out.push_back(Impl::EntryOf(ordinal, record));
  });
  if (!read.ok()) {
    out.clear();
    return library::PublicStatus(read);
  }
  return Status::Ok();
}

Status Library::Get(uint32_t ordinal, Entry& out) const {
  if (!impl_->engine.IsOpen()) return Status::Of(Status::Kind::NotOpen);
  return impl_->MakeEntry(ordinal, out);
}

Status Library::Find(std::string_view name, Entry& out) const {
  if (!impl_->engine.IsOpen()) return Status::Of(Status::Kind::NotOpen);
  if (!format::IsValidEntryName(name)) return Status::Of(Status::Kind::InvalidName);
  const std::string text(name);
  uint32_t index = 0;
  if (library::EngineStatus s = impl_->engine.Find(text.c_str(), index); !s.ok()) return library::PublicStatus(s);
  return impl_->MakeEntry(index, out);
}

Status Library::ReadBlock(const Entry& entry, int which, std::vector<uint8_t>& out) const {
  out.clear();
  if (!impl_->engine.IsOpen()) return Status::Of(Status::Kind::NotOpen);
  if (which != 1 && which != 2) return Status::Of(Status::Kind::InvalidArgument).WithDetail("a block is 1 or 2");
  const int64_t field = which == 1 ? entry.block1Offset : entry.block2Offset;
  return library::PublicStatus(impl_->engine.ReadBlock(field, out));
}

void Library::SetLevel(Level level) { impl_->engine.coder.SetLevel(library::CoderLevel(level)); }

Level Library::level() const { return static_cast<Level>(impl_->engine.coder.level()); }

Status Library::AddFile(std::string_view name, const std::string& path, const Blocks& blocks,
                        std::optional<Level> level) {
  if (path.empty()) return Status::Of(Status::Kind::InvalidArgument).WithDetail("no image file named");
  Image one = Image::FromFile(std::string(name), path, blocks);
  Status status = Add(std::span<const Image>(&one, 1), BatchOptions(1, nullptr, level)).status;
  // The library words an image it cannot find as a read of its catalog (the C functions always
  // have): say which file it was.
  runtime::FileInfo info;
  if (status.kind() == Status::Kind::Failed && status.condition() == Condition::NotFound &&
      impl_->engine.Machine().Stat(path.c_str(), info) != 0) {
    status.AboutFile(Subject::YourImage).WithDetail("there is no file " + path);
  }
  return status;
}

Status Library::AddBytes(std::string_view name, ByteView image, const Blocks& blocks, std::optional<Level> level) {
  Image one = Image::FromBytes(std::string(name), image, blocks);
  return Add(std::span<const Image>(&one, 1), BatchOptions(1, nullptr, level)).status;
}

BatchResult Library::Add(std::span<const Image> images, const BatchOptions& options) {
  BatchResult result;
  for (const Image& image : images) {
    if (Status s = impl_->AdmitChange(image.name); !s.ok()) return BatchResult{s, 0, {}};
    library::EntryContent data{};
    if (!Impl::DataOf(image.blocks, data)) return BatchResult{Status::Of(Status::Kind::InvalidBlock), 0, {}};
  }
  library::LevelScope scope(impl_->engine.coder, options.level);
  library::BatchUpdate batch(impl_->engine);
  result.status = batch.Run(images, options.threads, &result.done, options.progress);
  return result;
}

Status Library::Remove(std::string_view name) {
  if (Status s = impl_->AdmitChange(name); !s.ok()) return s;
  const std::string text(name);
  return library::PublicStatus(impl_->engine.Remove(text.c_str()));
}

Result<std::vector<std::byte>> Library::Read(std::string_view name) const {
  std::vector<uint8_t> image;
  if (!impl_->engine.IsOpen()) return Status::Of(Status::Kind::NotOpen);
  if (!format::IsValidEntryName(name)) return Status::Of(Status::Kind::InvalidName);
  impl_->engine.ClearError();
  int64_t offset = 0;
  library::EngineStatus status = impl_->engine.archive.reader.LocateMember(impl_->ArchivePath().c_str(), name, offset);
  if (status.ok()) {
    runtime::Stream sink(impl_->engine.Platform());
    sink.OpenSink(&image);
    status = impl_->engine.archive.reader.ExpandMemberAt(impl_->ArchivePath().c_str(), offset, sink);
    sink.Close();
  }
  if (!status.ok()) return library::PublicStatus(status);
  std::vector<std::byte> bytes(image.size());
  if (!image.empty()) std::memcpy(bytes.data(), image.data(), image.size());
  return bytes;
}

Status Library::ExtractTo(std::string_view name, std::string_view directory) const {
  const std::string one(name);
  return ExtractTo(std::span<const std::string>(&one, 1), directory, BatchOptions(1)).status;
}

BatchResult Library::ExtractTo(std::span<const std::string> names, std::string_view directory,
                               const BatchOptions& options) const {
  if (!impl_->engine.IsOpen()) return BatchResult{Status::Of(Status::Kind::NotOpen), 0, {}};
  const std::string dir = directory.empty() ? std::string(".") : std::string(directory);
  library::BatchExtract batch(impl_->engine, impl_->ArchivePath());
  BatchResult result;
  result.status = batch.Run(names, dir, options.threads, &result.each, options.progress);
  for (const Status& each : result.each) result.done += each.ok();
  return result;
}

BatchResult Library::ExtractTo(std::initializer_list<std::string_view> names, std::string_view directory,
                               const BatchOptions& options) const {
  const std::vector<std::string> list(names.begin(), names.end());
  return ExtractTo(std::span<const std::string>(list), directory, options);
}

BatchResult Library::ExtractTo(std::span<const std::string> names, const Folder& folder,
                               const BatchOptions& options) const {
  if (!impl_->engine.IsOpen()) return BatchResult{Status::Of(Status::Kind::NotOpen), 0, {}};
  if (!folder.is_open()) return BatchResult{Status::Of(Status::Kind::InvalidArgument).WithDetail("the folder is not open"), 0, {}};
  library::BatchExtract batch(impl_->engine, impl_->ArchivePath());
  BatchResult result;
  result.status = batch.Run(names, folder.descriptor_, options.threads, &result.each, options.progress);
  for (const Status& each : result.each) result.done += each.ok();
  return result;
}

Status Library::Scan(ArchiveScan& out) const {
  out = ArchiveScan{};
  if (!impl_->engine.IsOpen()) return Status::Of(Status::Kind::NotOpen);
  impl_->engine.ClearError();
  // The working copy keeps removals as holes until the commit: they go first, so that the walk sees
  // the archive as it stands.
  if (impl_->mode == Mode::Update) {
    const library::EngineStatus squeezed = impl_->engine.archive.indexes.Squeeze(impl_->ArchivePath().c_str());
    if (!squeezed.ok()) return library::PublicStatus(squeezed);
    impl_->engine.archive.indexes.DeferRemovals(impl_->ArchivePath());
  }
  archive::ArchiveSurvey survey;
  const library::EngineStatus surveyed =
      archive::SurveyArchive(impl_->engine.Platform(), impl_->ArchivePath().c_str(), survey);
  // A library without an archive yet holds no member.
  if (runtime::OperationOf(surveyed) == runtime::StatusOperation::Opening && surveyed.error == ENOENT) {
    return Status::Ok();
  }
  if (!surveyed.ok()) return library::PublicStatus(surveyed);
  out = ScanOf(survey);
  return Status::Ok();
}

Status Library::FindMember(std::string_view name, Member& out) const {
  out = Member{};
  if (!impl_->engine.IsOpen()) return Status::Of(Status::Kind::NotOpen);
  impl_->engine.ClearError();
  archive::SurveyedMember m;
  const library::EngineStatus described = impl_->engine.archive.reader.DescribeMember(impl_->ArchivePath().c_str(), name, m);
  if (!described.ok()) return library::PublicStatus(described);
  out = MemberOf(m);
  return Status::Ok();
}

Status Library::Verify(VerifyReport& report, unsigned threads, const Progress& progress) const {
  report = VerifyReport{};
  if (!impl_->engine.IsOpen()) return Status::Of(Status::Kind::NotOpen);
  std::vector<Entry> entries;
  ArchiveScan scan;
  if (Status s = Entries(entries); !s.ok()) return s;
  if (Status s = Scan(scan); !s.ok()) return s;
  library::Verification verification(impl_->engine, impl_->ArchivePath());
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
  const library::EngineStatus surveyed = archive::SurveyArchive(impl.engine.Machine(), archivePath.c_str(), survey);
  if (surveyed.ok()) scan = ScanOf(survey);
  if (!surveyed.ok() && runtime::OperationOf(surveyed) != runtime::StatusOperation::Opening) {
    report.faults.push_back({"archive", "cannot be read: " + library::PublicStatus(surveyed).Describe()});
  }
  library::Verification verification(impl.engine, archivePath);
  return verification.Run({}, scan, threads, progress, report);
}

Result<ArchiveScan> Library::Scan() const {
  ArchiveScan scan;
  if (Status s = Scan(scan); !s.ok()) return s;
  return scan;
}

Result<VerifyReport> Library::Verify(const BatchOptions& options) const {
  VerifyReport report;
  if (Status s = Verify(report, options.threads, options.progress); !s.ok()) return s;
  return report;
}

Result<VerifyReport> Library::Verify(const std::string& catalogPath, const BatchOptions& options) {
  VerifyReport report;
  if (Status s = Verify(catalogPath, report, options.threads, options.progress); !s.ok()) return s;
  return report;
}

Result<SalvageReport> Library::Salvage(const std::string& damagedCatalog, const std::string& newCatalog,
                                       const SalvageOptions& options) {
  SalvageReport report;
  if (Status s = Salvage(damagedCatalog, newCatalog, report, options); !s.ok()) return s;
  return report;
}

Result<Member> Library::FindMember(std::string_view name) const {
  Member member;
  if (Status s = FindMember(name, member); !s.ok()) return s;
  return member;
}

Result<std::vector<Entry>> Library::Records() const {
  std::vector<Entry> records;
  if (Status s = Entries(records); !s.ok()) return s;
  return records;
}

Result<std::vector<std::byte>> Library::ReadBlock(const Entry& entry, int which) const {
  std::vector<uint8_t> block;
  if (Status s = ReadBlock(entry, which, block); !s.ok()) return s;
  std::vector<std::byte> bytes(block.size());
  if (!block.empty()) std::memcpy(bytes.data(), block.data(), block.size());
  return bytes;
}

Status Library::Impl::Complete(Entry& entry, const Library& library, const Member* member) {
  for (int which : {1, 2}) {
    Result<std::vector<std::byte>> block = library.ReadBlock(entry, which);
    if (!block) return block.status();
    (which == 1 ? entry.block1 : entry.block2) = std::move(*block);
  }
  if (member != nullptr) {
    entry.hasMember = true;
    entry.memberOffset = member->offset;
    entry.packedSize = member->packedSize;
    entry.method = member->method;
    entry.crc = member->crc;
    entry.hasCrc = member->hasCrcField;
    entry.date = member->date;
    entry.time = member->time;
    entry.attribute = member->attribute;
  }
  return Status::Ok();
}

Result<Entry> Library::Find(std::string_view name) const {
  Entry entry;
  if (Status s = Find(name, entry); !s.ok()) return s;
  Member member;
  Status found = FindMember(entry.name, member);
  if (!found.ok() && found.kind() != Status::Kind::NoSuchMember && !(found.error() == ENOENT)) return found;
  if (Status s = Impl::Complete(entry, *this, found.ok() ? &member : nullptr); !s.ok()) return s;
  return entry;
}

Result<std::vector<Entry>> Library::List() const {
  std::vector<Entry> list;
  EntryRange range = entries();
  for (const Entry& entry : range) list.push_back(entry);
  if (!range.status().ok()) return range.status();
  return list;
}

// The packed bytes of an entry's member, as its header gives them, for a change of its record or
// header that leaves its image as it is.
Status Library::Impl::PackedMemberOf(const Library& library, std::string_view name, archive::PackedMember& packed) {
  Member member;
  if (Status s = library.FindMember(name, member); !s.ok()) return s;
  packed = archive::PackedMember{member.name, member.originalSize, member.time, member.date,
                                 static_cast<uint8_t>(member.attribute), member.crc, {}};
  packed.data.resize(member.packedSize);
  runtime::Platform& platform = engine.Platform();
  runtime::FileHandle fd = platform.Open(ArchivePath().c_str(), runtime::kOpenRead, 0);
  if (fd <= 0) return Status::Of(Status::Kind::HostError, 0, errno);
  const int64_t got =
      platform.ReadAt(fd, packed.data.data(), packed.data.size(), static_cast<int64_t>(member.DataOffset()));
  const int error = errno;
  platform.Close(fd);
  if (got != static_cast<int64_t>(packed.data.size())) {
    return Status::Of(Status::Kind::HostError, 0, got < 0 ? error : EIO)
        .WithDetail("the member of " + std::string(name) + " runs past the end of the archive; daruze salvage mends it");
  }
  return Status::Ok();
}

Status Library::Impl::PutPacked(std::string_view name, const Blocks& blocks, archive::PackedMember& packed) {
  library::EntryContent data{};
  if (!DataOf(blocks, data)) return Status::Of(Status::Kind::InvalidBlock);
  packed.name = std::string(name);
  const std::string text(name);
  return library::PublicStatus(engine.Update(data, text.c_str(), packed));
}

Status Library::SetBlocks(std::string_view name, std::optional<ByteView> block1, std::optional<ByteView> block2) {
  if (Status s = impl_->AdmitChange(name); !s.ok()) return s;
  Result<Entry> entry = Find(name);
  if (!entry) return entry.status();
  if (!entry->hasMember) return Status::Of(Status::Kind::NoSuchMember);
  archive::PackedMember packed;
  if (Status s = impl_->PackedMemberOf(*this, entry->name, packed); !s.ok()) return s;
  const Blocks blocks{block1 ? *block1 : ByteView(entry->block1), block2 ? *block2 : ByteView(entry->block2)};
  return impl_->PutPacked(entry->name, blocks, packed);
}

Status Library::Rename(std::string_view oldName, std::string_view newName) {
  if (Status s = impl_->AdmitChange(oldName); !s.ok()) return s;
  if (Status s = impl_->AdmitChange(newName); !s.ok()) return s;
  Result<Entry> entry = Find(oldName);
  if (!entry) return entry.status();
  if (!entry->hasMember) return Status::Of(Status::Kind::NoSuchMember);
  // A new name that differs only in letter case names the same entry, which the update replaces.
  if (!SameEntryName(oldName, newName)) {
    Entry other;
    if (Status s = Find(newName, other); s.ok()) {
      // The entry exists already, as the library words a name it cannot take (0x3728).
      return Status::Of(Status::Kind::Failed, Subject::YourClb, Medium::File, Operation::Renaming, Condition::Exists,
                        EEXIST)
          .WithDetail("the library holds an entry " + other.name + " already; remove it first");
    } else if (s.kind() != Status::Kind::NoSuchEntry) {
      return s;
    }
  }
  archive::PackedMember packed;
  if (Status s = impl_->PackedMemberOf(*this, entry->name, packed); !s.ok()) return s;
  // The entry under its new name first, then the old one's record and member removed: a failure
  // between the two (in direct mode) leaves the image under both names, never under none.
  if (Status s = impl_->PutPacked(newName, Blocks{entry->block1, entry->block2}, packed); !s.ok()) return s;
  return SameEntryName(oldName, newName) ? Status::Ok() : Remove(entry->name);
}

EntryRange Library::entries() const { return EntryRange(*this); }

// What a walk of the entries holds: the members by name, and the number of records.
struct EntryRange::State {
  std::unordered_map<std::string, Member> members;  // by folded name, the first of each
  uint32_t records = 0;
};

EntryRange::EntryRange(const Library& library) : library_(&library) {}
EntryRange::EntryRange(EntryRange&& other) noexcept = default;
EntryRange::~EntryRange() = default;

EntryRange::iterator EntryRange::begin() {
  iterator it;
  state_ = std::make_unique<State>();
  status_ = Status::Ok();
  if (!library_->is_open()) {
    status_ = Status::Of(Status::Kind::NotOpen);
    return it;
  }
  ArchiveScan scan;
  if (Status s = library_->Scan(scan); !s.ok()) {
    status_ = s;
    return it;
  }
  for (Member& member : scan.members) state_->members.emplace(format::FoldedName(member.name), std::move(member));
  state_->records = static_cast<uint32_t>(library_->record_count());
  it.range_ = this;
  Advance(it);
  return it;
}

void EntryRange::Advance(iterator& it) {
  while (it.next_ < state_->records) {
    Entry entry;
    if (Status s = library_->Get(it.next_++, entry); !s.ok()) {
      status_ = s;
      break;
    }
    if (entry.deleted) continue;
    auto member = state_->members.find(format::FoldedName(entry.name));
    if (Status s = Library::Impl::Complete(entry, *library_, member == state_->members.end() ? nullptr : &member->second);
        !s.ok()) {
      status_ = s;
      break;
    }
    it.entry_ = std::move(entry);
    return;
  }
  it.range_ = nullptr;
}

}  // namespace daruze
