// Batches of the C++ interface: many images added, many entries extracted, on several threads at
// once, with the same files as one at a time.
//
// Adding: what a compression writes depends only on its input and on the coder's 59 mirror bytes,
// which are the input bytes the compressions before it last stored at ring positions 0-58. So the
// mirror bytes each image's compression starts from are worked out in order from the images ahead
// of it (their lengths and last bytes), workers compress the images on coders of their own given
// those bytes, and the engine adds the compressed members one by one in the order given, as the
// catalog and the archive require. The engine's coder is left with the mirror bytes the last
// compression leaves, as though it had made them all.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daruze/daruze.hpp"
#include "library/engine.h"
#include "library/status.h"
#include "runtime/threads.h"

namespace daruze::library {

// The coder's level for a level of the interface.
constexpr compression::Level CoderLevel(daruze::Level level) {
  static_assert(static_cast<int>(daruze::Level::Exact) == static_cast<int>(compression::Level::Exact) &&
                static_cast<int>(daruze::Level::Fast) == static_cast<int>(compression::Level::Fast) &&
                static_cast<int>(daruze::Level::Best) == static_cast<int>(compression::Level::Best));
  return static_cast<compression::Level>(level);
}

// Sets a coder's level for one update when one is given, and puts the standing one back after.
class LevelScope {
 public:
  LevelScope(compression::StreamCoder& coder, std::optional<daruze::Level> level)
      : coder_(coder), standing_(coder.level()) {
    if (level) coder.SetLevel(CoderLevel(*level));
  }
  ~LevelScope() { coder_.SetLevel(standing_); }
  LevelScope(const LevelScope&) = delete;
  LevelScope& operator=(const LevelScope&) = delete;

 private:
  compression::StreamCoder& coder_;
  compression::Level standing_;
};

// How many threads a batch of `items` runs on when `wanted` were asked for (0: as many as the
// engine's options give, and when those give 0 too, one for each core).
unsigned ThreadsFor(const Engine& engine, unsigned wanted, size_t items);

class BatchUpdate {
 public:
  explicit BatchUpdate(Engine& engine) : engine_(engine), machine_(engine.Machine()) {}

  // Adds the images in order; stops at the first that fails.
  daruze::Status Run(std::span<const Image> images, unsigned threads, size_t* added, const Progress& progress);

 private:
  // One image added by the engine itself, as a single update would add it.
  daruze::Status AddOne(const Image& image);

  Engine& engine_;
  runtime::Platform& machine_;
};

class BatchExtract {
 public:
  BatchExtract(Engine& engine, std::string archivePath)
      : engine_(engine), machine_(engine.Machine()), archivePath_(std::move(archivePath)) {}

  // Extracts each name into the file NAME of the open folder `folder` (see
  // Platform::OpenDirectory); goes on past one that fails.
  daruze::Status Run(std::span<const std::string> names, int folder, unsigned threads,
                     std::vector<daruze::Status>* each, const Progress& progress);
  // Run into DIRECTORY, opened once for every name.
  daruze::Status Run(std::span<const std::string> names, const std::string& directory, unsigned threads,
                     std::vector<daruze::Status>* each, const Progress& progress);

 private:
  Engine& engine_;
  runtime::Platform& machine_;
  std::string archivePath_;
  int folderError_ = 0;  // why the folder could not be opened, when it could not
};

// What a thread beside the engine works with: a coder and a member archive of its own, on the
// machine, watched for the error numbers of failed calls; the coder's fault reports show nothing.
struct Worker {
  explicit Worker(runtime::Platform& machine);
  WatchedPlatform watch;
  compression::StreamCoder coder;
  archive::MemberArchive archive;
};

// Runs `work(thread, i)` for i in [0, count) on up to `threads` threads (the calling one among them,
// thread 0), each index once; returns when every one is done. Threads the system cannot start are
// done without: the work goes on with those that started, the calling one at least, whose numbers
// stay 0 to one less than their count. A thread beside the calling one whose `work` returns false
// lacks what it needs to go on (file descriptors, memory): the index is given to another thread and
// it takes no more. The calling thread's results stand whatever `work` returns.
void OnThreads(unsigned threads, size_t count, const std::function<bool(unsigned thread, size_t i)>& work);

// Whether a call failed for want of what a thread of its own needs (descriptors, memory), which one
// thread fewer may leave to the others.
bool LacksResources(int error);

// Starts a thread running `body` in `threads`, one of the `wanted` a batch starts beside the calling
// thread; false when the system cannot start one.
bool StartThread(runtime::ThreadGroup& threads, unsigned wanted, std::function<void()> body);

// For tests: `refuse(started, wanted)` is asked before each start of StartThread, and a start it
// returns true for fails as though the system had no room for another thread. An empty function
// ends the refusals.
void SetThreadStartRefusal(std::function<bool(size_t started, unsigned wanted)> refuse);

}  // namespace daruze::library
