// File: grpc_process/log_target.h
//
// The log target of every record the child-process handle writes.
#pragma once

#include <string_view>

namespace zr::grpc_process {

inline constexpr std::string_view kLogTarget = "zintrover_studio_lib::grpc_process";

}  // namespace zr::grpc_process
