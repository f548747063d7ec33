#include "execution/events/execution_progress_event.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <tuple>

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

namespace {

// The progress summary's figures, read from the statistics: the counts,
// the percentage done (derived from the counts; it names the member it is
// derived from) and the run's start and end.
constexpr auto kProgressFigures = std::tuple_cat(job_count_fields<ExecutionStats>(), std::tuple{
    serde::field("percentage", &ExecutionStats::completed_jobs, serde::u64)
        .written_as(+[](const ExecutionStats& s) -> uint64_t {
          return progress_percentage(s.completed_jobs, s.total_jobs);
        }),
    serde::field("start_time", &ExecutionStats::start_time, rfc3339_time).nullable(),
    serde::field("end_time", &ExecutionStats::end_time, rfc3339_time).nullable(),
});

constexpr auto kProgressEventFields = std::tuple{
    serde::field("execution_id", &OrchestratorExecutionProgressEvent::execution_id, serde::text).required(),
    serde::field("stats", &OrchestratorExecutionProgressEvent::stats, serde::json_value),
};

}  // namespace

OrchestratorExecutionProgressEvent OrchestratorExecutionProgressEvent::from_stats(const ExecutionStats& stats) {
  return OrchestratorExecutionProgressEvent{
      "current", sort_object_keys(serde::to_tree(stats, kProgressFigures, doc::Format::Json))};
}

doc::Node OrchestratorExecutionProgressEvent::to_json() const {
  return serde::to_tree(*this, kProgressEventFields, doc::Format::Json);
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(OrchestratorExecutionProgressEvent, "execution::orchestrator::orchestrator",
            "OrchestratorExecutionProgressEvent", ZR_NODOC,
            return record(serde::describe_fields(c, kProgressEventFields));)

}  // namespace zr::execution::events
