#include "execution/events/execution_stats.h"

#include "contract/describe.h"
#include "execution/events/json_fields.h"

namespace zr::execution::events {

doc::Node ExecutionStats::to_json() const {
  doc::Node n = doc::Node::map();
  n.add("total_jobs", doc::Node::u64(total_jobs));
  n.add("completed_jobs", doc::Node::u64(completed_jobs));
  n.add("failed_jobs", doc::Node::u64(failed_jobs));
  n.add("running_jobs", doc::Node::u64(running_jobs));
  n.add("queued_jobs", doc::Node::u64(queued_jobs));
  n.add("workers_busy", doc::Node::u64(workers_busy));
  n.add("workers_total", doc::Node::u64(workers_total));
  n.add("run_outcome", run_outcome ? job::to_json(*run_outcome) : doc::Node::null());
  n.add("run_dir", text_or_null(run_dir));
  n.add("run_id", text_or_null(run_id));
  doc::Node outcomes = doc::Node::map();
  for (const auto& [slot, outcome] : slot_outcomes) outcomes.add(slot, job::to_json(outcome));
  n.add("slot_outcomes", std::move(outcomes));
  doc::Node run_ids = doc::Node::map();
  for (const auto& [slot, id] : slot_run_ids) run_ids.add(slot, doc::Node::string(id));
  n.add("slot_run_ids", std::move(run_ids));
  n.add("start_time", time_or_null(start_time));
  n.add("end_time", time_or_null(end_time));
  doc::Node errors = doc::Node::map();
  for (const auto& [slot, error] : report_errors) errors.add(slot, doc::Node::string(error));
  n.add("report_errors", std::move(errors));
  return n;
}

doc::Node ExecutionStats::to_json_value() const { return sort_object_keys(to_json()); }

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(ExecutionStats, "execution::orchestrator::orchestrator", "ExecutionStats", ZR_NODOC,
            return record({
                req("total_jobs", u64()),
                req("completed_jobs", u64()),
                req("failed_jobs", u64()),
                req("running_jobs", u64()),
                req("queued_jobs", u64()),
                req("workers_busy", u64()),
                req("workers_total", u64()),
                nullable("run_outcome", c.reference<execution::job::Outcome>()),
                nullable("run_dir", text()),
                nullable("run_id", text()),
                req("slot_outcomes", map(c.reference<execution::job::Outcome>())),
                req("slot_run_ids", map(text())),
                nullable("start_time", text()),
                nullable("end_time", text()),
                req("report_errors", map(text())),
            });)
ZR_DESCRIBE(ExecutionStatsEvent, "execution::orchestrator::orchestrator", "ExecutionStatsEvent", ZR_NODOC,
            return wrapper(c.reference<ExecutionStats>());)
ZR_DESCRIBE(ExecutionCompleteEvent, "execution::orchestrator::orchestrator", "ExecutionCompleteEvent", ZR_NODOC,
            return wrapper(c.reference<ExecutionStats>());)

}  // namespace zr::execution::events
