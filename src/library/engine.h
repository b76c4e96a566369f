// The engine: one open library as an object, with everything it needs of its own and the options it
// was made with. It holds the library's files (catalog, working copies, lock and catalog index, in
// the session of changes, `session`), the member archive with its streams, header and indexes, and
// the coder with its ring, trees and model. Engines share nothing and there is no process-wide state, so distinct engines
// may be used at the same time from distinct threads; one engine is used by one thread at a time.
// Each library object of the C++ interface is an engine; the exported C functions work over the
// module's one engine (see capi/module.h).
//
// An engine's calls to the machine pass through a watch of its own, which keeps the error number of
// the last call that failed (so that a failure reported as a fixed status word can still tell its
// cause) and shows the coder's fault reports through the engine's handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "archive/member_archive.h"
#include "compression/stream_coder.h"
#include "library/change_session.h"
#include "library/held_byte.h"
#include "library/held_records.h"
#include "library/status.h"
#include "runtime/hooked_platform.h"
#include "runtime/platform.h"

namespace daruze {

using FaultReport = std::function<void(std::string_view text, std::string_view caption)>;

// Calls to the machine, keeping the error number of the last call that failed, with the coder's
// fault reports shown through a handler (none passes them on to the machine's own display).
class WatchedPlatform final : public runtime::HookedPlatform {
 public:
  using FaultHandler = FaultReport;

  explicit WatchedPlatform(runtime::Platform& machine) : HookedPlatform(machine) {}
  int LastError() const { return lastError_; }
  void ClearError() { lastError_ = 0; }
  void SetFaultHandler(FaultHandler handler) { handler_ = std::move(handler); }
  void ShowFault(const char* text, const char* caption) override;

 private:
  void AfterFailure(runtime::Call, int error) override { lastError_ = error; }

  int lastError_ = 0;
  FaultHandler handler_;
};

// What an engine is made with.
struct Options {
  // The machine, or one that stands for it (in memory, failing on purpose); nullptr: the machine
  // itself, through a platform the engine owns.
  runtime::Platform* platform = nullptr;
  // The most records a catalog may hold through this engine.
  uint32_t recordLimit = UINT32_MAX;
  // Shows the coder's fault reports; none passes them on to the platform's own display.
  FaultReport faultHandler;
  // Threads of a batch, of verification and of salvage (0: one for each core).
  unsigned threads = 0;
  // Update-mode sessions that only add members append them to the caller's archive in place
  // (library/appending.h) instead of copying it; the C functions' engine copies, as it always has.
  // Every engine, with the option or without, finishes at a writing open what an appending session
  // left behind.
  bool appendingCommit = false;
  // What the engine learns of a library's files is kept from one call to the next (the catalog's
  // index, the archive's member index) while each file's stamp (size, time, identity) is the one
  // it was learnt from. False: every call reads the files anew, for files that other programs may
  // change in ways their stamps do not show (a file system whose times are coarse, as FAT's two
  // seconds, where a record marked deleted in place keeps the catalog's size). The same results and
  // bytes either way; only the speed differs.
  bool keepIndexes = true;
};

class Engine {
 public:
  using FaultHandler = FaultReport;

  explicit Engine(const Options& options);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The platform the engine's own calls go through (watched).
  runtime::Platform& Platform() { return watch_; }
  // The platform the engine was given, unwatched: for threads beside the engine, which watch their
  // own calls.
  runtime::Platform& Machine() { return machine_; }
  const Options& GetOptions() const { return options_; }
  // The error number of the last call to the machine that failed since the last Clear, or 0.
  int LastError() const { return watch_.LastError(); }
  void ClearError() { watch_.ClearError(); }
  void SetFaultHandler(FaultHandler handler) {
    options_.faultHandler = handler;
    watch_.SetFaultHandler(std::move(handler));
  }

  // The open library, for the C++ interface: the session's operations on its own catalog handle,
  // each reporting in one status (Ok, a refusal, or a failure with the system error behind it).
  // The handle stays inside the engine; the C interface, which hands it to its host, calls the
  // session itself.
  bool IsOpen() const { return session.State().catalogHandle > 0; }
  int CatalogHandle() const { return session.State().catalogHandle; }
  library::EngineStatus Open(const char* catalogPath, int16_t mode, bool readOnly);
  library::EngineStatus Create(const char* catalogPath);
  // Close (commit) or CloseAbort; the library is closed afterwards whatever the result.
  library::EngineStatus Close(bool commit);
  library::EngineStatus Count(uint32_t& count);
  library::EngineStatus RecordAt(uint32_t ordinal, library::CatalogIndex::Record& record);
  library::EngineStatus Records(const std::function<void(uint32_t, const library::CatalogIndex::Record&)>& visit);
  // The first live record of `name`: NoSuchEntry when there is none.
  library::EngineStatus Find(const char* name, uint32_t& ordinal);
  // The bytes of the block whose length field stands at `field` in the catalog.
  library::EngineStatus ReadBlock(int64_t field, std::vector<uint8_t>& out);
  library::EngineStatus Update(library::EntryContent& data, const char* directory, const char* name);
  library::EngineStatus Update(library::EntryContent& data, const archive::MemberSource& source);
  library::EngineStatus Update(library::EntryContent& data, const char* name, const archive::PackedMember& member);
  // NoSuchEntry when the catalog holds no entry of that name.
  library::EngineStatus Remove(const char* name);

 private:
  Options options_;
  runtime::Platform& given_;
  // Between the machine and everything else, so that batch threads see what the engine sees.
  library::HeldRecords records_;
  library::HeldByte machine_;
  WatchedPlatform watch_;

 public:
  compression::StreamCoder coder;
  archive::MemberArchive archive;
  library::ChangeSession session;
};

}  // namespace daruze
