#include "execution/events/execution_stats.h"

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
  return n;
}

doc::Node ExecutionStats::to_json_value() const { return sort_object_keys(to_json()); }

}  // namespace zr::execution::events
