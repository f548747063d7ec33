/*
 * Wraps run_to_end() with a deadline and sorts its error string into a kind by comparing text, so
 * the wording in run.cc and the comparisons here must change together.
 */
#include "process/run_limited.h"

#include <fmt/format.h>

namespace zr::process {

std::string limit_text(std::chrono::steady_clock::duration limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  // Milliseconds below a second, else seconds: 2000 becomes "2 s", 1500 becomes "1.5 s". Fractions
  // of a millisecond are cut off, so 900 microseconds show as "0 ms".
  if (ms < 1000) return fmt::format("{} ms", ms);
  if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  return fmt::format("{} s", static_cast<double>(ms) / 1000.0);
}

Result<Output, LimitedRunError> run_limited(Command cmd, std::chrono::steady_clock::duration limit,
                                            std::stop_token stop) {
  using Kind = LimitedRunError::Kind;
  // Copied first, because cmd is moved from before the texts are compared.
  const std::string program = cmd.program;
  // run_to_end() kills and reaps the group on every way out; its error texts
  // (process/run.h) tell the cases apart.
  Result<Output> o = run_to_end(std::move(cmd), stop, runtime::Deadline::after(limit));
  if (o) return std::move(*o);
  const std::string& e = o.error();
  if (e == fmt::format("{} did not end in time", program))
    return std::unexpected(LimitedRunError{Kind::TimedOut, fmt::format("{} did not end within {}", program, limit_text(limit))});
  if (e == fmt::format("{} was stopped before it ended", program)) return std::unexpected(LimitedRunError{Kind::Stopped, e});
  if (e.starts_with(program + ": ")) return std::unexpected(LimitedRunError{Kind::Failed, e});
  return std::unexpected(LimitedRunError{Kind::NotStarted, e});
}

}  // namespace zr::process
