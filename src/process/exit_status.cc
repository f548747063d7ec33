#include "process/exit_status.h"

#include <string.h>
#include <sys/wait.h>

#include <fmt/format.h>

namespace zr::process {

ExitStatus ExitStatus::from_wait_status(int status) {
  if (WIFSIGNALED(status)) return signalled(WTERMSIG(status));
  return exited(WEXITSTATUS(status));
}

std::string ExitStatus::to_string() const {
  if (kind == Kind::Exited) return fmt::format("exit code {}", number);
  const char* abbrev = ::sigabbrev_np(number);
  if (!abbrev) return fmt::format("signal {}", number);
  return fmt::format("signal {} (SIG{})", number, abbrev);
}

}  // namespace zr::process
