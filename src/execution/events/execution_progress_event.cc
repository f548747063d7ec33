#include "execution/events/execution_progress_event.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

#include "contract/describe.h"
#include "execution/events/json_fields.h"

namespace zr::execution::events {

uint32_t progress_percentage(uint64_t completed, uint64_t total) {
  if (total == 0) return 0;
  // Every step rounds to single precision (29 / 100 * 100 is 29 here, 28 in
  // double precision).
  static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must not be widened");
  float percent = static_cast<float>(completed) / static_cast<float>(total) * 100.0f;
  float value = std::trunc(percent);
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

OrchestratorExecutionProgressEvent OrchestratorExecutionProgressEvent::from_stats(const ExecutionStats& stats) {
  doc::Node n = doc::Node::map();
  n.add("total_jobs", doc::Node::u64(stats.total_jobs));
  n.add("completed_jobs", doc::Node::u64(stats.completed_jobs));
  n.add("failed_jobs", doc::Node::u64(stats.failed_jobs));
  n.add("running_jobs", doc::Node::u64(stats.running_jobs));
  n.add("queued_jobs", doc::Node::u64(stats.queued_jobs));
  n.add("workers_busy", doc::Node::u64(stats.workers_busy));
  n.add("workers_total", doc::Node::u64(stats.workers_total));
  n.add("percentage", doc::Node::u64(progress_percentage(stats.completed_jobs, stats.total_jobs)));
  n.add("start_time", time_or_null(stats.start_time));
  n.add("end_time", time_or_null(stats.end_time));
  return OrchestratorExecutionProgressEvent{"current", sort_object_keys(std::move(n))};
}

doc::Node OrchestratorExecutionProgressEvent::to_json() const {
  doc::Node n = doc::Node::map();
  n.add("execution_id", doc::Node::string(execution_id));
  n.add("stats", stats);
  return n;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(OrchestratorExecutionProgressEvent, "execution::orchestrator::orchestrator",
            "OrchestratorExecutionProgressEvent", ZR_NODOC,
            return record({req("execution_id", text()), untyped("stats")});)

}  // namespace zr::execution::events
