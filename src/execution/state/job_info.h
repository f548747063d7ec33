// File: execution/state/job_info.h
//
// JobInfo is the run state's summary of one job attempt that started or
// ended: its phase, slot, root id and stage. The run state keeps one per attempt
// id (OrchestratorState::job_info); completing a retry attempt uses its
// root id to release the jobs that wait for the phase. Plain value.
//
// Example:
//   state.job_info.insert_or_assign(job.id, JobInfo::from_job(job));
#pragma once

#include <optional>
#include <string>

#include "core/time.h"
#include "core/uuid.h"
#include "execution/job/job.h"

namespace zr::execution::state {

// JobInfo
//
// See the file comment. `python_callable` is empty for operator-only and
// shell jobs; `slot_id` is absent for a job shared by all slots.
struct JobInfo {
  std::string phase_key;
  std::string phase_name;
  std::string python_callable;
  std::optional<std::string> slot_id;
  Uuid root_job_id;
  // The job's stage: tells the teardown and set-up attempts of a run
  // apart after the job itself is gone.
  procedure::schema::StageScope stage_scope = procedure::schema::StageScope::Main;
  // The attempt's retry count (a result made for the attempt after its job
  // is gone, by a stop or a kill, keeps it).
  uint64_t retry_count = 0;
  // When the attempt was launched (absent until then): a result made for
  // it by a kill, a stop or its time-out spans from here to that moment.
  std::optional<UtcTime> started_at;

  // JobInfo::from_job()
  //
  // Copies of the job's phase key, phase name, callable, slot, root id,
  // stage and retry count.
  static JobInfo from_job(const job::Job& job);

  bool operator==(const JobInfo&) const = default;
};

}  // namespace zr::execution::state
