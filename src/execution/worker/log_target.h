// File: execution/worker/log_target.h
//
// The log target of every record the worker module writes.
#pragma once

#include <string_view>

namespace zr::execution::worker {

inline constexpr std::string_view kWorkerLogTarget = "zintrover_studio_lib::execution::worker::worker";

}  // namespace zr::execution::worker
