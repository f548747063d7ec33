// Closing the open jobs of a stopped or killed run and the progress
// records that report them.
#include <utility>

#include "contract/contract.h"
#include "core/time.h"
#include "execution/events/job_progress.h"
#include "execution/orchestrator/orchestrator.h"

namespace zr::execution::orchestrator {
namespace {

using procedure::schema::StageScope;

std::string slot_text(const std::optional<std::string>& slot_id) {
  return slot_id ? *slot_id : std::string(kSharedSlotText);
}

// The final result of a job that never started.
job::JobResult never_started_result(const job::Job& job) {
  job::JobResult r;
  r.phase_result = job::PhaseResult::Skip;
  r.outcome = job::Outcome::Skip;
  r.retry_count = job.retry_count;
  r.cancelled_by_run = true;
  const UtcTime now = now_utc();
  r.started_at = now;
  r.completed_at = now;
  return r;
}

// The final result of a job a worker was running, with the attempt's own
// retry count (0 for a job without a record): a retry attempt closed here
// must stay the final attempt of its phase, not tie with its first one.
job::JobResult stopped_while_running_result(std::string_view reason, uint64_t retry_count,
                                           std::optional<UtcTime> started_at) {
  job::JobResult r;
  r.error = std::string(reason);
  r.phase_result = job::PhaseResult::Continue;
  r.outcome = job::Outcome::Error;
  r.retry_count = retry_count;
  const UtcTime now = now_utc();
  // From the attempt's launch to the moment the stop or kill ended it.
  r.started_at = started_at && *started_at <= now ? *started_at : now;
  r.completed_at = now;
  return r;
}

}  // namespace

CollectedJobs Orchestrator::collect_and_complete_jobs(state::OrchestratorState& state, std::string_view reason,
                                                      bool keep_teardown) {
  CollectedJobs out;

  // Running jobs, ascending worker number.
  const size_t worker_count = state.worker_tracker.worker_count();
  for (size_t w = 0; w < worker_count; ++w) {
    const std::optional<Uuid> job_id = state.worker_tracker.job_of(w);
    if (!job_id) continue;
    uint64_t retry_count = 0;
    std::optional<UtcTime> started_at;
    if (auto it = state.job_info.find(*job_id); it != state.job_info.end()) {
      retry_count = it->second.retry_count;
      started_at = it->second.started_at;
      out.running.push_back(RunningJob{.worker_id = w,
                                       .job_id = *job_id,
                                       .phase_key = it->second.phase_key,
                                       .phase_name = it->second.phase_name,
                                       .slot = slot_text(it->second.slot_id)});
    }
    // Its job task's own completion comes later and is passed over: the
    // attempt has its result already.
    state.complete_job(*job_id, stopped_while_running_result(reason, retry_count, started_at));
    state.completed_job_count += 1;
  }

  std::deque<job::Job> queued = std::move(state.queue);
  state.queue.clear();
  std::vector<job::Job> to_cancel;
  for (job::Job& job : queued) {
    if (keep_teardown && job::is_teardown(job)) {
      out.kept_teardown.push_back(std::move(job));
    } else {
      to_cancel.push_back(std::move(job));
    }
  }

  std::vector<state::PendingSlot> parked = std::move(state.pending_slots);
  state.pending_slots.clear();

  std::vector<job::Job> held_back = std::move(state.pending_teardown_jobs);
  state.pending_teardown_jobs.clear();

  auto cancel = [&](const job::Job& job) {
    out.waiting.push_back(WaitingJob{
        .job_id = job.id, .phase_key = job.phase_key, .phase_name = job.phase_name, .slot = slot_text(job.slot_id)});
    state.job_info.insert_or_assign(job.id, state::JobInfo::from_job(job));
    state.complete_job(job.id, never_started_result(job));
    state.completed_job_count += 1;
  };

  if (keep_teardown) {
    for (job::Job& job : held_back) out.kept_teardown.push_back(std::move(job));
  } else {
    for (const job::Job& job : held_back) cancel(job);
  }
  for (const job::Job& job : to_cancel) cancel(job);
  for (const state::PendingSlot& slot : parked)
    for (const job::Job& job : slot.jobs) cancel(job);
  return out;
}

void Orchestrator::emit_job_events(std::span<const WaitingJob> jobs, job::JobStatus status,
                                   std::optional<job::Outcome> outcome, std::optional<std::string> error,
                                   shell::AppHandle* app) {
  if (app == nullptr || jobs.empty()) return;
  for (const WaitingJob& j : jobs) {
    std::optional<std::string> slot;
    if (j.slot != kSharedSlotText) slot = j.slot;
    emit_job_event(j.job_id, std::move(slot), j.phase_key, j.phase_name, StageScope::Main, status, outcome, error,
                   std::nullopt, app);
  }
}

void Orchestrator::emit_job_event(const Uuid& job_id, std::optional<std::string> slot_id, std::string phase_key,
                                  std::string phase_name, StageScope stage, job::JobStatus status,
                                  std::optional<job::Outcome> outcome, std::optional<std::string> error,
                                  std::optional<uint64_t> worker_id, shell::AppHandle* app) {
  if (app == nullptr) return;
  events::JobProgressEvent event;
  events::JobProgress& p = event.payload;
  p.job_id = job_id.to_string();
  p.slot_id = std::move(slot_id);
  p.phase_key = std::move(phase_key);
  p.phase_name = std::move(phase_name);
  p.stage_scope = stage;
  p.status = status;
  p.worker_id = worker_id;
  p.outcome = outcome;
  p.retry_count = 0;
  p.error = std::move(error);
  // The front end's refusal changes nothing for the run.
  (void)contract::emit(*app, event);
}

}  // namespace zr::execution::orchestrator
