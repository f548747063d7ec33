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

#include <set>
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

// release_group()
//
// The processes of group `pgid` belong to the user, not to the back end (a
// program the desktop opens for the user): once they are our children (the
// back end is a child subreaper, process/subreaper.h), they are reaped when
// they end but never killed, by kill_adopted() or by the exit sweep. The mark
// is dropped at a later release once no process of the group is left.
void release_group(pid_t pgid);

// is_released_group()
//
// Whether release_group() marked `pgid`.
bool is_released_group(pid_t pgid);

namespace detail {

// fork_registered()
//
// Runs `do_fork` (which forks and, in the child, never returns) with the
// registry locked, and registers the new child's group in the same locked
// stretch, so that whoever looks at the registry never takes a child that
// was just forked for one that no handle owns. Returns what `do_fork` did.
pid_t fork_registered(FunctionRef<pid_t()> do_fork);

// with_registered_groups()
//
// Runs `fn` with the registry locked, the set of registered groups and the
// set of released ones.
// REQUIRES: `fn` does not block.
void with_registered_groups(FunctionRef<void(const std::set<pid_t>& registered, const std::set<pid_t>& released)> fn);

// reap_registered()
//
// Runs `reap` with the registry locked; when it returns true the child is
// gone and `pgid` is removed in the same locked stretch.
// REQUIRES: `reap` does not block.
bool reap_registered(pid_t pgid, FunctionRef<bool()> reap);

}  // namespace detail
}  // namespace zr::process
