/*
 * Sends SIGKILL to process groups, one by id or those of all direct children.
 */
#include "grpc_process/process_groups.h"

#include <signal.h>

#include "core/log.h"
#include "grpc_process/log_target.h"
#include "process/sweep.h"

namespace zr::grpc_process {

void kill_process_group(uint32_t pid) {
  // Checked before the cast: pid_t is signed, so a larger id would turn negative.
  if (pid > 2147483647u) {
    ZR_LOG(Error, kLogTarget, "PID {} exceeds i32::MAX, cannot kill process group", pid);
    return;
  }
  if (pid <= 1) return;
  (void)::killpg(static_cast<pid_t>(pid), SIGKILL);
}

void kill_child_process_groups() { process::kill_child_process_groups(); }

}  // namespace zr::grpc_process
