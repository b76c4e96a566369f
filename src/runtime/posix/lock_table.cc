#include "runtime/posix/lock_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace daruze::runtime {

LockTable& LockTable::Process() {
  // Never destroyed: handles may close while the process's static objects are torn down.
  static LockTable* table = new LockTable;
  return *table;
}

LockKind LockTable::Strongest(const Range& range) {
  LockKind strongest = LockKind::Unlock;
  for (const auto& [handle, kind] : range.holders) {
    if (kind == LockKind::Exclusive) return kind;
    strongest = LockKind::Shared;
  }
  return strongest;
}

int LockTable::Apply(int fd, const std::pair<int64_t, int64_t>& where, Range& range, bool wait) {
  const LockKind want = Strongest(range);
  if (want == range.held) return 0;
  // A shared lock is taken through a handle open for reading, an exclusive one through a handle open
  // for writing: through one of the holders that asked for it.
  int through = fd;
  for (const auto& [handle, kind] : range.holders) {
    if (kind == want) {
      through = handle;
      break;
    }
  }
  struct flock lock = {};
  lock.l_type = static_cast<short>(want == LockKind::Shared      ? F_RDLCK
                                   : want == LockKind::Exclusive ? F_WRLCK
                                                                 : F_UNLCK);
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(where.first);
  lock.l_len = static_cast<off_t>(where.second);
  int r;
  do {
    r = ::fcntl(through, wait ? F_SETLKW : F_SETLK, &lock);
  } while (r < 0 && errno == EINTR);
  if (r != 0) {
    // Another process holds the range: POSIX allows either number for it.
    if (errno == EACCES) errno = EAGAIN;
    return -1;
  }
  range.held = want;
  return 0;
}

void LockTable::Tidy(const Key& key) {
  auto file = files_.find(key);
  if (file == files_.end()) return;
  std::erase_if(file->second.ranges, [](const auto& entry) { return entry.second.holders.empty(); });
  if (!file->second.ranges.empty()) return;
  for (int handle : file->second.closing) ::close(handle);
  files_.erase(file);
}

int LockTable::Lock(int fd, LockKind kind, int64_t start, int64_t length, bool wait) {
  if (start < 0 || length <= 0) {
    errno = EINVAL;
    return -1;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) return -1;
  const Key key{info.st_dev, info.st_ino};
  const std::pair<int64_t, int64_t> where{start, length};
  std::unique_lock<std::mutex> hold(mutex_);
  if (kind == LockKind::Unlock) {
    auto file = files_.find(key);
    if (file == files_.end()) return 0;
    auto range = file->second.ranges.find(where);
    if (range == file->second.ranges.end() || range->second.holders.erase(fd) == 0) return 0;
    int result = Apply(fd, where, range->second, false);
    int error = errno;
    Tidy(key);
    changed_.notify_all();
    errno = error;
    return result;
  }
  // Another handle of the process that holds the range in a way that excludes this lock is waited
  // for (or refused), as another process is by the system.
  for (;;) {
    const Range& range = files_[key].ranges[where];
    bool conflict = false;
    for (const auto& [handle, held] : range.holders) {
      if (handle != fd && (kind == LockKind::Exclusive || held == LockKind::Exclusive)) conflict = true;
    }
    if (!conflict) break;
    if (!wait) {
      Tidy(key);
      errno = EAGAIN;
      return -1;
    }
    changed_.wait(hold);
  }
  Range& range = files_[key].ranges[where];
  std::optional<LockKind> before;
  if (auto mine = range.holders.find(fd); mine != range.holders.end()) before = mine->second;
  range.holders[fd] = kind;
  if (Apply(fd, where, range, wait) != 0) {
    int error = errno;
    if (before) {
      range.holders[fd] = *before;
    } else {
      range.holders.erase(fd);
    }
    Tidy(key);
    errno = error;
    return -1;
  }
  changed_.notify_all();
  return 0;
}

int LockTable::Close(int fd) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    struct stat info;
    if (!files_.empty() && ::fstat(fd, &info) == 0) {
      const Key key{info.st_dev, info.st_ino};
      if (auto file = files_.find(key); file != files_.end()) {
        bool held = false;
        for (auto& [where, range] : file->second.ranges) {
          if (range.holders.erase(fd) != 0) Apply(fd, where, range, false);
          held = held || !range.holders.empty();
        }
        changed_.notify_all();
        if (held) {
          // Closed now, the handle would take the other handles' locks with it.
          file->second.closing.push_back(fd);
          return 0;
        }
        Tidy(key);
      }
    }
  }
  return ::close(fd);
}

}  // namespace daruze::runtime
