/*
 * Two tables are kept in step: a vector indexed by worker id that holds each worker's job, and a
 * hash map from job id back to worker. Assigning writes both and releasing clears both, so either
 * direction is looked up without a scan.
 */
#include "execution/state/worker_state.h"

#include <fmt/format.h>

namespace zr::execution::state {

WorkerStateTracker::WorkerStateTracker(size_t worker_count) : worker_jobs_(worker_count) {}

Status<> WorkerStateTracker::assign_job(size_t worker_id, const Uuid& job_id) {
  if (worker_id >= worker_jobs_.size()) return std::unexpected(fmt::format("Worker {} not found", worker_id));
  std::optional<Uuid>& slot = worker_jobs_[worker_id];
  // Both refusals come before the first write, so the tables cannot disagree after a failure.
  if (slot) return std::unexpected(fmt::format("Worker {} is already busy", worker_id));
  slot = job_id;
  job_workers_.insert_or_assign(job_id, worker_id);
  return ok();
}

std::optional<size_t> WorkerStateTracker::release_by_job(const Uuid& job_id) {
  auto it = job_workers_.find(job_id);
  if (it == job_workers_.end()) return std::nullopt;
  size_t worker_id = it->second;
  // `worker_id` was copied out first because erasing invalidates `it`.
  job_workers_.erase(it);
  if (worker_id < worker_jobs_.size()) worker_jobs_[worker_id].reset();
  return worker_id;
}

std::optional<Uuid> WorkerStateTracker::job_of(size_t worker_id) const {
  if (worker_id >= worker_jobs_.size()) return std::nullopt;
  return worker_jobs_[worker_id];
}

std::optional<size_t> WorkerStateTracker::worker_of(const Uuid& job_id) const {
  auto it = job_workers_.find(job_id);
  if (it == job_workers_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zr::execution::state
