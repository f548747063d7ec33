#include "execution/job/verdict.h"

#include <algorithm>

namespace zr::execution::job {

Outcome verdict(std::span<const JobResult* const> attempts, const std::optional<std::string>& run_error,
                bool stopping) {
  auto any = [&](auto pred) {
    return std::any_of(attempts.begin(), attempts.end(), [&](const JobResult* r) { return pred(*r); });
  };
  if (run_error || any([](const JobResult& r) { return r.error.has_value(); })) return Outcome::Error;
  if (any([](const JobResult& r) { return r.phase_result == PhaseResult::Fail || r.outcome == Outcome::Fail; }))
    return Outcome::Fail;
  if (any([](const JobResult& r) { return r.timed_out_after.has_value(); })) return Outcome::Timeout;
  if (stopping) return Outcome::Stop;
  // A job the run cancelled before it ran leaves its slot untested; a
  // phase that returned SKIP itself does not.
  if (any([](const JobResult& r) {
        return r.next_action == procedure::schema::PhaseNextAction::Stop || r.phase_result == PhaseResult::Stop ||
               r.cancelled_by_run;
      })) {
    return Outcome::Stop;
  }
  return Outcome::Pass;
}

}  // namespace zr::execution::job
