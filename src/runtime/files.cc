/*
 * Makes files and links under fresh names, answers questions about paths and file systems, and
 * converts times and attributes to their DOS form. File-system work goes through the Platform
 * passed in, and the makers report failure as false or an empty string. For a fresh name they draw
 * a candidate and let the creation itself find out whether it is taken, drawing again only on
 * EEXIST, so no other process can slip in between a check and the creation.
 */
#include "runtime/files.h"

#ifdef _WIN32
#include "runtime/windows/windows_platform.h"
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace daruze::runtime {
namespace {

// A seed for fresh names, which need only differ between the processes and attempts that may meet
// in one folder: the clock, where this process's stack lies (placed at random for each process),
// and a count of the seeds taken in the process. The processor's random source is not asked: in a
// virtual machine the question whether it has one costs microseconds.
uint64_t NameSeed() {
  // Keeps two seeds apart that are taken at the same clock tick and stack address. Relaxed order
  // is enough, as only the distinctness of the numbers matters.
  static std::atomic<uint64_t> taken{0};
  const uint64_t count = taken.fetch_add(1, std::memory_order_relaxed);
  uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  seed ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&count)) << 16;
  seed ^= count * 0x9E3779B97F4A7C15u;
  // Mixed, so that seeds a moment apart lead to unlike names.
  seed ^= seed >> 33;
  // The factor is odd and the shifts can be undone, so different inputs never mix to the same
  // seed.
  seed *= 0xFF51AFD7ED558CCDu;
  seed ^= seed >> 33;
  return seed;
}

}  // namespace

std::string TemporaryDirectory(Platform& platform) {
#ifdef _WIN32
  // GetTempPathW: TMP, TEMP or the user's profile, as every program on the machine finds it.
  (void)platform;
  return WindowsTemporaryDirectory();
#else
  // An unset or empty TMPDIR, or one that names no existing folder, falls back to /tmp.
  const char* dir = std::getenv("TMPDIR");
  FileInfo info;
  if (dir != nullptr && dir[0] != '\0' && platform.Stat(dir, info) == 0 && info.IsFolder()) {
    return dir;
  }
  return "/tmp";
#endif
}

// The empty file stays on disk to hold the name; the caller opens it again by its path and has to
// remove it.
std::string MakeTemporaryFileIn(Platform& platform, const std::string& directory) {
  std::string pattern = directory;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += "TOVXXXXXX";
  // MakeTemporary writes the chosen characters over the X's, so it needs a writable copy ended by
  // NUL.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = platform.MakeTemporary(name.data());
  if (fd < 0) return std::string();
  platform.Close(fd);
  return std::string(name.data());
}

// On success the file is either anonymous, kept alive by the open descriptor in `keeper`, or a
// named one found by `path`. DropOwnFile ends both kinds.
bool MakeOwnFile(Platform& platform, const std::string& directory, OwnFile& file) {
  file = OwnFile{};
  int keeper = platform.OpenAnonymous(directory.c_str(), 0600, file.path);
  if (keeper > 0) {
    file.keeper = keeper;
    return true;
  }
  // A file system without anonymous files says so with one of these; any other failure would
  // befall a named file as well.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  file.path = MakeTemporaryFileIn(platform, directory);
  return !file.path.empty();
}

// An anonymous file goes with its keeper; only the unlinking of a named one can return false. The
// record is emptied either way, so the path is lost even if the file could not be removed.
bool DropOwnFile(Platform& platform, OwnFile& file) {
  bool dropped = true;
  if (file.Anonymous()) {
    platform.Close(file.keeper);
  } else if (!file.path.empty()) {
    dropped = platform.Unlink(file.path.c_str()) == 0;
  }
  file = OwnFile{};
  return dropped;
}

// A link never replaces an existing file, and `name` is set only on success.
bool LinkUnderFreshName(Platform& platform, const std::string& from, const std::string& directory,
                        std::string& name) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr int kAttempts = 100;
  // The names only need to differ between the processes and attempts that may meet in one folder.
  uint64_t seed = NameSeed();
  std::string folder = directory;
  if (folder.empty() || folder.back() != '/') folder += '/';
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string candidate = folder + "TOV";
    for (int i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      // sizeof counts the closing NUL, so 62 characters remain. The low bits of such a generator
      // repeat after short periods, hence the shift.
      candidate += kLetters[(seed >> 33) % (sizeof kLetters - 1)];
    }
    if (platform.Link(from.c_str(), candidate.c_str()) == 0) {
      name = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// "a/b" gives "a", "/b" gives "/" and "b" gives ".". Both "/" and "." give themselves, which
// NearestExisting relies on to stop.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool FollowLinks(Platform& platform, const std::string& path, std::string& resolved) {
  constexpr int kMostLinks = 40;
  resolved = path;
  for (int links = 0; links < kMostLinks; ++links) {
    std::string target;
    if (platform.ReadLink(resolved.c_str(), target) != 0) {
      // EINVAL means that the path is no link, the other two that nothing is there yet. Either way
      // the chain has ended, and `resolved` names its end even if no file exists there.
      return errno == EINVAL || errno == ENOENT || errno == ENOTDIR;
    }
    // A relative target counts from the link's own folder: /a/link pointing to ../b/x becomes
    // /a/../b/x.
    if (target.empty() || target[0] != '/') {
      size_t slash = resolved.rfind('/');
      target = (slash == std::string::npos ? std::string() : resolved.substr(0, slash + 1)) + target;
    }
    resolved = target;
  }
  // Links that point at each other end here instead of going round for ever.
  errno = ELOOP;
  return false;
}

namespace {

// Climbs from folder to folder until something exists, because a file still to be made may lack
// its folders too. With only /a present, /a/b/c is tried, then /a/b, then /a.
bool NearestExisting(Platform& platform, std::string path, std::string& existing, FileInfo& info) {
  for (;;) {
    if (platform.Stat(path.c_str(), info) == 0) {
      existing = path;
      return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;
    std::string folder = DirectoryOf(path);
    // Nothing lies above "/" or "."; without this test the loop would not end.
    if (folder == path) return false;
    path = folder;
  }
}

}  // namespace

bool FreeBytes(Platform& platform, const std::string& path, uint64_t& bytes) {
  std::string existing;
  FileInfo found;
  SpaceInfo info;
  if (!NearestExisting(platform, path, existing, found) || platform.FileSystemStat(existing.c_str(), info) != 0) {
    return false;
  }
  bytes = info.available;
  return true;
}

// The destination may not exist yet, so its folder is asked. False also means that one of the two
// could not be asked.
bool SameFileSystem(Platform& platform, const std::string& file, const std::string& destination) {
  FileInfo a;
  FileInfo b;
  std::string existing;
  if (platform.Stat(file.c_str(), a) != 0) return false;
  if (!NearestExisting(platform, DirectoryOf(destination), existing, b)) return false;
  return a.device == b.device;
}

FileStamp StampOf(const FileInfo& info) {
  return FileStamp{info.device, info.file, info.size, info.modified, info.changed};
}

DosStamp PackDosStamp(time_t moment) {
  struct tm local;
#ifdef _WIN32
  const bool known = localtime_s(&local, &moment) == 0;
#else
  const bool known = localtime_r(&moment, &local) != nullptr;
#endif
  // DOS years count from 1980 and tm_year from 1900, hence 80. Earlier moments, and those without
  // a local time, become 1 January 1980, 00:00; `known` is tested first because `local` is not
  // filled in otherwise.
  if (!known || local.tm_year < 80) {
    return DosStamp{0, static_cast<uint16_t>((0 << 9) | (1 << 5) | 1)};
  }
  // Seven bits hold years up to 1980 + 127 = 2107, a tm_year of 207. Later moments become the last
  // one the format holds, 31 December 2107, 23:59:58.
  if (local.tm_year > 207) {
    return DosStamp{static_cast<uint16_t>((23 << 11) | (59 << 5) | 29),
                    static_cast<uint16_t>((127 << 9) | (12 << 5) | 31)};
  }
  DosStamp stamp;
  // Five bits hold the seconds in steps of two, so an odd second is rounded down: 13:45:31 is
  // stored as 0x6DAF and read back as 13:45:30.
  stamp.time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  stamp.date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  return stamp;
}

time_t UnpackDosStamp(DosStamp stamp) {
  struct tm local = {};
  local.tm_year = ((stamp.date >> 9) & 0x7F) + 80;
  local.tm_mon = ((stamp.date >> 5) & 0x0F) - 1;
  local.tm_mday = stamp.date & 0x1F;
  local.tm_hour = (stamp.time >> 11) & 0x1F;
  local.tm_min = (stamp.time >> 5) & 0x3F;
  local.tm_sec = (stamp.time & 0x1F) * 2;
  // The stamp is local time and does not say whether daylight saving time held; -1 leaves that to
  // mktime.
  local.tm_isdst = -1;
  return mktime(&local);
}

uint8_t DosAttributeOf(const FileInfo& info) {
  uint8_t attribute = kDosArchive;
  if ((info.permissions & kOwnerWrite) == 0) attribute |= kDosReadOnly;
  return attribute;
}

namespace {

// Candidate names "TOV" and six characters, from the clock and a random seed; a name some file has
// already is passed over by the caller.
class FreshNames {
 public:
  FreshNames() {
    seed_ = NameSeed();
  }
  std::string Next() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    seed_ = seed_ * 6364136223846793005u + 1442695040888963407u;
    std::string name = "TOV";
    // One step of the generator serves all six characters, with shifts from 10 to 40 that pass
    // over the weak low bits.
    for (int i = 0; i < 6; ++i) name += kLetters[(seed_ >> (10 + 6 * i)) % (sizeof kLetters - 1)];
    return name;
  }
  static constexpr int kAttempts = 100;

 private:
  uint64_t seed_;
};

}  // namespace

std::string MakeFileInFolder(Platform& platform, FileHandle directory, FileHandle& fd) {
  FreshNames names;
  for (int attempt = 0; attempt < FreshNames::kAttempts; ++attempt) {
    std::string name = names.Next();
    // With the exclusive flag a name already taken fails with EEXIST instead of opening somebody
    // else's file.
    fd = platform.OpenIn(directory, name.c_str(), kOpenReadWrite | kOpenCreate | kOpenExclusive, 0666);
    if (fd > 0) return name;
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

// `name` is overwritten at each attempt, so it means something only when the result is true.
bool LinkInFolderUnderFreshName(Platform& platform, FileHandle fd, FileHandle directory, std::string& name) {
  FreshNames names;
  for (int attempt = 0; attempt < FreshNames::kAttempts; ++attempt) {
    name = names.Next();
    if (platform.LinkIn(fd, directory, name.c_str()) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Returns the whole path. With a null `fd` the file is closed and left empty on disk; otherwise
// the caller owns the open handle.
std::string MakeFileIn(Platform& platform, const std::string& directory, FileHandle* fd) {
  std::string base = directory;
  if (base.empty() || base.back() != '/') base += '/';
  FreshNames names;
  for (int attempt = 0; attempt < FreshNames::kAttempts; ++attempt) {
    std::string path = base + names.Next();
    FileHandle made = platform.Open(path.c_str(), kOpenReadWrite | kOpenCreate | kOpenExclusive, 0666);
    if (made > 0) {
      if (fd != nullptr) {
        *fd = made;
      } else {
        platform.Close(made);
      }
      return path;
    }
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

// The permissions a file created with 0666 ends up with: a mask of 022 gives 0644.
Permissions NewFileMode(Platform& platform) { return 0666 & ~platform.CreationMask(); }

}  // namespace daruze::runtime
