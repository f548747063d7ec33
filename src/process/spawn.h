// File: process/spawn.h
//
// spawn() starts a Command as a child process: the one place where the back
// end creates processes, so every child gets the same hygiene:
//   - a session and so a process group of its own (setsid in the child),
//     so one killpg reaches it and everything it starts, and nothing it
//     starts can join the back end's own group (another session's);
//   - standard input from /dev/null; standard output and error per Command;
//   - every other descriptor closed at exec, but for Command::handover's
//     pipe on descriptor 3 when the command has one;
//   - PR_SET_PDEATHSIG(SIGKILL) as a backstop should the back end die;
//   - SIGPIPE back at its default and no signals blocked;
//   - its group in the registry (process/group_registry.h) until reaped.
// A child that cannot execute is reaped at once and the error says why:
// "cannot run /p/tool: not found", "cannot run uv: not found on the search
// path (PATH)", "cannot run /p/run.sh: its #! line ends with a carriage
// return (...)".
//
// Thread-safe. Blocks until the child has executed its program (or failed).
//
// Example:
//   Child c = TRY(spawn(Command("sh", {"-c", "exit 3"})));
//   ExitStatus s = TRY(c.wait());  // exit code 3
#pragma once

#include "core/result.h"
#include "process/child.h"
#include "process/command.h"

namespace zr::process {

[[nodiscard]] Result<Child> spawn(const Command& cmd);

// ignore_sigpipe()
//
// Sets SIGPIPE to ignored for the whole process (once; later calls do
// nothing), so a write to a pipe or socket whose reader has gone fails with
// EPIPE instead of killing the back end. spawn() calls it; children get the
// default back.
void ignore_sigpipe();

}  // namespace zr::process
