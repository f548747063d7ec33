// File: execution/runtime/shell.h
//
// run_shell_phase() runs the job of a shell-command phase from start to
// result: it resolves and checks the working directory, starts the command
// through its shell (execution/runtime/shell_command.h), reads standard
// output and standard error at the same time until both end, waits for the
// exit, and returns a JobResult whose log records are, in order:
//   "🐚 Executing command with {}: {}"   (INFO; shell name, command)
//   "📁 Working directory: {}"           (INFO)
//   each line of standard output          (INFO)
//   each line of standard error           (ERROR)
//   "✅ Command succeeded with exit code 0" (INFO), or
//   "❌ Command failed with exit code {}" (ERROR; -1 when a signal ended it)
// Exit code 0 gives the phase result CONTINUE, anything else FAIL; a
// signal-killed command has no exit code. No measurements, ever.
//
// The command's process tree is sampled while it runs (ShellRunOptions::
// sample_interval) and once more when it has ended, before it is reaped; the
// figures go to `resource_metrics`. Whatever the command left running in its
// process group is killed when the command itself has ended. Output is read
// until both pipes end; a background process that still holds them when the
// command has ended gets a short grace (200 ms) for what it writes, then
// its group is killed, and the result is the command's own.
//
// A stop (ShellRunOptions::stop) or the deadline ends the run at once: the
// whole process group is killed, the leader reaped, and the error is
// kShellStoppedError or kShellTimedOutError. Nothing is left running.
//
// Errors (no result): "No command specified for shell phase", "Working
// directory does not exist: {}", "Unsupported shell type: {}", "Shell '{}'
// not found. Make sure it's installed and in PATH.", "Failed to execute
// command with {}: {}", "Failed to wait for command: {}".
//
// Thread: blocks the calling thread (a job's own thread, never the Pool)
// until the command has ended or was stopped.
//
// Example:
//   Result<JobResult> r = run_shell_phase(job, {.stop = stop, .deadline = Deadline::after(timeout)});
#pragma once

#include <chrono>
#include <stop_token>
#include <string_view>

#include "core/result.h"
#include "execution/job/job.h"
#include "execution/job/job_result.h"
#include "runtime/deadline.h"

namespace zr::execution::runtime::shell {

// ShellRunOptions
//
// How long a command may run and how it is watched.
struct ShellRunOptions {
  // Fires when the caller abandons the phase (time-out of the job, a stop
  // or a kill of the run).
  std::stop_token stop = {};
  // The latest moment the command may still run.
  ::zr::runtime::Deadline deadline = ::zr::runtime::Deadline::never();
  // How often the process tree is sampled while the command runs.
  ::zr::runtime::Clock::duration sample_interval = std::chrono::milliseconds(100);
};

inline constexpr std::string_view kShellStoppedError =
    "Shell command was stopped before it ended; its process group was killed";
inline constexpr std::string_view kShellTimedOutError =
    "Shell command did not end in time; its process group was killed";

// run_shell_phase()
//
// The shell phase of `job` (see the file comment). Uses the job's command,
// shell, working directory, procedure directory, unit information and
// retry count.
[[nodiscard]] Result<job::JobResult> run_shell_phase(const job::Job& job, const ShellRunOptions& options = {});

}  // namespace zr::execution::runtime::shell
