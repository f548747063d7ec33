// File: process/detached.h
//
// start_detached() starts a program that belongs to the user, not to the
// back end (the desktop's file browser opening a folder): it is not our
// child and outlives us. It runs in a session and process group of its
// own, gets no parent-death signal, stays out of the group registry and the
// exit sweeps, and is never waited for: an intermediate process starts it
// and exits at once, and is reaped before the call returns, so nothing of
// it is left among our children. Standard input comes from /dev/null;
// standard output and error are the back end's own.
//
// Thread-safe. Returns once the program has executed (or failed to).
//
// Example:
//   TRY(start_detached("xdg-open", {dir.string()}));
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace zr::process {

// start_detached()
//
// `program` without a slash is looked up on this process's PATH. Errors as
// spawn()'s: "cannot run xdg-open: not found on the search path (PATH)",
// "cannot run /p/tool: permission denied (...)".
[[nodiscard]] Status<> start_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace zr::process
