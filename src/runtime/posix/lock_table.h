// Locks of each handle, on the locks POSIX promises: fcntl(2) F_SETLK locks, which belong to the
// process and the file, not to the handle. Of those, two handles of one file in one process never
// conflict, a lock of the process on a byte replaces the one it held there, and closing any handle
// of the file drops every lock the process holds on it. The table keeps each handle's locks itself,
// decides between the handles of the process, and asks the system only for what the process as a
// whole holds (the strongest lock on each range); a handle of a file that still holds locks
// through another handle is closed only once the last of them goes.
//
// Ranges are taken whole: a handle locks and unlocks the same ranges (the library locks single
// bytes). Thread-safe.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/platform.h"

namespace daruze::runtime {

class LockTable {
 public:
  // The table of the process.
  static LockTable& Process();

  // Platform::LockRange on `fd`.
  int Lock(int fd, LockKind kind, int64_t start, int64_t length, bool wait);
  // close(2) of `fd`, its locks given up first; held back while other handles of its file hold
  // locks (0 then).
  int Close(int fd);

 private:
  struct Range {
    std::map<int, LockKind> holders;        // by handle: Shared or Exclusive
    LockKind held = LockKind::Unlock;       // what the process holds of the system
  };
  struct File {
    std::map<std::pair<int64_t, int64_t>, Range> ranges;  // by start and length
    std::vector<int> closing;  // handles whose close waits for the file's last lock
  };
  using Key = std::pair<dev_t, ino_t>;

  // The strongest lock of the range's holders.
  static LockKind Strongest(const Range& range);
  // Asks the system for the range's strongest lock, through a handle that may take it (`fd` when
  // none of the holders is needed).
  static int Apply(int fd, const std::pair<int64_t, int64_t>& where, Range& range, bool wait);
  // Forgets the ranges no handle holds; once the file has none, closes the handles held back.
  void Tidy(const Key& key);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Key, File> files_;
};

}  // namespace daruze::runtime
