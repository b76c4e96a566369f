// A platform that lets one call at a time through to another, for the test platforms (the file
// system in memory, the fault platform), which serve one thread, under a batch's threads.
#pragma once

#include <mutex>

#include "runtime/platform.h"

namespace daruze::runtime {

// Forwards a call to the target while holding one mutex, so a target with plain, unguarded fields
// can be used from several threads. The lock covers a single call: a sequence such as Seek then
// Read can still be split by another thread that uses the same handle.
class LockedPlatform final : public Platform {
 private:
  // errno is the calling thread's own, so what the target leaves in it stays the caller's.
  template <typename Call>
  auto Locked(Call call) {
    // Held until the target has returned and the result is ready; the guard also lets go when the
    // call throws.
    std::lock_guard<std::mutex> hold(mutex_);
    return call();
  }

 public:
  // The target is borrowed and has to outlive this object. Calls made to it directly bypass the
  // mutex, so threads that share it must all come through here.
  explicit LockedPlatform(Platform& target) : target_(target) {}

  FileHandle Open(const char* path, OpenFlags flags, Permissions permissions) override {
    return Locked([&] { return target_.Open(path, flags, permissions); });
  }
  int64_t Read(FileHandle file, void* buffer, size_t count) override {
    return Locked([&] { return target_.Read(file, buffer, count); });
  }
  // The offset travels with the call, so threads that share a handle need no agreement on its
  // position.
  int64_t ReadAt(FileHandle file, void* buffer, size_t count, int64_t offset) override {
    return Locked([&] { return target_.ReadAt(file, buffer, count, offset); });
  }
  int64_t Write(FileHandle file, const void* buffer, size_t count) override {
    return Locked([&] { return target_.Write(file, buffer, count); });
  }
  // Two files are touched under the one lock, so no other call through here sees the copy half
  // done.
  int64_t CopyRange(FileHandle destination, FileHandle source, int64_t count) override {
    return Locked([&] { return target_.CopyRange(destination, source, count); });
  }
  int64_t Seek(FileHandle file, int64_t offset, SeekFrom from) override {
    return Locked([&] { return target_.Seek(file, offset, from); });
  }
  int Close(FileHandle file) override { return Locked([&] { return target_.Close(file); }); }
  int Stat(const char* path, FileInfo& info) override { return Locked([&] { return target_.Stat(path, info); }); }
  int FileStat(FileHandle file, FileInfo& info) override {
    return Locked([&] { return target_.FileStat(file, info); });
  }
  int FileSystemStat(const char* path, SpaceInfo& info) override {
    return Locked([&] { return target_.FileSystemStat(path, info); });
  }
  int Rename(const char* from, const char* to) override { return Locked([&] { return target_.Rename(from, to); }); }
  int Link(const char* from, const char* to) override { return Locked([&] { return target_.Link(from, to); }); }
  int Unlink(const char* path) override { return Locked([&] { return target_.Unlink(path); }); }
  // The string is filled under the lock but read by the caller after it, so threads need strings
  // of their own.
  int ReadLink(const char* path, std::string& target) override {
    return Locked([&] { return target_.ReadLink(path, target); });
  }
  int Truncate(FileHandle file, int64_t length) override {
    return Locked([&] { return target_.Truncate(file, length); });
  }
  int Sync(FileHandle file) override { return Locked([&] { return target_.Sync(file); }); }
  // The name is made and the file opened in one locked call, so counters the target keeps for
  // names do not race.
  FileHandle MakeTemporary(char* pattern) override { return Locked([&] { return target_.MakeTemporary(pattern); }); }
  FileHandle OpenAnonymous(const char* directory, Permissions permissions, std::string& path) override {
    return Locked([&] { return target_.OpenAnonymous(directory, permissions, path); });
  }
  // The mutex stays held while the target waits, so `wait` needs a target that answers at once, as
  // MemoryPlatform does with EDEADLK; a blocked call would also hold up the unlock it waits for.
  int LockRange(FileHandle file, LockKind kind, int64_t start, int64_t length, bool wait) override {
    return Locked([&] { return target_.LockRange(file, kind, start, length, wait); });
  }
  int SetFileTimes(FileHandle file, int64_t modified) override {
    return Locked([&] { return target_.SetFileTimes(file, modified); });
  }
  int ChangeMode(const char* path, Permissions permissions) override {
    return Locked([&] { return target_.ChangeMode(path, permissions); });
  }
  int MakeDirectory(const char* path, Permissions permissions) override {
    return Locked([&] { return target_.MakeDirectory(path, permissions); });
  }
  int CheckFolderWritable(const char* path) override {
    return Locked([&] { return target_.CheckFolderWritable(path); });
  }
  // The whole list is gathered under one lock, so a rename through here cannot fall in the middle
  // of it.
  int ListDirectory(const char* path, std::vector<std::string>& names) override {
    return Locked([&] { return target_.ListDirectory(path, names); });
  }
  FileHandle OpenDirectory(const char* path) override { return Locked([&] { return target_.OpenDirectory(path); }); }
  // MemoryPlatform keeps the folder in a field while it resolves the name. The lock keeps another
  // thread's relative path from being resolved against that folder.
  FileHandle OpenIn(FileHandle directory, const char* name, OpenFlags flags, Permissions permissions) override {
    return Locked([&] { return target_.OpenIn(directory, name, flags, permissions); });
  }
  int StatIn(FileHandle directory, const char* name, FileInfo& info) override {
    return Locked([&] { return target_.StatIn(directory, name, info); });
  }
  int RenameIn(FileHandle directory, const char* from, const char* to) override {
    return Locked([&] { return target_.RenameIn(directory, from, to); });
  }
  int UnlinkIn(FileHandle directory, const char* name) override {
    return Locked([&] { return target_.UnlinkIn(directory, name); });
  }
  int MakeDirectoryIn(FileHandle directory, const char* name, Permissions permissions) override {
    return Locked([&] { return target_.MakeDirectoryIn(directory, name, permissions); });
  }
  FileHandle OpenAnonymousIn(FileHandle directory, Permissions permissions) override {
    return Locked([&] { return target_.OpenAnonymousIn(directory, permissions); });
  }
  int LinkIn(FileHandle file, FileHandle directory, const char* name) override {
    return Locked([&] { return target_.LinkIn(file, directory, name); });
  }
  int PathInFolder(FileHandle directory, const char* name, std::string& path) override {
    return Locked([&] { return target_.PathInFolder(directory, name, path); });
  }
  int FileChangeMode(FileHandle file, Permissions permissions) override {
    return Locked([&] { return target_.FileChangeMode(file, permissions); });
  }
  Permissions CreationMask() override { return Locked([&] { return target_.CreationMask(); }); }
  int64_t Now() override { return Locked([&] { return target_.Now(); }); }
  void* Allocate(size_t size) override { return Locked([&] { return target_.Allocate(size); }); }
  // FaultPlatform counts outstanding blocks in a plain integer, so Release takes the same mutex as
  // Allocate.
  void Release(void* block) override {
    std::lock_guard<std::mutex> hold(mutex_);
    target_.Release(block);
  }
  void ShowFault(const char* text, const char* caption) override {
    std::lock_guard<std::mutex> hold(mutex_);
    target_.ShowFault(text, caption);
  }

 private:
  Platform& target_;
  // Not recursive: a target that called back into this object on the same thread would deadlock.
  std::mutex mutex_;
};

}  // namespace daruze::runtime
