#include "execution/orchestrator/completion/outcome.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "measurements/evaluation.h"
#include "measurements/unmeasured.h"
#include "serde/decode.h"

namespace zr::execution::orchestrator::completion {
namespace {

using job::Outcome;
using job::PhaseResult;
using procedure::schema::PhaseNextAction;
using procedure::schema::ThenConfig;

constexpr std::string_view kResolverTarget = "zintrover_studio_lib::execution::orchestrator::completion::outcome_resolver";
constexpr std::string_view kNextActionTarget = "zintrover_studio_lib::execution::orchestrator::completion::next_action";

// Some("==") / None, as the validator lines show an optional operator.
std::string debug_operator(const std::optional<std::string>& op) {
  return op ? fmt::format("Some({})", serde::debug_quoted(*op)) : std::string("None");
}

// Some(PASS) / None.
std::string debug_outcome(const std::optional<procedure::schema::ValidatorOutcome>& outcome) {
  return outcome ? fmt::format("Some({})", procedure::schema::to_string(*outcome)) : std::string("None");
}

void log_measurements(const job::JobResult& result, const job::Job& job) {
  if (!::zr::log::enabled(::zr::log::Level::Debug, kResolverTarget)) return;
  ZR_LOG(Debug, kResolverTarget, "Phase '{}' has {} measurements to validate", job.phase_name,
         result.measurements.size());
  for (const auto& m : result.measurements) {
    if (!m.validators) continue;
    ZR_LOG(Debug, kResolverTarget, "  Measurement '{}': {} validators", m.name, m.validators->size());
    for (const auto& v : *m.validators)
      ZR_LOG(Debug, kResolverTarget, "    Validator operator={}, outcome={}", debug_operator(v.operator_),
             debug_outcome(v.outcome));
  }
}

// The default action after an outcome when `then` does not name one.
PhaseNextAction default_action(Outcome outcome, bool stop_on_first_failure) {
  const ThenConfig defaults;
  switch (outcome) {
    case Outcome::Pass: return defaults.on_pass();
    case Outcome::Fail: return defaults.on_fail(stop_on_first_failure);
    case Outcome::Error: return defaults.on_error();
    case Outcome::Timeout: return defaults.on_timeout();
    case Outcome::Stop: return PhaseNextAction::Stop;
    case Outcome::Skip:
    case Outcome::Retry: break;
  }
  // Skip, and a Retry outcome without a Retry verdict (resolve_outcome never
  // makes one), go on with the run.
  return PhaseNextAction::Continue;
}

// The `then` entry for an outcome that `then` can name, else nothing (skip
// is never looked up).
std::optional<PhaseNextAction> configured_action(const ThenConfig& then, Outcome outcome) {
  switch (outcome) {
    case Outcome::Pass: return then.pass;
    case Outcome::Fail: return then.fail;
    case Outcome::Error: return then.error;
    case Outcome::Timeout: return then.timeout;
    default: return std::nullopt;
  }
}

}  // namespace

ResolvedOutcome resolve_outcome(const job::JobResult& result, const job::Job& job, bool stopping) {
  log_measurements(result, job);
  const bool measurements_pass = measurements::check_all_measurements_pass(result.measurements);
  ZR_LOG(Debug, kResolverTarget, "Phase '{}' measurements_pass = {}", job.phase_name, measurements_pass);
  if (!measurements_pass)
    ZR_LOG(Warn, kResolverTarget, "Phase '{}' measurements failed critical validation", job.phase_name);

  const bool wants_retry = result.phase_result == PhaseResult::Retry;
  const bool can_retry = job.retry_count < job.retry_limit;
  const std::vector<std::string> unjudged = measurements::unjudged_measurements(result.measurements, result.unmeasured);
  // The limits failed, one was never measured, or one could not judge its
  // reading.
  const bool limits_failed = !measurements_pass || !result.unmeasured.empty() || !unjudged.empty();
  ResolvedOutcome r;
  r.is_retry_limit_exceeded = wants_retry && !can_retry;
  if (result.error)
    r.outcome = Outcome::Error;
  else if (result.timed_out_after)
    r.outcome = Outcome::Timeout;
  else if (result.phase_result == PhaseResult::Stop || result.prompt_closed)
    r.outcome = Outcome::Stop;
  else if (stopping)
    // The phase ran to its end while the run stops: its board failed or it
    // did not, whichever slot stopped the run first.
    r.outcome = limits_failed ? Outcome::Fail : Outcome::Stop;
  else if (wants_retry)
    r.outcome = can_retry ? Outcome::Retry : Outcome::Fail;
  else if (!measurements_pass)
    r.outcome = Outcome::Fail;
  else if (result.phase_result == PhaseResult::Skip)
    r.outcome = Outcome::Skip;
  else if (result.phase_result == PhaseResult::Fail)
    r.outcome = Outcome::Fail;
  else
    r.outcome = Outcome::Pass;
  // A limit never measured, or one that could not judge its reading, fails
  // an attempt that would otherwise pass.
  if (r.outcome == Outcome::Pass && !result.unmeasured.empty()) {
    ZR_LOG(Warn, kResolverTarget, "Phase '{}' never set the measurements {}", job.phase_name,
           fmt::join(result.unmeasured, ", "));
    r.outcome = Outcome::Fail;
  }
  if (r.outcome == Outcome::Pass && !unjudged.empty()) {
    ZR_LOG(Warn, kResolverTarget, "Phase '{}' has limits that could not judge the measurements {}", job.phase_name,
           fmt::join(unjudged, ", "));
    r.outcome = Outcome::Fail;
  }
  return r;
}

PhaseNextAction determine_next_action(const job::JobResult& result, Outcome outcome,
                                      const procedure::schema::PhaseDefinition* phase,
                                      bool stop_on_first_failure) {
  if (outcome == Outcome::Stop) return PhaseNextAction::Stop;
  if (outcome == Outcome::Retry && result.phase_result == PhaseResult::Retry) return PhaseNextAction::Retry;
  if (phase == nullptr || outcome == Outcome::Retry) return default_action(outcome, stop_on_first_failure);

  if (phase->then) {
    if (std::optional<PhaseNextAction> configured = configured_action(*phase->then, outcome)) {
      ZR_LOG(Debug, kNextActionTarget, "Phase '{}': Using configured then.{}: {}", phase->name,
             job::display_name(outcome), procedure::schema::log_name(*configured));
      return *configured;
    }
  }
  const PhaseNextAction action = default_action(outcome, stop_on_first_failure);
  ZR_LOG(Debug, kNextActionTarget, "Phase '{}': Using default for {}: {} (stop_on_first_failure={})", phase->name,
         job::display_name(outcome), procedure::schema::log_name(action), stop_on_first_failure);
  return action;
}

}  // namespace zr::execution::orchestrator::completion
