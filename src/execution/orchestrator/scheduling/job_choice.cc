/*
 * Picks the next job that may start and moves jobs between the queue, the worker tracker and the
 * results. The search takes jobs off the front of the queue into a side list until one passes the
 * dependency, teardown and plug checks, then puts the side list back. The job it returns is no
 * longer in the queue, so the caller has to assign it to a worker or close it with a result, or it
 * is lost. The last step empties the queue and both parked lists into error results.
 */
#include "execution/orchestrator/scheduling/job_choice.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/log.h"
#include "execution/orchestrator/job_events.h"
#include "execution/orchestrator/orchestrator.h"

namespace zr::execution::orchestrator::scheduling {
namespace {

using procedure::schema::StageScope;

constexpr std::string_view kTarget = "zintrover_studio_lib::execution::orchestrator::scheduling";

// ["a", "b"]: the plug keys as the availability line shows them.
std::string quoted_list(const std::vector<std::string>& keys) {
  // An empty list gives []; the separator goes before every key but the first, so none trails.
  std::string out = "[";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    out += keys[i];
    out += '"';
  }
  out += ']';
  return out;
}

// The slot_id test comes before the dereference: a job without a slot belongs to no slot and holds
// back no teardown.
bool is_main_of_slot(const job::Job& j, const std::string& slot) {
  return j.stage_scope == StageScope::Main && j.slot_id && *j.slot_id == slot;
}

// Whether the TeardownEach rule holds `job` back (logging the wait on
// Main jobs of its slot).
bool teardown_each_held(const state::OrchestratorState& state, const job::Job& job,
                        const std::vector<job::Job>& passed_over) {
  if (job.stage_scope != StageScope::TeardownEach || !job.slot_id) return false;
  const std::string& slot = *job.slot_id;
  // Both lists are searched because the caller has already popped the jobs ahead of this one. A
  // Main job stuck on a dependency is then in passed_over and no longer in state.queue.
  const bool main_waiting =
      std::any_of(state.queue.begin(), state.queue.end(), [&](const job::Job& j) { return is_main_of_slot(j, slot); }) ||
      std::any_of(passed_over.begin(), passed_over.end(), [&](const job::Job& j) { return is_main_of_slot(j, slot); });
  if (main_waiting) {
    ZR_LOG(Debug, kTarget, "Teardown phase '{}' waiting for main phases in slot {} to complete", job.phase_name, slot);
    return true;
  }
  // Launched jobs have left the queue, so they are found through the tracker and mapped to their
  // slot by job_slots. A running job of any stage holds the teardown here, and no line is logged
  // for it.
  const state::WorkerStateTracker& tracker = state.worker_tracker;
  for (size_t w = 0; w < tracker.worker_count(); ++w) {
    std::optional<Uuid> running = tracker.job_of(w);
    if (!running) continue;
    auto it = state.job_slots.find(*running);
    if (it != state.job_slots.end() && it->second == slot) return true;
  }
  return false;
}

}  // namespace

std::optional<job::Job> take_next_ready_job(state::OrchestratorState& state, const plugs::ResourceManager* manager) {
  std::vector<job::Job> passed_over;
  std::optional<job::Job> chosen;
  while (!state.queue.empty()) {
    job::Job job = std::move(state.queue.front());
    state.queue.pop_front();
    // Dependencies are checked first, so the wait line is logged only for a teardown job that has
    // nothing else to wait for.
    if (!state.dependencies_met(job) || teardown_each_held(state, job, passed_over)) {
      passed_over.push_back(std::move(job));
      continue;
    }
    if (!job.available_plugs.empty() && manager != nullptr) {
      if (!manager->can_allocate_resources(job.available_plugs)) {
        passed_over.push_back(std::move(job));
        continue;
      }
      ZR_LOG(Debug, kTarget, "Job {} plugs {} available", job.phase_name, quoted_list(job.available_plugs));
    }
    chosen = std::move(job);
    break;
  }
  // Pushing to the front in reverse restores the order: with a and b passed over and d still
  // queued, b goes in first, then a, giving a, b, d.
  for (auto it = passed_over.rbegin(); it != passed_over.rend(); ++it) state.queue.push_front(std::move(*it));
  return chosen;
}

Status<> mark_job_active(state::OrchestratorState& state, uint64_t worker_id, const job::Job& job) {
  Status<> assigned = state.worker_tracker.assign_job(worker_id, job.id);
  if (!assigned) ZR_LOG(Error, kTarget, "Failed to mark job active: {}", assigned.error());
  return assigned;
}

bool no_worker_left(const state::OrchestratorState& state, const std::set<uint64_t>& failed) {
  const state::WorkerStateTracker& tracker = state.worker_tracker;
  // A busy worker counts even when its number is in failed, since its job has not ended yet.
  if (tracker.any_busy()) return false;
  for (size_t w = 0; w < tracker.worker_count(); ++w)
    if (!failed.contains(w)) return false;
  return true;
}

size_t close_jobs_without_worker(state::OrchestratorState& state, shell::AppHandle* app) {
  // Moving leaves emptied jobs behind in the queue, hence the clear right after. The order queue,
  // parked slots, parked teardown jobs is also the order in which the jobs are closed.
  std::vector<job::Job> jobs(std::make_move_iterator(state.queue.begin()), std::make_move_iterator(state.queue.end()));
  state.queue.clear();
  for (state::PendingSlot& slot : state.pending_slots)
    for (job::Job& j : slot.jobs) jobs.push_back(std::move(j));
  state.pending_slots.clear();
  for (job::Job& j : state.pending_teardown_jobs) jobs.push_back(std::move(j));
  state.pending_teardown_jobs.clear();
  if (jobs.empty()) return 0;

  ZR_LOG(Error, kTarget, "Closing {} jobs: {}", jobs.size(), kNoWorkerLeftError);
  for (const job::Job& j : jobs) {
    // The cancelled result is only the starting point: its error, outcome and phase result are
    // overwritten so that the job counts as failed.
    job::JobResult result = job::JobResult::cancelled(j);
    result.error = std::string(kNoWorkerLeftError);
    result.outcome = job::Outcome::Error;
    result.phase_result = job::PhaseResult::Fail;
    state.complete_job_with_info(j.id, j, std::move(result));
  }
  emit_cancelled_jobs(jobs, kNoWorkerLeftError, app, job::JobStatus::Skipped, job::Outcome::Error);
  return jobs.size();
}

}  // namespace zr::execution::orchestrator::scheduling
