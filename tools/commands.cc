/*
 * Carries out the create, add, remove, extract, list and show commands, each as one function that
 * returns an exit status. Add and remove check their arguments first, open the library, apply the
 * changes one by one and commit once through Finish; success lines are printed only after that
 * commit. A failure on the way goes through Abandon and an interrupt through Stopped, both of
 * which abort. The reading commands open through OpenForReading, and list and show also scan the
 * archive's headers and match them to records by name.
 */
#include "commands.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "member_scan.h"
#include "progress.h"

namespace daruze::tools {
namespace {

volatile sig_atomic_t interrupted = 0;

// Does no more than set the flag, since few functions may be called from a signal handler; the
// commands act on it between steps.
void OnInterrupt(int) { interrupted = 1; }

// The counterpart of BaseName: "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".", so the
// result can be used as a directory.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A whole file's bytes; false with `error` set when it cannot be read.
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = path + ": cannot be read";
    return false;
  }
  return true;
}

// Block 1 as `add` writes it: the file as it stands, or a block of the chosen kind around its bytes.
bool BuildBlock1(const BlockOptions& options, std::vector<uint8_t>& block, std::string& error) {
  std::vector<uint8_t> data;
  if (!options.block1File.empty() && !ReadFile(options.block1File, data, error)) return false;
  if (options.kind == 0) {
    block = std::move(data);
    return true;
  }
  // Kind 1: the kind word, 10 bytes of host data, the payload position (kept by the library), then
  // the payload. Kind 2: the kind word, then the data.
  block.assign(options.kind == 1 ? 16 : 2, 0);
  // The high byte of the kind word stays 0 from the assign. A 5-byte file thus becomes 21 bytes as
  // kind 1 and 7 bytes as kind 2.
  block[0] = static_cast<uint8_t>(options.kind);
  block.insert(block.end(), data.begin(), data.end());
  return true;
}

// stat follows symbolic links, so a link to a regular file passes. `size` is set only when the
// result is true.
bool IsRegularFile(const std::string& path, uint64_t& size) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

// Works from the top down by calling itself for the parent first: for "a/b/c" it makes "a", then
// "a/b", then the path itself. The parents "." and "/" end the recursion.
bool MakeDirectories(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = DirectoryOf(path);
  if (parent != path && parent != "." && parent != "/" && !MakeDirectories(parent)) return false;
  // EEXIST counts as success: another process may have made the directory since the stat, and for
  // "a/b/" the call for the parent has already made it.
  return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

// Opens `library` for a change: update mode unless `direct`.
ExitCode OpenForChange(const std::string& library, bool direct, Library& lib) {
  Status status = WhileInUse([&] { return lib.Open(library, direct ? Mode::Direct : Mode::Update); });
  if (!status.ok()) return Fail(library, status);
  return kExitOk;
}

// Commits a changed library, or reports why not.
ExitCode Finish(const std::string& library, Library& lib) {
  Status status = lib.Commit();
  if (!status.ok()) return Fail(library + ": commit", status);
  return kExitOk;
}

// The status of the abort is dropped, so the caller gets the code of the failure that led here.
ExitCode Abandon(Library& lib, ExitCode code) {
  (void)lib.Abort();
  return code;
}

ExitCode Stopped(Library& lib) {
  Fail(lib.mode() == Mode::Update ? "interrupted; the library is left as it was"
                                  : "interrupted; the changes made so far stay in the library",
       kExitInterrupted);
  return Abandon(lib, kExitInterrupted);
}

// The first member of each name, as the library finds members.
const MemberHeader* MemberNamed(const ArchiveScan& scan, const std::string& name) {
  for (const MemberHeader& member : scan.members) {
    // A nameless member ends the search, so one behind it counts as not found.
    if (member.name.empty()) return nullptr;
    if (SameEntryName(member.name, name)) return &member;
  }
  return nullptr;
}

std::string Ratio(uint32_t packed, uint32_t original) {
  if (original == 0) return "-";
  // Room for the largest ratio: 4294967295 packed for 1 original prints as 429496729500.0%, 15
  // characters and the null.
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * packed / original);
  return text;
}

int KindOf(const std::vector<uint8_t>& block) {
  // Low byte first: 01 00 is kind 1 and 01 01 is 257. A block too short for the word gives 0.
  return block.size() >= 2 ? block[0] | (block[1] << 8) : 0;
}

void HexDump(const std::vector<uint8_t>& bytes) {
  for (size_t row = 0; row < bytes.size(); row += 16) {
    std::printf("  %08zx ", row);
    for (size_t i = row; i < row + 16; ++i) {
      // Missing bytes of the last row are filled with three blanks each, so its text column lines
      // up with the rows above.
      if (i < bytes.size()) std::printf(" %02x", bytes[i]); else std::printf("   ");
    }
    std::printf("  |");
    for (size_t i = row; i < row + 16 && i < bytes.size(); ++i) {
      std::putchar(bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '.');
    }
    std::printf("|\n");
  }
}

}  // namespace

void WatchInterrupts() {
  // The flags stay 0, without SA_RESTART, so a blocked system call can return EINTR when one of
  // these signals comes, as Measure in check.cc allows for.
  struct sigaction action{};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool Interrupted() { return interrupted != 0; }

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status WhileInUse(const std::function<Status()>& attempt) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    Status status = attempt();
    // Only a library in use is worth another try; other results return at once. The deadline is
    // tested after the attempt, so even a slow first attempt gives its own status.
    if (!InUse(status) || std::chrono::steady_clock::now() >= deadline) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Status OpenForReading(const std::string& library, Library& lib) {
  return WhileInUse([&] {
    Status status = lib.Open(library, Mode::Direct);
    // A library that may not be written is opened again in update mode. InUse is excluded so that
    // a busy one goes back to WhileInUse and is retried in direct mode.
    if (status.kind() == Status::Kind::Failed && status.condition() == Condition::ReadOnly &&
        status.operation() == Operation::Opening && !InUse(status)) {
      status = lib.Open(library, Mode::Update);
    }
    return status;
  });
}

ExitCode RunCreate(const std::string& library, bool force) {
  struct stat st{};
  if (!force && stat(library.c_str(), &st) == 0) {
    return Fail(library + ": exists already (--force replaces it)", kExitAccess);
  }
  Library lib;
  if (Status status = WhileInUse([&] { return lib.Create(library); }); !status.ok()) return Fail(library, status);
  if (ExitCode code = Finish(library, lib); code != kExitOk) return code;
  std::printf("created %s\n", library.c_str());
  return kExitOk;
}

ExitCode RunAdd(const std::string& library, const std::vector<std::string>& files, const BlockOptions& options,
                bool direct) {
  std::vector<uint8_t> block1, block2;
  std::string error;
  if (!BuildBlock1(options, block1, error)) return Fail(error, kExitNotFound);
  if (!options.block2File.empty() && !ReadFile(options.block2File, block2, error)) return Fail(error, kExitNotFound);
  // One pair of blocks serves the whole call: each file added gets the same two.
  Blocks blocks{block1, block2};

  // Every file is looked at before the library is touched.
  uint64_t total = 0;
  std::vector<uint64_t> sizes;
  for (const std::string& file : files) {
    uint64_t size = 0;
    if (!IsRegularFile(file, size)) return Fail(file + ": not a readable regular file", kExitNotFound);
    if (!IsEntryName(BaseName(file))) {
      return Fail(file, Status::Of(Status::Kind::InvalidName));
    }
    // UINT32_MAX is 4294967295, so a file of exactly 4 GiB, one byte more, is refused.
    if (size > UINT32_MAX) return Fail(file + ": larger than 4 GiB, too large for an entry", kExitFailed);
    sizes.push_back(size);
    total += size;
  }

  Library lib;
  if (ExitCode code = OpenForChange(library, direct, lib); code != kExitOk) return code;
  std::vector<std::string> done;
  {
    Progress progress("adding", files.size(), total);
    for (size_t i = 0; i < files.size(); ++i) {
      if (Interrupted()) return Stopped(lib);
      std::string name = BaseName(files[i]);
      Entry old;
      // Asked before Update, which puts the name in the catalog and would make each file look like
      // a replacement.
      bool replacing = lib.Find(name, old).ok();
      progress.Begin(name, sizes[i]);
      uint32_t imageSize = 0;
      Status status = lib.Update(DirectoryOf(files[i]), name, blocks, &imageSize);
      if (!status.ok()) return Abandon(lib, Fail("add " + files[i], status));
      progress.End();
      // Held back until the commit has succeeded, since an abort in update mode would make the
      // line untrue.
      done.push_back(std::string(replacing ? "replaced " : "added ") + name + " (" + std::to_string(imageSize) +
                     " bytes)");
    }
  }
  // The loop tests the flag before each file, so a signal during the last one is caught here,
  // ahead of the commit.
  if (Interrupted()) return Stopped(lib);
  if (ExitCode code = Finish(library, lib); code != kExitOk) return code;
  for (const std::string& line : done) std::printf("%s\n", line.c_str());
  return kExitOk;
}

ExitCode RunRemove(const std::string& library, const std::vector<std::string>& names, bool direct) {
  // All names are checked before the library is opened, so a malformed one changes nothing even in
  // direct mode.
  for (const std::string& name : names) {
    if (!IsEntryName(name)) return Fail(name, Status::Of(Status::Kind::InvalidName));
  }
  Library lib;
  if (ExitCode code = OpenForChange(library, direct, lib); code != kExitOk) return code;
  for (const std::string& name : names) {
    if (Interrupted()) return Stopped(lib);
    Status status = lib.Remove(name);
    // In update mode the abort also undoes the removals made before the failing name.
    if (!status.ok()) return Abandon(lib, Fail("remove " + name, status));
  }
  if (ExitCode code = Finish(library, lib); code != kExitOk) return code;
  for (const std::string& name : names) std::printf("removed %s\n", name.c_str());
  return kExitOk;
}

ExitCode RunExtract(const std::string& library, const std::vector<std::string>& names, const std::string& directory) {
  for (const std::string& name : names) {
    if (!IsEntryName(name)) return Fail(name, Status::Of(Status::Kind::InvalidName));
  }
  // The catalog says which entries there are; the archive beside it is what is extracted.
  std::vector<Entry> wanted;
  ExitCode result = kExitOk;
  {
    // This scope closes the catalog before extraction: Library::Extract is a static call that
    // takes the library's path, and `wanted` holds all it needs from here.
    Library lib;
    if (Status status = OpenForReading(library, lib); !status.ok()) return Fail(library, status);
    std::vector<Entry> entries;
    if (Status status = lib.Entries(entries); !status.ok()) return Fail(library, status);
    if (names.empty()) {
      for (const Entry& entry : entries) {
        if (!entry.deleted) wanted.push_back(entry);
      }
    }
    for (const std::string& name : names) {
      bool found = false;
      for (const Entry& entry : entries) {
        if (!entry.deleted && SameEntryName(entry.name, name)) {
          wanted.push_back(entry);
          found = true;
          break;
        }
      }
      // An unknown name does not stop the others; it only makes the final status kExitFaults.
      if (!found) result = Fail(name + ": no such entry in the catalog", kExitFaults);
    }
  }
  if (!MakeDirectories(directory)) return Fail(directory + ": cannot make the directory: " + std::strerror(errno),
                                               errno == ENOENT ? kExitNotFound : kExitAccess);
  uint64_t total = 0;
  for (const Entry& entry : wanted) total += entry.imageSize;
  std::vector<std::string> done;
  {
    Progress progress("extracting", wanted.size(), total);
    for (const Entry& entry : wanted) {
      // Files already written stay in the directory; the closing list of them is not printed.
      if (Interrupted()) return Fail("interrupted", kExitInterrupted);
      progress.Begin(entry.name, entry.imageSize);
      bool written = false;
      Status status = WhileInUse([&] { return Library::Extract(library, directory, entry.name, &written); });
      if (!status.ok()) return Fail("extract " + entry.name, status);
      progress.End();
      if (written) {
        done.push_back(directory + "/" + entry.name);
      } else {
        result = Fail(entry.name + ": the archive holds no member of that name", kExitFaults);
      }
    }
  }
  for (const std::string& line : done) std::printf("extracted %s\n", line.c_str());
  return result;
}

ExitCode RunList(const std::string& library, bool all, bool json) {
  Library lib;
  if (Status status = OpenForReading(library, lib); !status.ok()) return Fail(library, status);
  std::vector<Entry> entries;
  if (Status status = lib.Entries(entries); !status.ok()) return Fail(library, status);
  ArchiveScan scan;
  std::string error;
  // A failed scan does not end the listing: what would come from the archive is then shown as "-",
  // or as null in JSON.
  bool scanned = ScanArchive(ArchivePathOf(library), scan, error);

  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const Entry& entry : entries) {
      if (entry.deleted && !all) continue;
      nlohmann::json item = {{"ordinal", entry.ordinal}, {"name", entry.name}, {"deleted", entry.deleted},
                             {"imageSize", entry.imageSize}, {"block1Length", entry.block1Length},
                             {"block2Length", entry.block2Length}};
      // Deleted records are not looked up: members are found by name, and a live record may bear
      // the same name.
      const MemberHeader* member = (scanned && !entry.deleted) ? MemberNamed(scan, entry.name) : nullptr;
      if (member != nullptr) {
        item["method"] = member->method;
        item["packedSize"] = member->packedSize;
      } else {
        item["method"] = nullptr;
        item["packedSize"] = nullptr;
      }
      list.push_back(item);
    }
    nlohmann::json document = {{"library", library}, {"entries", list}};
    std::printf("%s\n", document.dump(2).c_str());
    return kExitOk;
  }

  std::printf("%5s  %-12s  %10s  %7s  %7s  %10s  %6s\n", "#", "name", "size", "block1", "block2", "packed",
              "ratio");
  // Both totals count only entries with a member, so the ratio compares like with like: 1000 bytes
  // packed to 400, plus 500 bytes without a member, gives 1000 into 400, 40.0%.
  uint64_t original = 0, packed = 0;
  size_t shown = 0;
  for (const Entry& entry : entries) {
    if (entry.deleted && !all) continue;
    const MemberHeader* member = (scanned && !entry.deleted) ? MemberNamed(scan, entry.name) : nullptr;
    std::string packedText = member ? std::to_string(member->packedSize) : "-";
    std::string ratio = member ? Ratio(member->packedSize, entry.imageSize) : "-";
    std::printf("%5u  %-12s  %10u  %7d  %7d  %10s  %6s%s\n", static_cast<unsigned>(entry.ordinal),
                entry.name.c_str(), static_cast<unsigned>(entry.imageSize), entry.block1Length, entry.block2Length,
                packedText.c_str(), ratio.c_str(), entry.deleted ? "  (deleted)" : "");
    ++shown;
    if (member != nullptr) {
      original += entry.imageSize;
      packed += member->packedSize;
    }
  }
  std::printf("%zu %s, %llu bytes packed into %llu", shown, shown == 1 ? "entry" : "entries",
              static_cast<unsigned long long>(original), static_cast<unsigned long long>(packed));
  if (original > 0) std::printf(" (%.1f%%)", 100.0 * static_cast<double>(packed) / static_cast<double>(original));
  std::printf("\n");
  return kExitOk;
}

ExitCode RunShow(const std::string& library, const std::string& name) {
  if (!IsEntryName(name)) return Fail(name, Status::Of(Status::Kind::InvalidName));
  Library lib;
  if (Status status = OpenForReading(library, lib); !status.ok()) return Fail(library, status);
  Entry entry;
  if (Status status = lib.Find(name, entry); !status.ok()) return Fail(name, status);
  std::vector<uint8_t> block1, block2;
  // Both blocks are read before anything is printed, so a failure leaves no half-written report.
  if (Status status = lib.ReadBlock(entry, 1, block1); !status.ok()) return Fail(name + ": block 1", status);
  if (Status status = lib.ReadBlock(entry, 2, block2); !status.ok()) return Fail(name + ": block 2", status);

  std::printf("name        %s\n", entry.name.c_str());
  std::printf("ordinal     %u\n", static_cast<unsigned>(entry.ordinal));
  std::printf("image size  %u bytes\n", static_cast<unsigned>(entry.imageSize));
  std::printf("block 1     %d bytes, length field at offset %d", entry.block1Length, entry.block1Offset);
  if (!block1.empty()) std::printf(", kind %d", KindOf(block1));
  if (KindOf(block1) == 1 && block1.size() >= 16) {
    // Bytes 12 to 15, lowest first: 00 01 00 00 gives 256. The cast keeps a top byte of 0x80 or
    // more from being shifted into the sign bit of an int.
    unsigned position = block1[12] | (block1[13] << 8) | (block1[14] << 16) | (static_cast<unsigned>(block1[15]) << 24);
    std::printf(", payload position %u", position);
  }
  std::printf("\nblock 2     %d bytes, length field at offset %d\n", entry.block2Length, entry.block2Offset);

  ArchiveScan scan;
  std::string error;
  const MemberHeader* member = nullptr;
  if (ScanArchive(ArchivePathOf(library), scan, error)) member = MemberNamed(scan, entry.name);
  if (member != nullptr) {
    // The ratio uses the original size from the member's header, where RunList takes the image
    // size from the catalog.
    std::printf("member      %s at offset %llu, %u bytes packed (%s), %s, attribute 0x%02x\n", member->method.c_str(),
                static_cast<unsigned long long>(member->offset), static_cast<unsigned>(member->packedSize),
                Ratio(member->packedSize, member->originalSize).c_str(),
                DosStampText(member->date, member->time).c_str(), member->attribute);
  } else {
    std::printf("member      none in the archive\n");
  }
  if (!block1.empty()) {
    std::printf("block 1 bytes:\n");
    HexDump(block1);
  }
  if (!block2.empty()) {
    std::printf("block 2 bytes:\n");
    HexDump(block2);
  }
  return kExitOk;
}

}  // namespace daruze::tools
