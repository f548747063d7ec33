/*
 * Reports a finished attempt in two ways: as log lines and as one event for the front end. The
 * functions read the job and the result without changing them, and take the outcome and error text
 * as separate arguments, because the caller settles those after the attempt has ended. Sending the
 * event first builds the full record, then wraps it and hands it to the application.
 */
#include "execution/orchestrator/completion/event_emitter.h"

#include <fmt/format.h>

#include <utility>

#include "contract/contract.h"
#include "core/log.h"
#include "procedure/schema/phase_actions.h"

namespace zr::execution::orchestrator::completion {
namespace {

constexpr std::string_view kTarget = "zintrover_studio_lib::execution::orchestrator::completion::event_emitter";

}  // namespace

void log_resource_usage(const job::Job& job, const job::JobResult& result) {
  if (!result.resource_metrics) return;
  const job::ResourceMetrics& m = *result.resource_metrics;
  ZR_LOG(Debug, kTarget, "Resource usage for '{}': CPU: {:.1f}%, Memory: {:.1f}MB peak, {:.1f}MB avg, Processes: {}",
         job.phase_name, m.cpu_usage_percent, m.memory_peak_mb, m.memory_avg_mb, m.process_count);
}

void log_phase_completion(const job::Job& job, const job::JobResult& result, job::Outcome outcome,
                          const std::optional<std::string>& error) {
  // Whole milliseconds become seconds for the one-decimal text: 1234 gives 1.234 and prints as
  // 1.2s.
  const double seconds =
      static_cast<double>(events::JobCompleteEvent::duration_between(result.started_at, result.completed_at)) / 1000.0;
  const std::string label = job.slot_id ? fmt::format("{} [{}]", job.phase_name, *job.slot_id) : job.phase_name;
  // Pass is the only outcome logged at info level; Skip and Retry take the error path below like a
  // real failure.
  if (outcome == job::Outcome::Pass) {
    ZR_LOG(Info, kTarget, "{} ({:.1f}s)", label, seconds);
    return;
  }
  ZR_LOG(Error, kTarget, "{} ({:.1f}s)", label, seconds);
  if (error) ZR_LOG(Error, kTarget, "  {}", *error);
}

events::JobCompleteEvent make_job_complete_event(const Uuid& job_id, const job::Job& job, const job::JobResult& result,
                                                 job::Outcome outcome, const std::optional<std::string>& error,
                                                 uint64_t worker_id, std::vector<std::string> attachments) {
  events::JobCompleteEvent e;
  e.job_id = job_id.to_string();
  e.slot_id = job.slot_id;
  e.phase_key = job.phase_key;
  e.phase_name = job.phase_name;
  e.stage_scope = job.stage_scope;
  e.outcome = outcome;
  // The action comes from the phase result, not from the outcome, so the two can differ: a
  // converted time-out has the action Continue beside the outcome Timeout.
  e.action = std::string(job::display_name(result.phase_result));
  if (result.next_action) e.next_action = std::string(procedure::schema::log_name(*result.next_action));
  e.measurements = result.measurements;
  // The list was passed by value and can be moved; logs and measurements are copied, as the result
  // is const and the caller still stores it afterwards.
  e.attachments = std::move(attachments);
  e.logs = result.logs;
  e.resource_metrics = result.resource_metrics;
  // Both retry figures come from the job, whatever retry count the result carries.
  e.retry_count = job.retry_count;
  e.retry_limit = job.retry_limit;
  e.started_at = events::JobCompleteEvent::time_text(result.started_at);
  e.completed_at = events::JobCompleteEvent::time_text(result.completed_at);
  e.duration_ms = events::JobCompleteEvent::duration_between(result.started_at, result.completed_at);
  e.worker_id = worker_id;
  // The caller's text, not result.error: a time-out leaves result.error unset, yet the caller can
  // still pass a message for it here.
  e.error = error;
  return e;
}

void emit_job_complete_event(shell::AppHandle& app, const Uuid& job_id, const job::Job& job,
                             const job::JobResult& result, job::Outcome outcome,
                             const std::optional<std::string>& error, uint64_t worker_id,
                             std::vector<std::string> attachments, bool is_retry_limit_exceeded) {
  // The retry limit flag appears only in this log line; it is not handed on to the event.
  ZR_LOG(Debug, kTarget, "Emitting job-complete for {}: outcome={}, is_retry_limit_exceeded={}", job.phase_name,
         job::display_name(outcome), is_retry_limit_exceeded);
  events::JobCompleteEventWrapper wrapper{
      make_job_complete_event(job_id, job, result, outcome, error, worker_id, std::move(attachments))};
  // The front end missing one record does not change the run.
  (void)contract::emit(app, wrapper);
}

}  // namespace zr::execution::orchestrator::completion
