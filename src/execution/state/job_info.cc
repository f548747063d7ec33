/*
 * Copies a job's summary fields into a JobInfo, leaving the launch time absent.
 */
#include "execution/state/job_info.h"

namespace zr::execution::state {

JobInfo JobInfo::from_job(const job::Job& job) {
  // Values are matched by position with JobInfo's field order.
  return JobInfo{job.phase_key, job.phase_name, job.python_callable, job.slot_id, job.root_job_id,
                 job.stage_scope, job.retry_count, std::nullopt};
}

}  // namespace zr::execution::state
