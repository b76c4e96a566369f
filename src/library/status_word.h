// The status word: the caller's 16-bit report of what failed, the four fields of the status
// (runtime/status.h) as they are packed. The library never clears a caller's word: a routine names
// its subject first, and the checked primitives merge a failure into the word.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/status.h"

namespace daruze::library {

using runtime::StatusWord;
using runtime::StatusSubject;
using runtime::StatusMedium;
using runtime::StatusOperation;
using runtime::StatusCondition;
using runtime::MakeStatus;
using runtime::SubjectOf;
using runtime::MediumOf;
using runtime::OperationOf;
using runtime::ConditionOf;
using runtime::HasFailure;
using runtime::FailureKind;
using runtime::SetStatusSubject;
using runtime::ConditionFromError;
using runtime::RecordFailure;
using runtime::FirstFailure;

// Stored whole, in place of the caller's word, when a free-space test fails.
constexpr StatusWord DiskFullStatus =
    MakeStatus(StatusCondition::Full, StatusOperation::Accessing, StatusMedium::Disk, StatusSubject::Your);

// The word in words: "cannot read the caller's archive file: not found". The one table of the
// library's descriptions, which the C++ interface and the program use too.
std::string Describe(StatusWord word);
// What failed: "cannot read the caller's archive file".
std::string DescribeAction(StatusWord word);
// Why, as the condition says it: "not found".
const char* ReasonText(StatusCondition condition);

}  // namespace daruze::library
