// File: process/subreaper.h
//
// The back end as a child subreaper (PR_SET_CHILD_SUBREAPER): a process
// that one of our children started and then left behind (its parent ended:
// a phase's subprocess.Popen(..., start_new_session=True) once the worker
// exits, a shell's background job once the shell exits) is adopted by the
// back end instead of by init, so it cannot escape the clean-up:
//   - an adopted process that ends is reaped by the reaper thread, so no
//     zombies pile up during a run;
//   - kill_adopted() kills every adopted process still alive, with its
//     process group; the end of a run and the exit call it.
// An adopted process is a child of ours that no Child handle owns (it does
// not lead a registered group, process/group_registry.h); Child handles
// keep reaping their own children.
//
// Thread-safe. The reaper thread is started by become_subreaper() and lives
// until exit.
//
// Traps: nothing else in the process may wait for children of its own
// (a fork outside spawn(), a waitpid(-1)): the reaper would take them.
#pragma once

#include <sys/types.h>

#include <vector>

#include "core/result.h"

namespace zr::process {

// become_subreaper()
//
// Makes this process a child subreaper and starts the reaper thread (once;
// later calls do nothing). The error is the system's ("prctl: ...").
[[nodiscard]] Result<void> become_subreaper();

// adopted_children()
//
// The adopted processes now (running or not yet reaped), ascending.
std::vector<pid_t> adopted_children();

// kill_adopted()
//
// SIGKILL to every adopted process and to its process group (unless that is
// our own group or one a Child handle owns, whose owner stops it), then
// reaps what ended, waiting at most about a second for it.
void kill_adopted();

}  // namespace zr::process
