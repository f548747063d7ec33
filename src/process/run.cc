/*
 * Spawns the command with both outputs piped, drains the pipes until end of file, and only then
 * waits for the exit status. One deadline and one stop token govern both phases, and partial
 * output is dropped when either phase fails.
 */
#include "process/run.h"

#include <fmt/format.h>

#include "process/drain.h"
#include "process/spawn.h"

namespace zr::process {

Result<Output> run_to_end(Command cmd, std::stop_token stop, runtime::Deadline deadline) {
  cmd.stdout_mode = Stdio::Pipe;
  cmd.stderr_mode = Stdio::Pipe;
  Child child = TRY(spawn(cmd));
  Fd out = child.take_stdout();
  Fd err = child.take_stderr();

  Output o;
  // The index handed to the callback follows this order: 0 is stdout, 1 is stderr.
  const int fds[2] = {out.get(), err.get()};
  Result<DrainEnd> end = drain(
      fds, [&](size_t i, std::string_view bytes) { (i == 0 ? o.stdout_bytes : o.stderr_bytes).append(bytes); }, stop,
      deadline);
  // On every early return `child` kills its group and reaps it.
  if (!end) return std::unexpected(fmt::format("{}: {}", cmd.program, end.error()));
  if (*end == DrainEnd::Stopped) return std::unexpected(fmt::format("{} was stopped before it ended", cmd.program));
  if (*end == DrainEnd::TimedOut) return std::unexpected(fmt::format("{} did not end in time", cmd.program));

  // Both pipes are closed; the child has ended or is about to.
  Result<std::optional<ExitStatus>> status = child.wait_until(deadline, stop);
  if (!status) return std::unexpected(fmt::format("{}: {}", cmd.program, status.error()));
  // No status means the wait was cut short; a stop is reported even if the deadline has passed
  // too.
  if (!*status) {
    if (stop.stop_requested()) return std::unexpected(fmt::format("{} was stopped before it ended", cmd.program));
    return std::unexpected(fmt::format("{} did not end in time", cmd.program));
  }
  o.status = **status;
  return o;
}

}  // namespace zr::process
