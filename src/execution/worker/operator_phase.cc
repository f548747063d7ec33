/*
 * Takes a job's form through to a job result. The start time and the tracker come first, then a
 * prompt is opened, the form is emitted, and the outcome of the wait on that prompt decides the
 * phase result. Ways out that give a result share one closure, which stamps the end time and the
 * metrics; a stop or a time-out bypasses it and returns an error instead. An input form without an
 * application handle is reported inside the result, so callers must look at its error field too.
 */
#include "execution/worker/operator_phase.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "contract/contract.h"
#include "core/log.h"
#include "execution/monitoring/resource_tracker.h"
#include "execution/worker/bound_measurements.h"
#include "features/operator_ui/channels.h"
#include "features/operator_ui/types.h"
#include "measurements/evaluation.h"
#include "procedure/schema/phase.h"

namespace zr::execution::worker {
namespace {

constexpr const char* kTarget = "zintrover_studio_lib::execution::worker::worker";

using features::operator_ui::PendingPrompt;
using features::operator_ui::UiAnswer;
using features::operator_ui::UiRequestData;
using features::operator_ui::UiRequestEvent;
using job::JobResult;
using ::zr::runtime::RecvStatus;

// The answer's bound values, evaluated against the job's declarations, and
// its unit.
void take_answer(const job::Job& job, const UiAnswer& answer, JobResult& result) {
  // Without bound values the result stays as it was, and the phase still continues.
  std::optional<BoundAnswer> bound = extract_bound_measurements(answer);
  if (!bound) return;
  result.unit_update = std::move(bound->unit);
  // The evaluator takes a whole phase definition, so one is filled with just the job's declared
  // measurements.
  procedure::schema::PhaseDefinition declared;
  declared.measurements = job.measurements;
  result.measurements =
      measurements::auto_evaluate_measurements(bound_values_to_measurements(bound->values), declared);
}

}  // namespace

std::string operator_request_id(const Uuid& job_id, UtcTime now) {
  return fmt::format("{}_{}", job_id.to_string(), unix_millis(now));
}

Result<JobResult> execute_native_phase(const job::Job& job, const NativePhaseContext& context) {
  JobResult result;
  result.started_at = now_utc();
  result.unit_info = job.unit_info;
  result.retry_count = job.retry_count;
  monitoring::ResourceTracker tracker = monitoring::ResourceTracker::create();
  tracker.start_tracking(std::nullopt);
  auto finish = [&]() -> Result<JobResult> {
    result.completed_at = now_utc();
    result.resource_metrics = tracker.collect_metrics();
    // The closure holds the result by reference, so it must be moved out explicitly; call it once,
    // as the last step.
    return std::move(result);
  };

  const features::operator_ui::UiConfig& form = job.ui_config;
  if (form.components.empty()) return finish();
  const bool needs_answer = form.needs_input();

  // Nobody can answer in the command-line mode: waiting would only hold
  // the run until its time-out, or for ever.
  if (needs_answer && !context.app) {
    result.error = std::string(kNoOperatorInputError);
    result.outcome = job::Outcome::Error;
    return finish();
  }

  const std::string request_id = operator_request_id(job.id, now_utc());
  std::optional<PendingPrompt> prompt;
  if (needs_answer) {
    // Registered before the prompt leaves, so its answer always finds it.
    prompt.emplace(features::operator_ui::UI_RESPONSE_CHANNELS().open(context.run_id, request_id));
    ZR_LOG(Debug, kTarget, "Created UI response channel for native phase: {}", request_id);
  }
  if (context.app) {
    UiRequestEvent event{UiRequestData{request_id, job.id.to_string(), "", form, job.phase_key, job.slot_id}};
    Result<void> sent = contract::EventRegistry::application().emit_ui_request(*context.app, event);
    // A failed emit does not end the phase: the prompt stays open and can still be answered by its
    // request id.
    if (!sent) ZR_LOG(Debug, kTarget, "Failed to emit UI request: {}", sent.error());
    ZR_LOG(Debug, kTarget, "📺 Sent UI request {} for native phase {}", request_id, job.phase_name);
  }
  // Forms that only display something end here, whether or not a handle was there to show them.
  if (!prompt) return finish();

  ::zr::runtime::Received<UiAnswer> answer = prompt->wait(context.stop, context.deadline);
  switch (answer.status) {
    case RecvStatus::Value:
      take_answer(job, *answer.value, result);
      result.phase_result = job::PhaseResult::Continue;
      break;
    case RecvStatus::Closed:
      result.phase_result = job::PhaseResult::Stop;
      break;
    case RecvStatus::Stopped:
      return std::unexpected(std::string(kPromptStoppedError));
    case RecvStatus::Empty:
      return std::unexpected(std::string(kPromptTimedOutError));
  }
  return finish();
}

}  // namespace zr::execution::worker
