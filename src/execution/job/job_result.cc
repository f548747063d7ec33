/*
 * Fills in the result of a job that never ran; what is not assigned here keeps the defaults of
 * JobResult.
 */
#include "execution/job/job_result.h"

namespace zr::execution::job {

JobResult JobResult::cancelled(const Job& job) {
  JobResult r;
  r.started_at = now_utc();
  r.completed_at = now_utc();
  r.outcome = Outcome::Skip;
  r.phase_result = PhaseResult::Skip;
  r.retry_count = job.retry_count;
  r.cancelled_by_run = true;
  return r;
}

}  // namespace zr::execution::job
