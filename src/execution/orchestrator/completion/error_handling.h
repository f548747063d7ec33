// File: execution/orchestrator/completion/error_handling.h
//
// convert_error_to_result() turns a job attempt that ended in an error text
// instead of a result (the worker call failed, the job task's time-out
// passed) into the JobResult the completion handling resolves like any
// other. Pure apart from one error log line; safe on any thread.
//
// A time-out is known only from `timed_out_after_ms`, the job task's own
// figure (JobCompletionEvent::timed_out_after_ms), never from the words of
// the error text: a text that mentions "timeout" is an error like any other.
//
// Example:
//   job::JobResult r = convert_error_to_result(std::move(error), job, job_id, event.timed_out_after_ms);
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/time.h"
#include "core/uuid.h"
#include "execution/job/job.h"
#include "execution/job/job_result.h"

namespace zr::execution::orchestrator::completion {

// convert_error_to_result()
//
// Logs "Job {} failed: {}" (job id, text) at error level and returns a
// result with one ERROR log entry holding the text (timestamp now, RFC 3339
// with "+00:00"), no measurements, phase result Continue, no next action,
// the job's retry count, the end one reading of the clock and the start
// `started_at` (the attempt's launch; the end when absent or later). With
// `timed_out_after_ms`: a time-out (that figure, no error text, outcome
// Timeout); without: an error (the text, outcome Error).
job::JobResult convert_error_to_result(std::string error, const job::Job& job, const Uuid& job_id,
                                       std::optional<uint64_t> timed_out_after_ms,
                                       std::optional<UtcTime> started_at = std::nullopt);

}  // namespace zr::execution::orchestrator::completion
