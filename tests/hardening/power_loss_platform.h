// A platform for tests that keeps account of what a power loss would keep of the caller's catalog
// and archive. A file's bytes survive as they were when the file was last flushed (fsync of the
// file); a directory's entries as they were when the directory was last flushed, and any of the
// changes made to it since may survive too, in any combination (the order a disk writes them in
// is not known). Everything else is thrown away.
//
// Before every call it passes on, it can run a check of the pairs a power loss at that moment
// would leave.
#pragma once

#include <sys/stat.h>

#include <compare>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library_scenario.h"
#include "runtime/testing/fault_platform.h"

namespace daruze::hardening {

class PowerLossPlatform final : public runtime::HookedPlatform {
 public:
  // What is left of one of the caller's files: its old bytes, its new bytes, or neither (torn,
  // lost or never flushed).
  enum class Kept { Old, New, Neither };
  struct Survivor {
    Kept catalog;
    Kept archive;
  };

  // Watches the catalog and the archive at these paths (as the library names them, links followed),
  // which hold `old` now, durable, and are to hold `fresh`.
  PowerLossPlatform(runtime::Platform& real, const std::string& catalog, const std::string& archive,
                    const FilePair& old, const FilePair& fresh);

  // Every pair a power loss at this moment could leave.
  std::vector<Survivor> Survivors() const;
  // Runs before every call from now on.
  void OnEveryCall(std::function<void()> check) { check_ = std::move(check); }
  // Judges the archive as LHA tools read it: its first `view(bytes)` bytes. Bytes written behind
  // them since the last flush leave them as they were; a single byte written since the last flush
  // reaches the disk or does not, whole.
  void ViewArchive(std::function<size_t(const Bytes&)> view) { view_ = std::move(view); }
  // What recovery makes of a journal at `path` (beside the archive) that a power loss leaves: the
  // lengths it cuts the catalog and the archive back to (the archive's last byte then its end
  // byte), or none when it leaves both as they are. Each pair is judged as recovery leaves it.
  struct Cut {
    int64_t catalog = 0;
    int64_t archive = 0;
  };
  void WatchJournal(const std::string& path, std::function<std::optional<Cut>(const Bytes&)> recover);

  int Open(const char* path, runtime::OpenFlags flags, runtime::Permissions permissions) override;
  int64_t Write(int fd, const void* buffer, size_t count) override;
  int64_t CopyRange(int destination, int source, int64_t count) override;
  int Truncate(int fd, int64_t length) override;
  int Sync(int fd) override;
  int Rename(const char* from, const char* to) override;
  int Link(const char* from, const char* to) override;
  int Unlink(const char* path) override;

 private:
  struct Inode {
    dev_t device = 0;
    ino_t number = 0;
    auto operator<=>(const Inode&) const = default;
  };
  // A change to the entry of one watched name: it names `inode` from then on, or nothing.
  struct Change {
    std::string name;
    std::optional<Inode> inode;
  };
  // One directory change that a power loss keeps whole or not at all (a rename within one folder
  // takes one name away and gives another).
  using Step = std::vector<Change>;
  struct Folder {
    std::string path;
    Inode inode;
    std::map<std::string, std::optional<Inode>> durable;  // the watched names in it, as last flushed
    std::vector<Step> pending;                            // their changes since
  };

  int Before(const runtime::CallSite& site) override;

  static std::optional<Inode> InodeOf(const char* path, bool followLink);
  static std::optional<Inode> InodeOf(int fd);
  Folder* FolderOf(const std::string& path);
  bool Watched(const std::string& path) const {
    return path == catalog_ || path == archive_ || (!journal_.empty() && path == journal_);
  }
  // The contents a power loss may leave in the file `inode` names (none: no file).
  std::vector<std::optional<Bytes>> Contents(const std::optional<Inode>& inode) const;
  // A file's flushed bytes cut back to `length`, when no change since the flush reaches in front of
  // `from`; none otherwise.
  std::optional<Bytes> CutBack(const std::optional<Inode>& inode, int64_t length, int64_t from) const;
  Kept JudgeBytes(const std::optional<Bytes>& bytes, const std::optional<Bytes>& old,
                  const std::optional<Bytes>& fresh) const;
  // Records `steps` in the folders they belong to.
  void Record(const std::vector<Change>& changes);
  Kept Judge(const std::optional<Inode>& inode, const std::optional<Bytes>& old,
             const std::optional<Bytes>& fresh) const;
  // The archive's outcomes, judged as the view sees it: one, or two when one byte may have reached
  // the disk.
  std::vector<Kept> JudgeArchive(const std::optional<Inode>& inode) const;
  void Changed(const Inode& inode, int64_t from, size_t count);

  std::string catalog_;
  std::string archive_;
  FilePair old_;
  FilePair fresh_;
  std::vector<Folder> folders_;          // of the catalog, then of the archive when it is another
  std::map<Inode, Bytes> flushed_;       // each file's bytes as last flushed
  std::set<Inode> changedSinceFlush_;
  std::map<Inode, int64_t> lowestChange_;  // the first byte changed since the last flush
  std::map<Inode, std::pair<int64_t, size_t>> onlyChange_;  // the one write since it, if just one
  std::map<Inode, int> changes_;
  std::function<size_t(const Bytes&)> view_;
  std::string journal_;
  std::function<std::optional<Cut>(const Bytes&)> recover_;
  std::function<void()> check_;
};

}  // namespace daruze::hardening
