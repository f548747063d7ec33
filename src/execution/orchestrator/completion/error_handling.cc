/*
 * Gives an attempt that has only an error text the same shape as one that returned a result. The
 * text is logged first, one clock reading then dates the log entry and ends the attempt's span,
 * and the presence of the time-out figure alone picks the outcome.
 */
#include "execution/orchestrator/completion/error_handling.h"

#include <utility>

#include "core/log.h"
#include "core/time.h"

namespace zr::execution::orchestrator::completion {
namespace {

constexpr std::string_view kTarget = "zintrover_studio_lib::execution::orchestrator::completion::error_handling";

}  // namespace

job::JobResult convert_error_to_result(std::string error, const job::Job& job, const Uuid& job_id,
                                       std::optional<uint64_t> timed_out_after_ms, std::optional<UtcTime> started_at) {
  ZR_LOG(Error, kTarget, "Job {} failed: {}", job_id.to_string(), error);
  const UtcTime now = now_utc();

  job::JobResult result;
  // Copies the text, so it has to come before the move into result.error below.
  result.logs.push_back(log::LogEntry{to_rfc3339(now, UtcSuffix::Offset), "ERROR", error, std::nullopt, std::nullopt});
  // With 5000 given, the text survives only in the log entry above.
  if (timed_out_after_ms) {
    result.timed_out_after = *timed_out_after_ms;
    result.outcome = job::Outcome::Timeout;
  } else {
    result.error = std::move(error);
    result.outcome = job::Outcome::Error;
  }
  result.phase_result = job::PhaseResult::Continue;
  result.retry_count = job.retry_count;
  // A killed or timed-out attempt keeps its real span: from its start to
  // the moment it was ended.
  result.started_at = started_at && *started_at <= now ? *started_at : now;
  result.completed_at = now;
  return result;
}

}  // namespace zr::execution::orchestrator::completion
