// File: execution/events/execution_progress_event.h
//
// OrchestratorExecutionProgressEvent is the progress summary the run
// statistics send right after each "execution-stats-event", under its own
// name "orchestrator-execution-progress-event": the execution id ("current"
// as the statistics send it) and a JSON object of the job and worker
// counts, the percentage done and the run's start and end. Plain value.
//
// JSON: {"execution_id":...,"stats":{...}}; `stats` is a JSON value the
// back end holds, so its keys are in ascending byte order.
//
// Example:
//   auto progress = OrchestratorExecutionProgressEvent::from_stats(stats);
//   (void)contract::emit(*app, progress);  // "orchestrator-execution-progress-event"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "contract/described.h"
#include "doc/node.h"
#include "execution/events/execution_stats.h"

namespace zr::execution::events {

struct OrchestratorExecutionProgressEvent {
  static constexpr std::string_view kName = "orchestrator-execution-progress-event";
  std::string execution_id;
  doc::Node stats;

  // OrchestratorExecutionProgressEvent::from_stats()
  //
  // execution_id "current" and the ten-key object: total_jobs,
  // completed_jobs, failed_jobs, running_jobs, queued_jobs, workers_busy
  // and workers_total copied, percentage (progress_percentage()), and
  // start_time and end_time as text or null.
  static OrchestratorExecutionProgressEvent from_stats(const ExecutionStats& stats);

  doc::Node to_json() const;
};

// progress_percentage()
//
// completed / total * 100 computed in single precision and truncated
// toward zero (29 of 100 gives 29, 1 of 3 gives 33); 0 when total is 0;
// saturates at the largest 32-bit value.
uint32_t progress_percentage(uint64_t completed, uint64_t total);

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const OrchestratorExecutionProgressEvent*);

}  // namespace zr::execution::events
