// File: execution/orchestrator/scheduling/job_choice.h
//
// The scheduler's choice of the next job and the small steps of a
// scheduling round that work on the run state alone, apart from the
// orchestrator so they can be checked on a hand-made run state:
//   take_next_ready_job()   the first queued job that may start now;
//   mark_job_active()       the worker assignment of a chosen job;
//   no_worker_left()        whether any worker can still take a job;
//   close_jobs_without_worker()  the end of a run whose workers all failed.
//
// Threads: plain functions over a plain OrchestratorState; the caller
// holds the run state's lock (for writing, except no_worker_left(), which
// only reads) and, for no_worker_left(), the worker list's after it.
//
// Example:
//   std::unique_lock lock(shared->mutex);
//   std::optional<job::Job> job = take_next_ready_job(shared->value, manager.get());
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "core/result.h"
#include "execution/job/job.h"
#include "execution/state/orchestrator_state.h"
#include "plugs/manager.h"
#include "shell/app_handle.h"

namespace zr::execution::orchestrator::scheduling {

// take_next_ready_job()
//
// Pops queued jobs front first and takes the first one whose dependencies
// are complete, that is not a TeardownEach job of a slot with a Main job
// still queued (or passed over in this search) or any job of that slot
// running, and whose plugs `manager` can serve (null: no plug check).
// The jobs passed over go back to the front in their order. Logs the
// wait of a held-back teardown job and the plugs of a chosen job at
// debug level.
std::optional<job::Job> take_next_ready_job(state::OrchestratorState& state, const plugs::ResourceManager* manager);

// mark_job_active()
//
// Records `job` as the job of `worker_id`; on failure logs "Failed to mark
// job active: {}" at error level and returns the assignment's error (the
// worker's entry is left as it was).
Status<> mark_job_active(state::OrchestratorState& state, uint64_t worker_id, const job::Job& job);

// no_worker_left()
//
// True when no worker is busy and every worker number of the run is in
// `failed` (also for a run without workers): queued work can never start.
bool no_worker_left(const state::OrchestratorState& state, const std::set<uint64_t>& failed);

// close_jobs_without_worker()
//
// Closes every queued and parked job with an error result carrying
// kNoWorkerLeftError (its JobInfo stored, counted as completed) and, with
// `app`, one "job-progress-event" (skipped, error, the text) per job.
// Returns the number of jobs closed; logs it at error level when any.
size_t close_jobs_without_worker(state::OrchestratorState& state, shell::AppHandle* app);

}  // namespace zr::execution::orchestrator::scheduling
