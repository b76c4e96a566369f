// The library interface. (Placeholder until the library spine lands.)
#pragma once

#include "archive/member_archive.h"
#include "runtime/platform.h"

namespace daruze::library {

class Library {
 public:
  Library(runtime::Platform& platform, archive::MemberArchive& archive)
      : platform_(platform), archive_(archive) {}

 private:
  runtime::Platform& platform_;
  archive::MemberArchive& archive_;
};

}  // namespace daruze::library
