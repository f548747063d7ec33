// File: execution/job/verdict.h
//
// The verdict rule: the one Outcome of a run or a slot from the final
// attempt of each of its phase instances. The run statistics (run_outcome,
// slot_outcomes, and through them the reports, the summary log line and the
// command line's status) and a report written without a run verdict all
// take their word from here. Pure.
//
// Example:
//   auto finals = stats::get_final_attempts(run.results, run.job_info);
//   Outcome o = verdict(finals, run.run_error, run.stopped());
#pragma once

#include <optional>
#include <span>
#include <string>

#include "execution/job/job_result.h"
#include "execution/job/outcome.h"

namespace zr::execution::job {

// verdict()
//
// The first rule that applies wins:
//   1. error: `run_error`, or any attempt with an error text;
//   2. fail: any attempt with the phase result FAIL or the outcome fail;
//   3. timeout: any attempt that timed out;
//   4. stop: `stopping` (the run state's stopped());
//   5. stop: any attempt with the next action stop, with the phase result
//      STOP, or cancelled by the run before it ran;
//   6. pass, also for no attempts.
// A board that failed its limits reads fail even when its failure stopped
// the run. Never skip or retry.
Outcome verdict(std::span<const JobResult* const> attempts, const std::optional<std::string>& run_error,
                bool stopping);

}  // namespace zr::execution::job
