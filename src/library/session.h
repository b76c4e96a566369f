// Everything one open library needs, in one object: the library state and its catalog index, the
// member archive with its streams, header and indexes, and the coder with its ring, trees and model.
// Sessions share nothing, so distinct sessions may be used at the same time from distinct threads.
// The exported C functions work over one module-wide session (see module.h); each library object of
// the C++ interface has a session of its own.
//
// A session's calls to the machine pass through a watch of its own, which keeps the error number of
// the last call that failed (so that a failure reported as a fixed status word can still tell its
// cause) and shows the coder's fault reports through the session's handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "archive/member_archive.h"
#include "compression/stream_coder.h"
#include "library/library.h"
#include "runtime/hooked_platform.h"

namespace daruze {

// Calls to the machine, keeping the error number of the last call that failed, with the coder's
// fault reports shown through a handler (none passes them on to the machine's own display).
class WatchedPlatform final : public runtime::HookedPlatform {
 public:
  using FaultHandler = std::function<void(std::string_view text, std::string_view caption)>;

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

class Session {
 public:
  using FaultHandler = WatchedPlatform::FaultHandler;

  // `recordLimit`: the most records a catalog may hold through this session.
  Session(runtime::Platform& machine, uint32_t recordLimit);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  runtime::Platform& Platform() { return watch_; }
  // The error number of the last call to the machine that failed since the last Clear, or 0.
  int LastError() const { return watch_.LastError(); }
  void ClearError() { watch_.ClearError(); }
  void SetFaultHandler(FaultHandler handler) { watch_.SetFaultHandler(std::move(handler)); }

 private:
  WatchedPlatform watch_;

 public:
  compression::StreamCoder coder;
  archive::MemberArchive archive;
  library::Library library;
};

}  // namespace daruze
