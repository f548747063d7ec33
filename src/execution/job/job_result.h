// File: execution/job/job_result.h
//
// JobResult is the result of one job attempt, as the worker makes it and
// the completion handling resolves it. It has no success flag: the outcome
// follows later from `error`, `timed_out_after`, `phase_result`, the
// validator outcomes of the measurements and the limits never measured;
// until then `outcome` holds the placeholder Pass. No serialized form of its own (reports and events copy
// its parts). Plain value.
//
// Example:
//   JobResult r;
//   r.started_at = now_utc();
//   ... run the phase ...
//   r.completed_at = now_utc();
//   r.retry_count = job.retry_count;
//   r.unit_info = job.unit_info;
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "execution/job/job.h"
#include "execution/job/outcome.h"
#include "execution/job/phase_result.h"
#include "execution/job/resource_metrics.h"
#include "execution/log/log_entry.h"
#include "execution/types/unit_info.h"
#include "measurements/measurement.h"
#include "procedure/schema/phase_actions.h"

namespace zr::execution::job {

// JobResult
//
// One attempt's result; see the file comment.
struct JobResult {
  // Present when the attempt failed with an error.
  std::optional<std::string> error;
  std::vector<measurements::Measurement> measurements;
  std::vector<log::LogEntry> logs;
  // Shell-command and operator-only phases only.
  std::optional<ResourceMetrics> resource_metrics;
  // The unit identification the phase returned, when it returned one.
  std::optional<types::UnitInfo> unit_update;
  // The job's unit identification when the attempt ran.
  std::optional<types::UnitInfo> unit_info;
  // Present only for an attempt ended by its time-out; set by the
  // completion handling.
  std::optional<uint64_t> timed_out_after;
  std::optional<int32_t> exit_code;
  uint64_t retry_count = 0;
  UtcTime started_at{};
  // completed_at - started_at is the attempt's duration.
  UtcTime completed_at{};
  // Decided by the completion handling; absent when the result is made.
  std::optional<procedure::schema::PhaseNextAction> next_action;
  PhaseResult phase_result = PhaseResult::Continue;
  Outcome outcome = Outcome::Pass;
  // The run cancelled the job before it ran (another slot's failure, a
  // phase that stopped the run, a failed shared set-up, a stop or kill):
  // its SKIP is not the phase's own, and the verdicts read it as "stop".
  bool cancelled_by_run = false;
  // The keys of the declared, limited measurements the attempt never set;
  // each has an entry in `measurements` without a value (add_unmeasured(),
  // by the completion handling). They fail an attempt that would otherwise
  // pass, and later phases' previous results do not list them.
  std::vector<std::string> unmeasured;
  // The attempt's operator prompt closed without an answer (the run was
  // stopped or killed while it waited): the attempt ends as stopped.
  bool prompt_closed = false;

  // JobResult::cancelled()
  //
  // The result of a job cancelled before it ran: no logs or measurements,
  // both times now (two readings of the clock), outcome Skip, phase result
  // Skip, the job's retry count, every optional field absent, marked
  // cancelled_by_run.
  static JobResult cancelled(const Job& job);

  bool operator==(const JobResult&) const = default;
};

}  // namespace zr::execution::job
