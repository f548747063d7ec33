// File: process/group_registry.h
//
// The registry of live child process groups: spawn() adds each child's
// group, and the Child handle removes it when it reaps the child. At exit
// the application calls kill_all_registered_groups() so that no group we
// started outlives us, whoever forgot to stop it.
//
// Thread-safe. Lock order: a Child's own lock, then the registry's (the
// reap happens under both, so a sweep never signals a group id that the
// system may already have handed to someone else).
#pragma once

#include <sys/types.h>

#include <vector>

#include "core/function_ref.h"

namespace zr::process {

// kill_all_registered_groups()
//
// Sends SIGKILL to every registered group. Does not wait and does not reap:
// the owners' handles reap their children (their destructors do at the
// latest). Failures are ignored.
void kill_all_registered_groups();

// registered_groups()
//
// The group ids registered now, ascending.
std::vector<pid_t> registered_groups();

namespace detail {

void register_group(pid_t pgid);

// reap_registered()
//
// Runs `reap` with the registry locked; when it returns true the child is
// gone and `pgid` is removed in the same locked stretch.
// REQUIRES: `reap` does not block.
bool reap_registered(pid_t pgid, FunctionRef<bool()> reap);

}  // namespace detail
}  // namespace zr::process
