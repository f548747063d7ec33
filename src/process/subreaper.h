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
// not lead a registered group, process/group_registry.h) and that is not in
// our own process group; Child handles keep reaping their own children, and
// what is forked outside spawn() stays in our group (the web engine's helper
// processes, which GLib reaps) and is left alone. Nothing spawn() starts can
// reach our group: it runs in a session of its own (process/spawn.h), and
// no process can join a group of another session. One in a group released to
// the user (release_group(): a program the desktop opens) is reaped when it
// ends but never killed.
//
// Both modes of the executable become subreapers at their start: the
// command line kills what is adopted at the end of its run, the desktop at
// the end of a run that leaves no other run going (whose an orphan was
// cannot be told afterwards), and both at exit.
//
// Thread-safe. The reaper thread is started by become_subreaper() and lives
// until exit.
//
// Traps: nothing may wait for any child (a waitpid(-1)): it would take the
// reaper's and the handles' children. A fork outside spawn() must stay in
// our process group until it is reaped, or the reaper may take it.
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
// SIGKILL to every adopted process that is not released to the user and to
// its process group (unless a Child handle owns that group: its owner stops
// it), then reaps what ended, waiting at most about a second for it.
void kill_adopted();

}  // namespace zr::process
