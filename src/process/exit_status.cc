/*
 * Brings both forms in which the system reports a child's end to one kind and number, and renders
 * them as text.
 */
#include "process/exit_status.h"

#include <string.h>
#include <sys/wait.h>

#include <fmt/format.h>

namespace zr::process {

ExitStatus ExitStatus::from_wait_status(int status) {
  if (WIFSIGNALED(status)) return signalled(WTERMSIG(status));
  return exited(WEXITSTATUS(status));
}

ExitStatus ExitStatus::from_child_info(int child_code, int child_status) {
  // CLD_KILLED and CLD_DUMPED both count as signalled.
  return child_code == CLD_EXITED ? exited(child_status) : signalled(child_status);
}

std::string ExitStatus::to_string() const {
  if (kind == Kind::Exited) return fmt::format("exit code {}", number);
  const char* abbrev = ::sigabbrev_np(number);
  // Null means the number has no known abbreviation.
  if (!abbrev) return fmt::format("signal {}", number);
  return fmt::format("signal {} (SIG{})", number, abbrev);
}

}  // namespace zr::process
