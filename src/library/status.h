// The engine's status (runtime/status.h) as the interfaces see it: the 16-bit word of the C
// interface is made from it by WordOf (capi/word.h), the public Status of the C++ interface by
// PublicStatus, and nothing else makes either from the engine's failures. The archive and the coder
// report in the same status (archive/archive_status.h), made where each failure is born.
#pragma once

#include <string>

#include "daruze/daruze.hpp"
#include "library/status_text.h"
#include "runtime/status.h"

namespace daruze::library {

using runtime::EngineStatus;
using runtime::StatusFields;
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
using runtime::FailedStep;
using runtime::FailureKind;
using runtime::SetStatusSubject;
using runtime::MarkFileMedium;
using runtime::ConditionFromError;
using runtime::RecordFailure;
using runtime::FirstFailure;

// Stored whole, in place of what was recorded, when a free-space test fails: 0x1816.
constexpr StatusFields DiskFullStatus =
    MakeStatus(StatusCondition::Full, StatusOperation::Accessing, StatusMedium::Disk, StatusSubject::Your);

// The public status of the C++ interface.
daruze::Status PublicStatus(const EngineStatus& status);

}  // namespace daruze::library
