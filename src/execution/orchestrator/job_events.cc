/*
 * Turns a job into a progress event and hands it to the front end. The emitter for cancelled jobs
 * goes through the one for a single job, so both give the same record, and neither keeps state
 * between calls.
 */
#include "execution/orchestrator/job_events.h"

#include <utility>

#include "contract/contract.h"
#include "execution/events/job_progress.h"

namespace zr::execution::orchestrator {

void emit_job_progress(shell::AppHandle& app, std::string job_id, const job::Job& job, job::JobStatus status,
                       std::optional<job::Outcome> outcome, std::optional<std::string> error,
                       std::optional<uint64_t> worker_id) {
  // The start time is not set below and goes out as null.
  events::JobProgressEvent event;
  events::JobProgress& p = event.payload;
  p.job_id = std::move(job_id);
  p.slot_id = job.slot_id;
  p.phase_key = job.phase_key;
  p.phase_name = job.phase_name;
  p.stage_scope = job.stage_scope;
  p.status = status;
  p.worker_id = worker_id;
  p.timeout_ms = job.timeout_ms;
  p.outcome = outcome;
  p.retry_count = job.retry_count;
  p.error = std::move(error);
  // A front end that cannot take the event changes nothing for the run.
  (void)contract::emit(app, event);
}

void emit_cancelled_jobs(std::span<const job::Job> jobs, std::string_view reason, shell::AppHandle* app,
                         job::JobStatus status, std::optional<job::Outcome> outcome) {
  if (jobs.empty() || app == nullptr) return;
  // The emitter takes its error text by value, so each event gets its own copy of `reason`.
  for (const job::Job& job : jobs)
    emit_job_progress(*app, job.id.to_string(), job, status, outcome, std::string(reason), std::nullopt);
}

}  // namespace zr::execution::orchestrator
