// File: plugs/log_targets.h
//
// The log targets of the plug modules.
#pragma once

#include <string_view>

namespace zr::plugs {

inline constexpr std::string_view kPlugServiceTarget = "zintrover_studio_lib::plugs::plug_service";
inline constexpr std::string_view kManagerTarget = "zintrover_studio_lib::plugs::manager";
inline constexpr std::string_view kGuardTarget = "zintrover_studio_lib::plugs::guard";

}  // namespace zr::plugs
