// File: execution/orchestrator/job_events.h
//
// The emitters that report a job's progress to the front end, used for
// jobs that were cancelled before they ran: emit_job_progress() sends one
// "job-progress-event" for a job, emit_cancelled_jobs() one per cancelled
// job. A failed emission is dropped silently; without an app handle (the
// command-line mode) nothing is sent. Neither takes a lock or waits, so
// any thread of the run may call them, also under the run state's lock.
//
// Example:
//   std::vector<job::Job> cancelled = state.cancel_slot_jobs(slot);
//   emit_cancelled_jobs(cancelled, "Cancelled due to setup slot failure", app,
//                       job::JobStatus::Skipped, job::Outcome::Skip);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "execution/job/job.h"
#include "execution/job/job_status.h"
#include "execution/job/outcome.h"
#include "shell/app_handle.h"

namespace zr::execution::orchestrator {

// emit_job_progress()
//
// A JobProgress for `job` (its slot, phase, stage, time-out and retry
// count) with `job_id`, `status`, `outcome`, `error` and `worker_id` as
// given and no start time, emitted as "job-progress-event".
void emit_job_progress(shell::AppHandle& app, std::string job_id, const job::Job& job, job::JobStatus status,
                       std::optional<job::Outcome> outcome, std::optional<std::string> error,
                       std::optional<uint64_t> worker_id);

// emit_cancelled_jobs()
//
// emit_job_progress() for each job in order, with the attempt's id, no
// worker and `reason` as the error (an empty reason stays an empty text).
// Nothing without `app` or without jobs.
void emit_cancelled_jobs(std::span<const job::Job> jobs, std::string_view reason, shell::AppHandle* app,
                         job::JobStatus status, std::optional<job::Outcome> outcome);

}  // namespace zr::execution::orchestrator
