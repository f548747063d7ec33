/*
 * Moves the jobs of a run from parked to queued to completed and keeps the counters, the slot maps
 * and the result index in step. Completions and cancellations pass through complete_job() and from
 * there store_result(), which updates the index and drops the cached text. A job's JobInfo must be
 * in place before that call, because both the root id and the index entry are taken from it.
 * check_and_queue_next_slot() feeds parked jobs into the queue once the current work has drained.
 */
#include "execution/state/orchestrator_state.h"

#include "core/time.h"

#include <algorithm>
#include <utility>

#include "core/log.h"

namespace zr::execution::state {
namespace {

constexpr std::string_view kTarget = "zintrover_studio_lib::execution::state";

uint64_t job_count(const std::vector<PendingSlot>& slots) {
  uint64_t n = 0;
  for (const PendingSlot& slot : slots) n += slot.jobs.size();
  return n;
}

// `total` without `n` replaced jobs; never below 0 when a caller has
// filled the parked lists directly.
uint64_t uncount(uint64_t total, uint64_t n) { return total > n ? total - n : 0; }

}  // namespace

OrchestratorState::OrchestratorState(size_t worker_count) : worker_tracker(worker_count) {}

// Indexing the same attempt twice changes nothing, so requeued jobs can pass through here again.
// Jobs without a slot leave no entry.
void OrchestratorState::index_slot(const job::Job& job) {
  if (!job.slot_id) return;
  job_slots.insert_or_assign(job.id, *job.slot_id);
  slot_jobs[*job.slot_id].insert(job.id);
}

void OrchestratorState::enqueue_job(job::Job job) {
  index_slot(job);
  queue.push_back(std::move(job));
  total_job_count += 1;
}

void OrchestratorState::enqueue_retry_job(job::Job job) {
  index_slot(job);
  queue.push_front(std::move(job));
}

void OrchestratorState::park_slots(std::vector<PendingSlot> slots) {
  // The old list has to be counted before it is replaced. With a total of 10, 4 jobs parked before
  // and 6 now, the total becomes 10 - 4 + 6 = 12.
  total_job_count = uncount(total_job_count, job_count(pending_slots)) + job_count(slots);
  pending_slots = std::move(slots);
}

void OrchestratorState::park_teardown_jobs(std::vector<job::Job> jobs) {
  total_job_count = uncount(total_job_count, pending_teardown_jobs.size()) + jobs.size();
  pending_teardown_jobs = std::move(jobs);
}

bool OrchestratorState::dependencies_met(const job::Job& job) const {
  if (job.dependencies.empty()) return true;
  // A cheap way out while few jobs are done; it relies on a job listing each dependency once.
  if (completed_job_ids.size() < job.dependencies.size()) return false;
  return std::all_of(job.dependencies.begin(), job.dependencies.end(),
                     [&](const Uuid& id) { return completed_job_ids.contains(id); });
}

std::optional<job::Job> OrchestratorState::pop_ready_job() {
  // A blocked job at the front does not hold up a ready one behind it.
  auto it = std::find_if(queue.begin(), queue.end(), [&](const job::Job& j) { return dependencies_met(j); });
  if (it == queue.end()) return std::nullopt;
  // The job is moved out first, since erase() destroys the element and invalidates the iterator.
  job::Job job = std::move(*it);
  queue.erase(it);
  return job;
}

std::optional<size_t> OrchestratorState::complete_job(const Uuid& job_id, job::JobResult result) {
  completed_job_ids.insert(job_id);
  // Root and attempt id differ only for a retry. Dependents wait for the root id, so without this
  // step a phase that finished on a retry would never release them.
  if (auto info = job_info.find(job_id); info != job_info.end() && info->second.root_job_id != job_id)
    completed_job_ids.insert(info->second.root_job_id);
  store_result(job_id, std::move(result));
  return worker_tracker.release_by_job(job_id);
}

std::optional<size_t> OrchestratorState::complete_job_with_info(const Uuid& job_id, const job::Job& job,
                                                                job::JobResult result) {
  // Must come before complete_job(), which looks up the root id in this record and hands the
  // record to the index.
  job_info.insert_or_assign(job_id, JobInfo::from_job(job));
  std::optional<size_t> worker = complete_job(job_id, std::move(result));
  completed_job_count += 1;
  return worker;
}

// The returned worker id is ignored because the callers pass jobs that were still queued or
// parked.
void OrchestratorState::cancel_one(const job::Job& job) {
  job::JobResult result = job::JobResult::cancelled(job);
  job_info.insert_or_assign(job.id, JobInfo::from_job(job));
  complete_job(job.id, std::move(result));
  completed_job_count += 1;
}

bool OrchestratorState::finished() const {
  return queue.empty() && !worker_tracker.any_busy() && pending_delayed_retries.empty() && pending_slots.empty() &&
         pending_teardown_jobs.empty();
}

void OrchestratorState::store_result(const Uuid& job_id, job::JobResult result) {
  // The index receives the size before and after the insertion; they are equal when the id already
  // had a result.
  const size_t before = results.size();
  auto stored = results.insert_or_assign(job_id, std::move(result)).first;
  auto info = job_info.find(job_id);
  index.stored(job_id, stored->second, info == job_info.end() ? nullptr : &info->second, before, results.size());
  // The pointer is null once the state has been moved from.
  if (result_texts) {
    std::lock_guard lock(result_texts->mutex);
    result_texts->by_job.erase(job_id);
  }
}

RunIndex& OrchestratorState::synced_index() {
  if (!index.in_step(results, job_info)) index.rebuild(results, job_info);
  return index;
}

// Being const, this cannot rebuild the index, so it scans the stored results when the index is out
// of step.
bool OrchestratorState::stop_demanded() const {
  if (index.in_step(results, job_info)) return index.stop_demanded();
  return std::any_of(results.begin(), results.end(), [](const auto& entry) { return demands_stop(entry.second); });
}

uint64_t OrchestratorState::failed_result_count() const {
  if (index.in_step(results, job_info)) return index.failed_count();
  return static_cast<uint64_t>(
      std::count_if(results.begin(), results.end(), [](const auto& entry) { return counts_as_failed(entry.second); }));
}

void OrchestratorState::requeue_jobs(std::vector<job::Job> jobs) {
  for (job::Job& job : jobs) {
    index_slot(job);
    queue.push_back(std::move(job));
  }
}

std::vector<PendingDelayedRetry> OrchestratorState::close_delayed_retries() {
  std::vector<PendingDelayedRetry> taken = std::move(pending_delayed_retries);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly; finished() and the
  // hand-over both test it.
  pending_delayed_retries.clear();
  const UtcTime now = now_utc();
  for (PendingDelayedRetry& entry : taken) {
    entry.task.request_stop();
    // Done ahead of the check below, so that dependents are released even when the attempt already
    // has a result.
    completed_job_ids.insert(entry.root_job_id);
    // An attempt with a stored result keeps it and is not counted a second time.
    if (results.contains(entry.job_id)) continue;
    job_info.insert_or_assign(entry.job_id, entry.info);
    job::JobResult result;
    result.phase_result = job::PhaseResult::Skip;
    result.outcome = job::Outcome::Skip;
    result.retry_count = entry.retry_count;
    result.cancelled_by_run = true;
    // Both times are the same moment, so the result spans no time.
    result.started_at = now;
    result.completed_at = now;
    complete_job(entry.job_id, std::move(result));
    completed_job_count += 1;
  }
  return taken;
}

std::vector<job::Job> OrchestratorState::cancel_all_jobs(std::string_view reason) {
  std::vector<job::Job> cancelled;
  std::deque<job::Job> kept;
  for (job::Job& job : queue) {
    if (job::is_teardown(job))
      kept.push_back(std::move(job));
    else
      cancelled.push_back(std::move(job));
  }
  queue = std::move(kept);

  // The parked slots lose their set-up and main jobs too; their teardown
  // jobs stay parked so that the slot-by-slot hand-over still runs them.
  std::vector<PendingSlot> parked;
  for (PendingSlot& slot : pending_slots) {
    std::vector<job::Job> teardown;
    for (job::Job& job : slot.jobs) {
      if (job::is_teardown(job))
        teardown.push_back(std::move(job));
      else
        cancelled.push_back(std::move(job));
    }
    // A slot parked with set-up, main and teardown jobs keeps only the teardown ones; a slot
    // without any is dropped here.
    if (!teardown.empty()) parked.push_back(PendingSlot{std::move(slot.slot_id), std::move(teardown)});
  }
  pending_slots = std::move(parked);

  if (!cancelled.empty()) ZR_LOG(Info, kTarget, "Cancelling {} jobs: {}", cancelled.size(), reason);
  // Runs after the queue and the parked slots have been rebuilt, so the cancelled jobs are no
  // longer in either.
  for (const job::Job& job : cancelled) cancel_one(job);
  // Reached even when nothing was cancelled. While teardown work remains the flag is left as it
  // was, because check_and_queue_next_slot() hands nothing over once it is set.
  if (queue.empty() && pending_slots.empty() && pending_teardown_jobs.empty()) stopping = true;
  return cancelled;
}

std::vector<job::Job> OrchestratorState::cancel_slot_jobs(std::string_view slot_id) {
  std::vector<job::Job> cancelled;
  std::deque<job::Job> kept;
  for (job::Job& job : queue) {
    // An absent slot id never equals `slot_id`, so jobs shared by all slots stay queued.
    if (job.slot_id == slot_id && !job::is_teardown(job))
      cancelled.push_back(std::move(job));
    else
      kept.push_back(std::move(job));
  }
  queue = std::move(kept);
  for (const job::Job& job : cancelled) cancel_one(job);
  return cancelled;
}

bool OrchestratorState::check_and_queue_next_slot() {
  if (stopping) return false;
  if (pending_slots.empty() && pending_teardown_jobs.empty()) return false;
  // A busy worker or a waiting retry may still belong to the current slot, so an empty queue alone
  // does not end its turn.
  if (!queue.empty() || worker_tracker.any_busy() || !pending_delayed_retries.empty()) return false;

  std::vector<job::Job> jobs;
  if (!pending_slots.empty()) {
    PendingSlot next = std::move(pending_slots.front());
    pending_slots.erase(pending_slots.begin());
    ZR_LOG(Trace, kTarget, "📦 Slot complete, starting next slot: {}", next.slot_id);
    jobs = std::move(next.jobs);
  } else {
    ZR_LOG(Trace, kTarget, "📋 All slots complete, enqueueing teardown procedure phases");
    // Leaves the parked list empty, so these jobs are handed over once.
    jobs = std::exchange(pending_teardown_jobs, {});
  }
  // Counted when they were parked.
  for (job::Job& job : jobs) {
    // Parking does not index jobs, so their slot entries are made here.
    index_slot(job);
    queue.push_back(std::move(job));
  }
  return true;
}

}  // namespace zr::execution::state
