// File: execution/worker/result_conversion.h
//
// From what a Python phase hands back to the back end's own records:
// convert_job_result() turns the final `job_result` message of a phase's
// result stream (worker.JobResult, proto/worker.proto) into a JobResult,
// with the measurements read and judged against the job's declarations;
// merge_unit_info() folds the unit data a phase or an operator produced
// into a base. Neither fails: a piece that cannot be read is dropped or
// replaced by a default, as each function says.
//
// Pure apart from warning records; no locks, no waiting; safe on any
// thread.
//
// Example:
//   JobResult r = convert_job_result(std::move(*msg.mutable_job_result()), started, now_utc(), job);
//   r.unit_update = merge_unit_info(std::move(r.unit_update), operator_unit);
#pragma once

#include <optional>

#include "core/time.h"
#include "execution/job/job.h"
#include "execution/job/job_result.h"
#include "execution/job/phase_result.h"
#include "execution/types/unit_info.h"
#include "proto/worker.pb.h"

namespace zr::execution::worker {

// phase_result_of()
//
// The verdict in `phase_result_json`: absent gives Continue; otherwise the
// text read as one JSON value (only white space after it) that is a
// boolean, a text or null, passed to from_python_result(). Anything else (a
// number, an array, an object, invalid JSON, a text naming no phase
// result) gives Continue, silently.
job::PhaseResult phase_result_of(const ::worker::JobResult& message);

// is_terminal()
//
// Whether waiting for an operator's answer after this result is pointless:
// the message carries an `error`, or its verdict is Skip, Stop or Fail.
bool is_terminal(const ::worker::JobResult& message);

// convert_job_result()
//
// The attempt's JobResult: the two times given, the verdict
// (phase_result_of), the measurements, the log records in the order
// received, `error` and `exit_code` copied, the returned unit from
// `unit_json`, the job's unit information and retry count, outcome Pass (a
// placeholder), no resource figures.
//
// Measurements: `value_json` in the tagged form (only white space after
// it); one that cannot be read is dropped with the warning "Dropped
// measurement '{}': unreadable value_json: {}". `aggregations_json` a JSON
// list of aggregations; when it cannot be read the measurement keeps none.
// Unit, name and time stamp as sent; no validators or description. The list
// is then judged by auto_evaluate_measurements against the job's specs.
//
// Unit: `unit_json` read as a UnitInfo ("status" required); when it cannot
// be read: the warning "Failed to parse unit_json: {} (json: {})" and no
// returned unit.
job::JobResult convert_job_result(::worker::JobResult message, UtcTime started_at, UtcTime completed_at,
                                  const job::Job& job);

// merge_unit_info()
//
// No base: `update` unchanged. Otherwise the base with each of the four
// numbers the update has, and the update's sub-units inserted into the
// base's (replacing the same keys); the base's status always stays.
types::UnitInfo merge_unit_info(std::optional<types::UnitInfo> base, types::UnitInfo update);

}  // namespace zr::execution::worker
