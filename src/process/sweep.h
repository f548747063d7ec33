// File: process/sweep.h
//
// The sweep at exit: kill_child_process_groups() asks the system tool
// "pgrep" for every direct child of this process and sends SIGKILL to the
// process group led by each. Every child the back end starts leads its own
// group, so it and everything it started in that group die; a child that
// does not lead a group has no group of its id and is untouched.
//
// It complements kill_all_registered_groups() (process/group_registry.h):
// the registry knows the groups whose handles still exist, the sweep also
// finds children whose handles were dropped without reaping elsewhere.
//
// Synchronous: blocks the caller until pgrep has ended. Silent: when pgrep
// cannot be run or prints something unusable, fewer groups (or none) are
// killed.
#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace zr::process {

void kill_child_process_groups();

// parse_pid_lines()
//
// The ids in pgrep's output: nothing at all when the output is not valid
// UTF-8; otherwise one signed 32-bit decimal per line ("\n" ends a line, a
// "\r" before it is dropped, white space around is trimmed); empty lines and
// lines that do not parse are skipped.
std::vector<pid_t> parse_pid_lines(std::string_view output);

}  // namespace zr::process
