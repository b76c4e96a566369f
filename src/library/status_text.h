// A status's fields in words: "cannot read the caller's archive file: not found". The one table of
// the library's descriptions, which the C++ interface and the program use too.
#pragma once

#include <string>

#include "runtime/status.h"

namespace daruze::library {

std::string Describe(const runtime::StatusFields& fields);
// What failed: "cannot read the caller's archive file".
std::string DescribeAction(const runtime::StatusFields& fields);
// Why, as the condition says it: "not found".
const char* ReasonText(runtime::StatusCondition condition);

}  // namespace daruze::library
