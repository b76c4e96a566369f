/*
 * Turns calls on an open library into calls on the engine's change session and reports each
 * outcome as a single EngineStatus. The session operations share one pattern: clear the watch's
 * error number, make the call, then combine its result, its status words and the error number left
 * behind. Block reads go to the library's own reader instead, over the session's catalog handle.
 */
#include "library/engine.h"

#include "library/catalog.h"

namespace daruze {

void WatchedPlatform::ShowFault(const char* text, const char* caption) {
  if (handler_) {
    handler_(text, caption);
  } else {
    PlatformWrapper::ShowFault(text, caption);
  }
}

// The platforms are stacked: records_ wraps given_, machine_ wraps records_ and watch_ wraps
// machine_. Members are built in the order the class declares them, so each layer must stay
// declared before those that take it, and coder before archive before session. A platform passed
// in the options is held by reference and must outlive the engine.
Engine::Engine(const Options& options)
    : options_(options),
      given_(options.platform != nullptr ? *options.platform : runtime::SystemPlatform()),
      records_(given_),
      machine_(records_),
      watch_(machine_),
      coder(watch_),
      archive(watch_, coder, options.keepIndexes),
      session(watch_, archive, options.recordLimit) {
  if (options_.faultHandler) watch_.SetFaultHandler(options_.faultHandler);
  // These are the layers beneath the watch, so a call made straight to them does not change the
  // error number kept there.
  session.UseMachine(&machine_, &records_);
  if (options_.appendingCommit) session.AllowAppendingCommit();
}

using library::EngineStatus;

// Each operation starts with no error number kept, so that the status can tell the one behind it.
EngineStatus Engine::Open(const char* catalogPath, int16_t mode, bool readOnly) {
  EngineStatus status;
  uint32_t count = 0;
  ClearError();
  // The call stands in its own statement because C++ does not fix the order in which arguments are
  // evaluated: nested in OfCall, it could run after LastError() was read. The count is dropped
  // here; Count supplies it.
  const int handle = session.Open(catalogPath, mode, count, status, readOnly);
  return EngineStatus::OfCall(handle > 0, status, LastError());
}

EngineStatus Engine::Create(const char* catalogPath) {
  EngineStatus status;
  ClearError();
  const int handle = session.Create(catalogPath, status);
  return EngineStatus::OfCall(handle > 0, status, LastError());
}

EngineStatus Engine::Close(bool commit) {
  EngineStatus status;
  ClearError();
  const bool done = commit ? session.Close(status) : session.CloseAbort(status);
  return EngineStatus::OfCall(done, status, LastError());
}

EngineStatus Engine::Count(uint32_t& count) {
  EngineStatus status;
  ClearError();
  const bool done = session.Count(count, status);
  return EngineStatus::OfCall(done, status, LastError());
}

EngineStatus Engine::RecordAt(uint32_t ordinal, library::CatalogIndex::Record& record) {
  EngineStatus status;
  ClearError();
  const bool done = session.RecordAt(ordinal, record, status);
  return EngineStatus::OfCall(done, status, LastError());
}

EngineStatus Engine::Records(const std::function<void(uint32_t, const library::CatalogIndex::Record&)>& visit) {
  EngineStatus status;
  ClearError();
  const bool done = session.Records(visit, status);
  return EngineStatus::OfCall(done, status, LastError());
}

EngineStatus Engine::Find(const char* name, uint32_t& ordinal) {
  EngineStatus status;
  ClearError();
  // False can mean an absent name or a failed search, and only the status words tell them apart.
  if (session.EntryExists(name, ordinal, status)) return EngineStatus::Ok();
  if (library::HasFailure(status)) return EngineStatus::OfCall(false, status, LastError());
  return EngineStatus::Of(EngineStatus::Kind::NoSuchEntry);
}

EngineStatus Engine::ReadBlock(int64_t field, std::vector<uint8_t>& out) {
  return library::ReadBlock(Platform(), CatalogHandle(), field, out);
}

EngineStatus Engine::Update(library::EntryContent& data, const char* directory, const char* name) {
  EngineStatus status;
  ClearError();
  const bool done = session.EntryUpdate(data, directory, name, status);
  return EngineStatus::OfCall(done, status, LastError());
}

EngineStatus Engine::Update(library::EntryContent& data, const archive::MemberSource& source) {
  EngineStatus status;
  ClearError();
  const bool done = session.EntryUpdate(data, source, status);
  return EngineStatus::OfCall(done, status, LastError());
}

EngineStatus Engine::Update(library::EntryContent& data, const char* name, const archive::PackedMember& member) {
  EngineStatus status;
  ClearError();
  const bool done = session.EntryUpdate(data, name, member, status);
  return EngineStatus::OfCall(done, status, LastError());
}

EngineStatus Engine::Remove(const char* name) {
  EngineStatus status;
  ClearError();
  if (session.EntryRemove(name, status)) return EngineStatus::Ok();
  if (library::HasFailure(status)) return EngineStatus::OfCall(false, status, LastError());
  // Unlike Find, this passes on the status fields the session filled in.
  return EngineStatus::Of(EngineStatus::Kind::NoSuchEntry, status.fields());
}

}  // namespace daruze
