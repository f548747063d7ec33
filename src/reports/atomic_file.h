// File: reports/atomic_file.h
//
// The report writer's name for the one writer of user files
// (core/atomic_file.h): report.json is replaced with
// zr::reports::replace_file_atomically, the same function.
#pragma once

#include "core/atomic_file.h"

namespace zr::reports {

using ::zr::replace_file_atomically;

}  // namespace zr::reports
