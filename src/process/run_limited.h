// File: process/run_limited.h
//
// run_limited() runs an interpreter or a tool to its end under a time limit:
// both pipes are read at once (a child that floods standard error never
// stalls), and at the limit or on a stop the child's group is killed and
// reaped before the call returns. The error says which of these happened,
// so callers can keep their own texts for each: a child that never started,
// one that was cut off at the limit (the text names the limit), one that was
// stopped, and a read or wait failure.
//
// Thread: blocks the calling thread (never call it on the Pool).
//
// Example:
//   Result<Output, LimitedRunError> o = run_limited(Command(python, {"--version"}), 30s);
//   if (!o && o.error().kind == LimitedRunError::Kind::TimedOut) ...   // "python did not end within 30 s"
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "core/result.h"
#include "process/command.h"
#include "process/run.h"

namespace zr::process {

// LimitedRunError: why run_limited() has no output.
struct LimitedRunError {
  enum class Kind : uint8_t {
    NotStarted,  // spawn() failed: spawn()'s text
    TimedOut,    // cut off at the limit: "<program> did not end within <limit>"
    Stopped,     // the stop fired: "<program> was stopped before it ended"
    Failed,      // reading or waiting failed: "<program>: <reason>"
  };
  Kind kind = Kind::Failed;
  std::string text;
};

// limit_text()
//
// A limit as the texts show it: "30 s", "1.5 s", "250 ms".
std::string limit_text(std::chrono::steady_clock::duration limit);

// run_limited()
//
// `cmd`'s stdout and stderr modes are ignored (both are piped).
[[nodiscard]] Result<Output, LimitedRunError> run_limited(Command cmd, std::chrono::steady_clock::duration limit,
                                                          std::stop_token stop = {});

}  // namespace zr::process
