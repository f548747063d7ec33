// File: process/program_path.h
//
// find_program() looks a program name up on a search path the way a shell
// does: the first folder of the colon-separated list that holds an
// executable regular file of that name. Used by spawn() for names without a
// slash and by the application handles to locate sidecar programs.
//
// Errors (without a prefix; callers say what they were doing):
//   "not found on the search path (PATH)"
//   "<path> is not executable (set its execute bit)" when only a file
//     without execute permission matched
//
// Thread-safe (reads the file system only).
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace zr::process {

// The search path used when the environment has no PATH.
inline constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// find_program()
//
// REQUIRES: `name` is not empty and has no slash. Empty entries of
// `search_path` are skipped (they would mean the working directory, which a
// back end must not run programs from by accident).
[[nodiscard]] Result<std::filesystem::path> find_program(std::string_view name, std::string_view search_path);

// find_on_search_path()
//
// find_program() over this process's PATH (kDefaultSearchPath when unset).
[[nodiscard]] Result<std::filesystem::path> find_on_search_path(std::string_view name);

}  // namespace zr::process
