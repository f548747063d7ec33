// The run's statistics: the snapshot (Orchestrator::get_stats) and its two
// events (Orchestrator::emit_stats).
//
// Locks: the run state's read lock, then the worker list's, then the
// report writers' (all read), released in reverse order; nothing is
// emitted while any of them is held.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "contract/contract.h"
#include "execution/events/execution_progress_event.h"
#include "execution/orchestrator/orchestrator.h"
#include "execution/job/verdict.h"
#include "execution/orchestrator/stats/final_attempts.h"

namespace zr::execution::orchestrator {

events::ExecutionStats Orchestrator::get_stats() const {
  return stats_of(*state, *workers, *report_managers, run_id, start_time, end_time);
}

events::ExecutionStats Orchestrator::stats_of(SharedRunState& state, WorkerList& workers,
                                              reports::ReportWriters& report_managers,
                                              std::optional<std::string> run_id, std::optional<UtcTime> start_time,
                                              std::optional<UtcTime> end_time) {
  events::ExecutionStats out;
  std::shared_lock run_lock(state.mutex);
  std::shared_lock workers_lock(workers.mutex);
  const state::OrchestratorState& run = state.value;

  out.failed_jobs = run.failed_result_count();
  const uint64_t busy = run.worker_tracker.busy_count();
  const bool decided = run.finished() || run.stopping;
  if (decided) {
    out.run_outcome =
        job::verdict(stats::get_final_attempts(run.results, run.job_info), run.run_error, run.stopped());
  }

  {
    std::shared_lock reports_lock(report_managers.mutex);
    const auto& by_slot = report_managers.by_slot;
    if (!by_slot.empty()) out.run_dir = by_slot.begin()->second.get_current_report_dir_name();
    if (decided) {
      for (const auto& [slot_id, manager] : by_slot) {
        if (manager.run_id()) out.slot_run_ids.emplace(slot_id, *manager.run_id());
        auto finals = stats::get_final_attempts_for_slot(run.results, run.job_info, run.job_slots, slot_id);
        out.slot_outcomes.emplace(slot_id, job::verdict(finals, run.run_error, run.stopped()));
      }
      // A slot whose report could not be written ends in an error, and so
      // does the run; its folder holds no report to show.
      for (const auto& [slot_id, error] : report_managers.failed) {
        out.report_errors.insert_or_assign(slot_id, error);
        out.slot_outcomes.insert_or_assign(slot_id, job::Outcome::Error);
        out.run_outcome = job::Outcome::Error;
        if (auto first = by_slot.begin(); first != by_slot.end() && first->first == slot_id) out.run_dir.reset();
      }
    }
  }

  out.total_jobs = run.total_job_count;
  out.completed_jobs = run.completed_job_count;
  out.running_jobs = busy;
  out.queued_jobs = run.queue.size();
  out.workers_busy = busy;
  out.workers_total = workers.workers.size();
  out.run_id = std::move(run_id);
  out.start_time = start_time;
  out.end_time = end_time;
  workers_lock.unlock();
  run_lock.unlock();
  return out;
}

size_t Orchestrator::closed_job_count() const {
  std::shared_lock lock(state->mutex);
  return state->value.results.size();
}

void Orchestrator::emit_stats(shell::AppHandle* app) const {
  if (app == nullptr) return;
  emit_stats_snapshot(*app, get_stats());
}

void Orchestrator::emit_stats_snapshot(shell::AppHandle& app, events::ExecutionStats snapshot) {
  auto progress = events::OrchestratorExecutionProgressEvent::from_stats(snapshot);
  // A failed emit is dropped: the next snapshot follows soon.
  (void)contract::emit(app, events::ExecutionStatsEvent{std::move(snapshot)});
  (void)contract::emit(app, progress);
}

}  // namespace zr::execution::orchestrator
