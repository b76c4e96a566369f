/*
 * Turns a failure recorded in the engine's terms into the Status that the C++ interface hands out.
 * PublicStatus converts the kind and the other fields by their numeric values, then adds the file
 * and the detail where the engine recorded them. Since the conversions are plain casts, the
 * numbering on both sides has to agree.
 */
#include "library/status.h"

namespace daruze::library {

// The kinds of a status are the public ones, value for value.
using PublicKind = daruze::Status::Kind;
using Kind = runtime::StatusKind;
// The kinds are compared one by one, so a kind added to the engine's enumeration needs its own
// line here before PublicStatus may cast it.
static_assert(static_cast<int>(Kind::Ok) == static_cast<int>(PublicKind::Ok) &&
              static_cast<int>(Kind::Failed) == static_cast<int>(PublicKind::Failed) &&
              static_cast<int>(Kind::Refused) == static_cast<int>(PublicKind::Refused) &&
              static_cast<int>(Kind::NoSuchEntry) == static_cast<int>(PublicKind::NoSuchEntry) &&
              static_cast<int>(Kind::NoSuchMember) == static_cast<int>(PublicKind::NoSuchMember) &&
              static_cast<int>(Kind::InvalidName) == static_cast<int>(PublicKind::InvalidName) &&
              static_cast<int>(Kind::InvalidBlock) == static_cast<int>(PublicKind::InvalidBlock) &&
              static_cast<int>(Kind::InvalidArgument) == static_cast<int>(PublicKind::InvalidArgument) &&
              static_cast<int>(Kind::NotOpen) == static_cast<int>(PublicKind::NotOpen) &&
              static_cast<int>(Kind::HostError) == static_cast<int>(PublicKind::HostError));

daruze::Status PublicStatus(const EngineStatus& status) {
  daruze::Status result = daruze::Status::Of(
      static_cast<PublicKind>(status.kind), static_cast<daruze::Subject>(status.subject),
      static_cast<daruze::Medium>(status.medium), static_cast<daruze::Operation>(status.operation),
      static_cast<daruze::Condition>(status.condition), status.error);
  // None means that no file was recorded; AboutFile is then not called at all.
  if (status.file != StatusSubject::None) result.AboutFile(static_cast<daruze::Subject>(status.file));
  if (!status.detail.empty()) result.WithDetail(status.detail);
  return result;
}

}  // namespace daruze::library
