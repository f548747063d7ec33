// The log target of the run-control commands.
#pragma once

#include <string_view>

namespace zr::execution::commands {

inline constexpr std::string_view kLogTarget = "zintrover_studio_lib::execution::commands";

}  // namespace zr::execution::commands
