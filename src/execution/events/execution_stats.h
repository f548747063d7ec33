// File: execution/events/execution_stats.h
//
// ExecutionStats is the statistics of a run: job counts from the run
// state, worker occupancy, the run's and each slot's outcome, the report
// directory and run ids, the reports that could not be written, and the
// start and end of the run loop. Payload of "execution-stats-event"
// (ExecutionStatsEvent) while the run executes and of
// "execution-complete-event" (ExecutionCompleteEvent) when it has ended; the run loop also returns it. The run statistics fill it. Plain
// value; a copy is a deep copy.
//
// JSON: to_json() writes the 15 fields in declaration order (absent ones
// as null, maps as objects, times as RFC 3339 text ending in Z);
// to_json_value() is the same object as a JSON value the back end holds,
// with its keys in ascending byte order, for embedding in other events.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "contract/described.h"
#include "core/time.h"
#include "doc/node.h"
#include "execution/events/payload_event.h"
#include "execution/job/outcome.h"

namespace zr::execution::events {

// ExecutionStats
//
// See the file comment.
struct ExecutionStats {
  uint64_t total_jobs = 0;
  uint64_t completed_jobs = 0;
  uint64_t failed_jobs = 0;
  uint64_t running_jobs = 0;  // the same value as workers_busy
  uint64_t queued_jobs = 0;
  uint64_t workers_busy = 0;
  uint64_t workers_total = 0;
  std::optional<job::Outcome> run_outcome;  // null until the run has finished or is stopping
  std::optional<std::string> run_dir;       // a slot's current report directory name
  std::optional<std::string> run_id;
  std::map<std::string, job::Outcome> slot_outcomes;
  std::map<std::string, std::string> slot_run_ids;
  std::optional<UtcTime> start_time;
  std::optional<UtcTime> end_time;
  // Slot id to why its report could not be written (each such slot's
  // outcome, and the run's, is then "error").
  std::map<std::string, std::string> report_errors;

  doc::Node to_json() const;
  doc::Node to_json_value() const;

  bool operator==(const ExecutionStats&) const = default;
};

// ExecutionStatsEvent, ExecutionCompleteEvent
//
// The "execution-stats-event" and "execution-complete-event" wrappers:
// each written as its ExecutionStats itself.
inline constexpr std::string_view kExecutionStatsEventName = "execution-stats-event";
using ExecutionStatsEvent = PayloadEvent<ExecutionStats, kExecutionStatsEventName>;
inline constexpr std::string_view kExecutionCompleteEventName = "execution-complete-event";
using ExecutionCompleteEvent = PayloadEvent<ExecutionStats, kExecutionCompleteEventName>;

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const ExecutionStats*);
const contract::TypeDesc& describe(const ExecutionStatsEvent*);
const contract::TypeDesc& describe(const ExecutionCompleteEvent*);

}  // namespace zr::execution::events
