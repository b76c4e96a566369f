#include "library/maintenance/batch.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "archive/member_archive.h"
#include "compression/stream_coder.h"
#include "format/catalog_record.h"
#include "format/little_endian.h"
#include "format/names.h"
#include "library/library_paths.h"
#include "runtime/stream.h"

namespace daruze::library {
namespace {


// What a worker thread works with: the machine through a watch of its own, and a coder and a member
// archive of its own. The coder's fault reports are not shown: the results say what failed.
// An image's length and its last bytes, as far as the coder's mirror bytes depend on them.
struct Tail {
  uint64_t length = 0;
  std::vector<uint8_t> bytes;
};

bool ReadTail(runtime::Platform& platform, const Image& image, Tail& tail) {
  if (image.path.empty()) {
    const std::span<const uint8_t> bytes = image.image.u8();
    tail.length = bytes.size();
    size_t keep = std::min<size_t>(bytes.size(), compression::MatchTrees::kRingSize);
    tail.bytes.assign(bytes.end() - static_cast<ptrdiff_t>(keep), bytes.end());
    return true;
  }
  int fd = platform.Open(image.path.c_str(), runtime::kOpenRead, 0);
  if (fd < 0) return false;
  runtime::FileInfo info;
  bool read = platform.FileStat(fd, info) == 0 && info.IsRegular();
  if (read) {
    tail.length = static_cast<uint64_t>(info.size);
    size_t keep = static_cast<size_t>(std::min<uint64_t>(tail.length, compression::MatchTrees::kRingSize));
    tail.bytes.resize(keep);
    read = platform.ReadAt(fd, tail.bytes.data(), keep, static_cast<int64_t>(tail.length - keep)) ==
           static_cast<int64_t>(keep);
  }
  platform.Close(fd);
  return read;
}

archive::MemberSource SourceOf(const Image& image) {
  return archive::MemberSource{image.name, image.path.empty() ? nullptr : image.path.c_str(), image.image.u8()};
}

EntryContent DataOf(const Image& image) {
  return EntryContent{static_cast<int32_t>(image.blocks.block1.size()), image.blocks.block1.u8().data(),
                   static_cast<int32_t>(image.blocks.block2.size()), image.blocks.block2.u8().data(), 0};
}

}  // namespace

Worker::Worker(runtime::Platform& machine) : watch(machine), coder(watch), archive(watch, coder) {
  watch.SetFaultHandler([](std::string_view, std::string_view) {});
}

unsigned ThreadsFor(const Engine& engine, unsigned wanted, size_t items) {
  // One item is one thread's work: the cores are not asked for it (each asking reads a file).
  if (items <= 1) return 1;
  if (wanted == 0) wanted = engine.GetOptions().threads;
  static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  unsigned threads = wanted != 0 ? wanted : cores;
  return static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(items, 1)));
}

namespace {

std::mutex refusalMutex;
std::function<bool(size_t, unsigned)> refusal;
std::atomic<bool> refusing{false};

}  // namespace

void SetThreadStartRefusal(std::function<bool(size_t started, unsigned wanted)> refuse) {
  std::lock_guard<std::mutex> lock(refusalMutex);
  refusal = std::move(refuse);
  refusing.store(static_cast<bool>(refusal), std::memory_order_release);
}

bool StartThread(runtime::ThreadGroup& threads, unsigned wanted, std::function<void()> body) {
  if (refusing.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(refusalMutex);
    if (refusal && refusal(threads.size(), wanted)) {
      errno = EAGAIN;
      return false;
    }
  }
  return threads.Start(std::move(body));
}

bool LacksResources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

void OnThreads(unsigned threads, size_t count, const std::function<bool(unsigned thread, size_t i)>& work) {
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::vector<size_t> handedBack;  // indexes given up by threads that could not go on
  std::atomic<bool> anyHandedBack{false};
  auto take = [&](size_t& i) {
    if (anyHandedBack.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!handedBack.empty()) {
        i = handedBack.back();
        handedBack.pop_back();
        return true;
      }
    }
    return (i = next.fetch_add(1)) < count;
  };
  auto run = [&](unsigned thread) {
    for (size_t i; take(i);) {
      if (work(thread, i) || thread == 0) continue;
      std::lock_guard<std::mutex> lock(mutex);
      handedBack.push_back(i);
      anyHandedBack.store(true, std::memory_order_release);
      return;
    }
  };
  runtime::ThreadGroup others;
  for (unsigned t = 1; t < threads; ++t) {
    if (!StartThread(others, threads - 1, [&run, t] { run(t); })) break;
  }
  run(0);
  others.Join();
  // What a thread gave up after the calling one had run out of work.
  run(0);
}

daruze::Status BatchUpdate::AddOne(const Image& image) {
  EntryContent data = DataOf(image);
  return PublicStatus(engine_.Update(data, SourceOf(image)));
}

daruze::Status BatchUpdate::Run(std::span<const Image> images, unsigned threads, size_t* added,
                                const Progress& progress) {
  std::vector<uint64_t> lengths;
  auto report = [&](size_t i) {
    if (added != nullptr) *added = i + 1;
    if (progress) progress(images[i].name, i < lengths.size() ? lengths[i] : images[i].image.size());
  };
  const compression::Level level = engine_.coder.level();
  threads = ThreadsFor(engine_, threads, images.size());

  // The mirror bytes each compression starts from, as far as the images can be read ahead; from
  // the first that cannot, the images are added one at a time (and that one fails as it would).
  std::vector<compression::StreamCoder::Mirror> mirrors{engine_.coder.MirrorBytes()};
  if (threads > 1) {
    for (const Image& image : images) {
      Tail tail;
      if (!ReadTail(machine_, image, tail)) break;
      lengths.push_back(tail.length);
      mirrors.push_back(compression::StreamCoder::MirrorAfter(mirrors.back(), tail.bytes.data(), tail.length));
    }
  }
  const size_t parallel = threads > 1 ? lengths.size() : 0;

  // Workers compress ahead of the engine, no further than a few images each.
  struct Slot {
    bool ready = false;
    EngineStatus status;
    int error = 0;
    archive::PackedMember member;
  };
  std::vector<Slot> slots(parallel);
  std::mutex mutex;
  // The engine waits for the next image's slot, the workers for room in the window: each is woken
  // only by what it waits for, not every thread by every change.
  std::condition_variable slotReady;
  std::condition_variable roomMade;
  size_t next = 0;
  size_t consumed = 0;
  bool stop = false;
  const size_t window = size_t{threads} * 2;
  auto work = [&] {
    auto worker = std::make_unique<Worker>(machine_);
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex);
        roomMade.wait(lock, [&] { return stop || next >= parallel || next < consumed + window; });
        if (stop || next >= parallel) return;
        i = next++;
      }
      Slot done;
      worker->coder.SetMirrorBytes(mirrors[i]);
      worker->coder.SetLevel(level);
      worker->watch.ClearError();
      done.status = worker->archive.writer.PackMember(SourceOf(images[i]), done.member);
      done.error = worker->watch.LastError();
      done.ready = true;
      bool awaited;
      {
        std::lock_guard<std::mutex> lock(mutex);
        slots[i] = std::move(done);
        awaited = i == consumed;
      }
      if (awaited) slotReady.notify_one();
    }
  };
  // The images are compressed ahead on the threads that can be started; without any, the session
  // adds them all one at a time.
  runtime::ThreadGroup workers;
  for (unsigned t = 0; t < threads && parallel > 0; ++t) {
    if (!StartThread(workers, threads, work)) break;
  }

  daruze::Status result;
  size_t i = 0;
  for (; i < parallel && !workers.empty() && result.ok(); ++i) {
    Slot slot;
    {
      std::unique_lock<std::mutex> lock(mutex);
      slotReady.wait(lock, [&] { return slots[i].ready; });
      slot = std::move(slots[i]);
      consumed = i + 1;
    }
    roomMade.notify_one();
    if (!slot.status.ok()) {
      // The image is added as a single update would add it, so that it fails in the same way.
      engine_.coder.SetMirrorBytes(mirrors[i]);
      result = AddOne(images[i]);
    } else {
      EntryContent data = DataOf(images[i]);
      result = PublicStatus(engine_.Update(data, images[i].name.c_str(), slot.member));
      if (result.ok()) engine_.coder.SetMirrorBytes(mirrors[i + 1]);
    }
    if (result.ok()) report(i);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  roomMade.notify_all();
  workers.Join();

  for (; i < images.size() && result.ok(); ++i) {
    result = AddOne(images[i]);
    if (result.ok()) report(i);
  }
  return result;
}

daruze::Status BatchExtract::Run(std::span<const std::string> names, const std::string& directory, unsigned threads,
                                 std::vector<daruze::Status>* each, const Progress& progress) {
  runtime::Platform& platform = engine_.Platform();
  const int folder = platform.OpenDirectory(directory.c_str());
  folderError_ = folder < 0 ? errno : 0;
  daruze::Status result = Run(names, folder, threads, each, progress);
  if (folder > 0) platform.Close(folder);
  return result;
}

daruze::Status BatchExtract::Run(std::span<const std::string> names, int folder, unsigned threads,
                                 std::vector<daruze::Status>* each, const Progress& progress) {
  // The members are found by the engine, which knows the archive as it stands (with its holes);
  // the threads expand them from where their headers are, each from the archive opened once.
  std::vector<daruze::Status> results(names.size());
  std::vector<int64_t> offsets;
  std::vector<EngineStatus> answers;
  const EngineStatus located = engine_.archive.reader.LocateMembers(archivePath_.c_str(), names, offsets, answers);
  for (size_t i = 0; i < names.size(); ++i) {
    if (!format::IsValidEntryName(names[i])) {
      results[i] = daruze::Status::Of(daruze::Status::Kind::InvalidName);
      offsets[i] = -1;
    } else if (!located.ok() || !answers[i].ok()) {
      results[i] = PublicStatus(!located.ok() ? located : answers[i]);
      offsets[i] = -1;
    }
  }
  threads = ThreadsFor(engine_, threads, names.size());
  std::mutex mutex;
  // One thread works with the engine's own member archive; the others each with a worker's.
  // The archive is opened through the thread's own watch, so that why it could not be opened is
  // known.
  struct Reader {
    Reader(Engine& engine, runtime::Platform& machine, bool own)
        : worker(own ? std::make_unique<Worker>(machine) : nullptr),
          archive(own ? static_cast<runtime::Platform&>(worker->watch) : engine.Platform()) {}
    std::unique_ptr<Worker> worker;
    runtime::Stream archive;
    int openError = 0;
  };
  std::vector<std::unique_ptr<Reader>> readers(threads);
  OnThreads(threads, names.size(), [&](unsigned thread, size_t i) {
    if (offsets[i] < 0) return true;
    if (folder < 0) {
      results[i] = PublicStatus(archive::ImageOpenFailure(folderError_));
      return true;
    }
    if (!readers[thread]) {
      auto reader = std::make_unique<Reader>(engine_, machine_, thread != 0);
      WatchedPlatform* opening = thread == 0 ? nullptr : &reader->worker->watch;
      if (opening != nullptr) opening->ClearError(); else engine_.ClearError();
      if (!reader->archive.Open(archivePath_.c_str(), runtime::Stream::Style::Read)) {
        reader->openError = opening != nullptr ? opening->LastError() : engine_.LastError();
      }
      readers[thread] = std::move(reader);
    }
    Reader& reader = *readers[thread];
    // A thread beside the caller's that has no descriptor for the archive leaves its work to the
    // others.
    if (!reader.archive.IsOpen() && thread != 0 && LacksResources(reader.openError)) return false;
    archive::MemberArchive& archive = thread == 0 ? engine_.archive : reader.worker->archive;
    WatchedPlatform* watch = thread == 0 ? nullptr : &reader.worker->watch;
    if (watch != nullptr) watch->ClearError(); else engine_.ClearError();
    const EngineStatus extracted = reader.archive.IsOpen()
                                       ? archive.reader.ExtractFrom(reader.archive, offsets[i], folder, names[i].c_str())
                                       : archive::ArchiveOpenFailure(reader.openError);
    const int error = !reader.archive.IsOpen() ? reader.openError
                      : watch != nullptr       ? watch->LastError()
                                               : engine_.LastError();
    if (!extracted.ok() && thread != 0 && LacksResources(error)) return false;
    results[i] = PublicStatus(extracted);
    if (results[i].ok() && progress) {
      std::lock_guard<std::mutex> lock(mutex);
      progress(names[i], 0);
    }
    return true;
  });
  daruze::Status first;
  for (const daruze::Status& s : results) {
    if (!s.ok() && first.ok()) first = s;
  }
  if (each != nullptr) *each = std::move(results);
  return first;
}

}  // namespace daruze::library
