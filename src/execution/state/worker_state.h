// File: execution/state/worker_state.h
//
// WorkerStateTracker records which worker of a run runs which job attempt.
// Worker ids are 0 to worker count - 1, the numbers of the run's worker
// slots; the tracker knows exactly those ids for its whole life. Part of
// the run state (OrchestratorState::worker_tracker) and, like it, a plain
// single-threaded object guarded by the run state's owner.
//
// Invariant: a job id maps to a worker exactly when that worker's entry
// holds the job id (callers assign an attempt id to one worker at a time).
//
// Example:
//   WorkerStateTracker tracker(4);
//   TRY(tracker.assign_job(2, job.id));      // "Worker 2 is already busy" if it is
//   std::optional<size_t> freed = tracker.release_by_job(job.id);   // 2
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "core/uuid.h"

namespace zr::execution::state {

class WorkerStateTracker {
 public:
  // WorkerStateTracker::WorkerStateTracker()
  //
  // `worker_count` workers, every one idle.
  explicit WorkerStateTracker(size_t worker_count = 0);

  // WorkerStateTracker::assign_job()
  //
  // Records `job_id` as the job of `worker_id`. Fails with "Worker {} not
  // found" for an id the tracker does not know and "Worker {} is already
  // busy" for a worker that runs a job; nothing changes then.
  [[nodiscard]] Status<> assign_job(size_t worker_id, const Uuid& job_id);

  // WorkerStateTracker::release_by_job()
  //
  // Marks the worker that runs `job_id` idle and returns its id; nothing
  // (and no change) when no worker runs it.
  std::optional<size_t> release_by_job(const Uuid& job_id);

  // The number of workers (busy or idle).
  size_t worker_count() const { return worker_jobs_.size(); }
  // The job `worker_id` runs; nothing when it is idle or unknown.
  std::optional<Uuid> job_of(size_t worker_id) const;
  // The worker that runs `job_id`, if any.
  std::optional<size_t> worker_of(const Uuid& job_id) const;
  // Workers that run a job now.
  size_t busy_count() const { return job_workers_.size(); }
  bool any_busy() const { return !job_workers_.empty(); }
  // Every worker's job (index = worker id), for walking the table in order.
  const std::vector<std::optional<Uuid>>& worker_jobs() const { return worker_jobs_; }

 private:
  std::vector<std::optional<Uuid>> worker_jobs_;
  std::unordered_map<Uuid, size_t> job_workers_;
};

}  // namespace zr::execution::state
