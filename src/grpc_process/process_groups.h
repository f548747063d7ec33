// File: grpc_process/process_groups.h
//
// Killing the process groups of Python children by id, and the sweep the
// application runs once when it exits. Every child a GrpcProcess starts
// leads its own group, so one SIGKILL to the group reaches the child and
// everything it started in that group.
//
// Synchronous; safe on any thread.
//
// Example (application exit):
//   grpc_process::kill_child_process_groups();
#pragma once

#include <cstdint>

namespace zr::grpc_process {

// kill_process_group()
//
// SIGKILL to the group `pid` (failures of the signal are ignored). An id
// above 2147483647 is not signalled; the error record "PID {} exceeds
// i32::MAX, cannot kill process group" is logged instead. Ids 0 and 1
// (our own group, init's) are never signalled.
//
// Traps: only for ids whose leader has not been reaped (a reaped id may
// already belong to someone else); a GrpcProcess kills its own group through
// its child handle, which knows when it reaped.
void kill_process_group(uint32_t pid);

// kill_child_process_groups()
//
// The sweep at exit: the group of every direct child of this process gets
// SIGKILL (found with "pgrep -P <our pid>"; silent when pgrep is missing or
// fails). Blocks until pgrep has ended. Forwards to the process layer's
// sweep (process/sweep.h).
void kill_child_process_groups();

}  // namespace zr::grpc_process
