// File: execution/orchestrator/completion/outcome.h
//
// What a finished job attempt means: resolve_outcome() turns the attempt's
// result into its Outcome, and determine_next_action() turns that outcome
// into what the run does next (continue, stop or retry), from the phase's
// `then` block and the run's stop-on-first-failure rule. The completion
// handling calls them in that order and applies their answers.
//
// Pure computations: no locks, no events, no change to the run state; they
// only log (debug lines, and warnings for failed or missing measurements). Safe on
// any thread. A time-out is known only from the result's `timed_out_after`,
// never from the wording of its error text.
//
// Example:
//   ResolvedOutcome r = resolve_outcome(result, job, stopping);
//   PhaseNextAction next = determine_next_action(result, r.outcome, phase, stop_on_first_failure);
#pragma once

#include "execution/job/job.h"
#include "execution/job/job_result.h"
#include "execution/job/outcome.h"
#include "procedure/schema/phase.h"
#include "procedure/schema/phase_actions.h"

namespace zr::execution::orchestrator::completion {

// ResolvedOutcome
//
// The attempt's outcome, and whether the phase asked for a retry that its
// job's budget no longer allows (retry count >= retry limit). The flag is
// set by that condition alone, whichever rule chose the outcome.
struct ResolvedOutcome {
  job::Outcome outcome = job::Outcome::Pass;
  bool is_retry_limit_exceeded = false;

  bool operator==(const ResolvedOutcome&) const = default;
};

// resolve_outcome()
//
// The first rule that applies: an error text gives Error; a time-out
// (`timed_out_after` present) Timeout; phase result Stop or an operator
// prompt closed without an answer Stop; a stopping run Fail when the
// attempt's limits failed (check_all_measurements_pass, a limit never
// measured, or one that could not judge) and Stop otherwise; Retry gives
// Retry while retry count < retry limit, else Fail; measurements that fail
// check_all_measurements_pass (a failed validator, an aggregation with
// limits and no value, a series of another length than its x axis) Fail;
// Skip gives Skip; Fail gives Fail; otherwise Pass, or Fail when a
// declared limit was never measured (`unmeasured`) or a validator of a
// measurement the phase set is UNSET (measurements::unjudged_measurements).
// So failing measurements neither block a requested retry nor turn an
// explicit stop into a failure, but they do fail a skipped phase, and a
// board that failed its limits reads so while another slot's failure stops
// the run; a limit never measured or unable to judge fails only what would
// have passed. The caller keeps a stopping run's next action at stop.
ResolvedOutcome resolve_outcome(const job::JobResult& result, const job::Job& job, bool stopping);

// determine_next_action()
//
// Stop for the outcome Stop; Retry for the outcome Retry of a phase that
// returned Retry. Otherwise, for pass, fail, error and timeout, the phase's
// `then` entry for the outcome when it is written, else the default:
// continue after pass, after fail stop when `stop_on_first_failure` is set
// (else continue), stop after error and timeout. Skip always continues and
// is never looked up in `then`. `phase` is null when the job's phase is no
// longer in the procedure: then the defaults apply and nothing is logged.
procedure::schema::PhaseNextAction determine_next_action(const job::JobResult& result, job::Outcome outcome,
                                                         const procedure::schema::PhaseDefinition* phase,
                                                         bool stop_on_first_failure);

}  // namespace zr::execution::orchestrator::completion
