// File: execution/orchestrator/completion/event_emitter.h
//
// How a settled job attempt is told: its lines in the application log
// (log_resource_usage(), log_phase_completion()) and, in the desktop
// application, one "job-complete-event-wrapper" event with the attempt's
// whole record (emit_job_complete_event()). The completion handling calls
// them after the outcome and next action are written into the result.
//
// None of them takes a lock or changes the run state; a failed emit is
// dropped. Safe on any thread.
//
// Example:
//   log_resource_usage(job, result);
//   log_phase_completion(job, result, outcome, error);
//   if (app) emit_job_complete_event(*app, job_id, job, result, outcome, error, worker_id, names, exceeded);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "execution/events/job_complete_event.h"
#include "execution/job/job.h"
#include "execution/job/job_result.h"
#include "execution/job/outcome.h"
#include "shell/app_handle.h"

namespace zr::execution::orchestrator::completion {

// log_resource_usage()
//
// With resource figures in `result` and debug logging on: "Resource usage
// for '{}': CPU: {:.1}%, Memory: {:.1}MB peak, {:.1}MB avg, Processes: {}".
void log_resource_usage(const job::Job& job, const job::JobResult& result);

// log_phase_completion()
//
// "{label} ({seconds:.1}s)", the label being the phase name, "{} [{}]" with
// the slot for a slot's job: info level for Pass, else error level followed
// by "  {error}" when there is an error text.
void log_phase_completion(const job::Job& job, const job::JobResult& result, job::Outcome outcome,
                          const std::optional<std::string>& error);

// make_job_complete_event()
//
// The attempt's record: ids and phase of `job`, the result's times (RFC 3339
// with "+00:00"), duration, phase result and next action by their debug
// names, logs, measurements and resource figures, with `outcome`, `error`,
// `worker_id` and `attachments` as given.
events::JobCompleteEvent make_job_complete_event(const Uuid& job_id, const job::Job& job, const job::JobResult& result,
                                                 job::Outcome outcome, const std::optional<std::string>& error,
                                                 uint64_t worker_id, std::vector<std::string> attachments);

// emit_job_complete_event()
//
// Logs "Emitting job-complete for {}: outcome={}, is_retry_limit_exceeded={}"
// at debug level and emits make_job_complete_event() as
// "job-complete-event-wrapper"; an emit error is dropped.
void emit_job_complete_event(shell::AppHandle& app, const Uuid& job_id, const job::Job& job,
                             const job::JobResult& result, job::Outcome outcome,
                             const std::optional<std::string>& error, uint64_t worker_id,
                             std::vector<std::string> attachments, bool is_retry_limit_exceeded);

}  // namespace zr::execution::orchestrator::completion
