// File: process/run.h
//
// run_to_end() runs a command to its end and collects everything it wrote:
// standard output and standard error (both read at once, so neither pipe
// can fill and stall the child) and how it ended.
//
// The output is read until end of file, so a background process that keeps
// the pipes open keeps the call waiting; a stop or the deadline ends it:
// the child's group is killed and reaped, and the error says so.
//
// Thread: blocks the calling thread (never call it on the Pool).
//
// Example:
//   Output o = TRY(run_to_end(Command("uv", {"--version"})));
//   if (!o.status.success()) ...
#pragma once

#include <stop_token>
#include <string>

#include "core/result.h"
#include "process/command.h"
#include "process/exit_status.h"
#include "runtime/deadline.h"

namespace zr::process {

struct Output {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// run_to_end()
//
// `cmd`'s stdout and stderr modes are ignored (both are piped). Errors:
// spawn()'s; "<program> was stopped before it ended"; "<program> did not
// end in time"; a read or wait error prefixed "<program>: ".
[[nodiscard]] Result<Output> run_to_end(Command cmd, std::stop_token stop = {},
                                        runtime::Deadline deadline = runtime::Deadline::never());

}  // namespace zr::process
