/*
 * Writes the run statistics as JSON in two key orders and describes them for the front-end
 * contract. One table feeds both to_json() and the description, and to_json_value() only reorders
 * what to_json() returns, so both forms carry the same keys and values. The stats event and the
 * complete event refer to the same payload description.
 */
#include "execution/events/execution_stats.h"

#include <tuple>

#include "contract/describe.h"
#include "execution/events/json_fields.h"

namespace zr::execution::events {

namespace {

// The seven counts lead because job_count_fields() comes first in the concatenation. The progress
// summary starts with the same helper, so a count changed there shows up in both.
constexpr auto kExecutionStatsFields = std::tuple_cat(job_count_fields<ExecutionStats>(), std::tuple{
    serde::field("run_outcome", &ExecutionStats::run_outcome, json_of<job::Outcome>).nullable(),
    serde::field("run_dir", &ExecutionStats::run_dir, serde::text).nullable(),
    serde::field("run_id", &ExecutionStats::run_id, serde::text).nullable(),
    serde::field("slot_outcomes", &ExecutionStats::slot_outcomes, serde::map_of(json_of<job::Outcome>)).required(),
    serde::field("slot_run_ids", &ExecutionStats::slot_run_ids, serde::map_of(serde::text)).required(),
    serde::field("start_time", &ExecutionStats::start_time, rfc3339_time).nullable(),
    serde::field("end_time", &ExecutionStats::end_time, rfc3339_time).nullable(),
    serde::field("report_errors", &ExecutionStats::report_errors, serde::map_of(serde::text)).required(),
});

}  // namespace

doc::Node ExecutionStats::to_json() const { return serde::to_tree(*this, kExecutionStatsFields, doc::Format::Json); }

// The object starts with completed_jobs here, where to_json() starts with total_jobs.
doc::Node ExecutionStats::to_json_value() const { return sort_object_keys(to_json()); }

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(ExecutionStats, "execution::orchestrator::orchestrator", "ExecutionStats", ZR_NODOC,
            return record(serde::describe_fields(c, kExecutionStatsFields));)
ZR_DESCRIBE(ExecutionStatsEvent, "execution::orchestrator::orchestrator", "ExecutionStatsEvent", ZR_NODOC,
            return wrapper(c.reference<ExecutionStats>());)
ZR_DESCRIBE(ExecutionCompleteEvent, "execution::orchestrator::orchestrator", "ExecutionCompleteEvent", ZR_NODOC,
            return wrapper(c.reference<ExecutionStats>());)

}  // namespace zr::execution::events
