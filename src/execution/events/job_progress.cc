#include "execution/events/job_progress.h"

#include "contract/describe.h"
#include "execution/events/json_fields.h"

namespace zr::execution::events {

doc::Node JobProgress::to_json() const {
  doc::Node n = doc::Node::map();
  n.add("job_id", doc::Node::string(job_id));
  n.add("slot_id", text_or_null(slot_id));
  n.add("phase_key", doc::Node::string(phase_key));
  n.add("phase_name", doc::Node::string(phase_name));
  n.add("stage_scope", doc::Node::string(std::string(procedure::schema::to_string(stage_scope))));
  n.add("status", job::to_json(status));
  n.add("worker_id", u64_or_null(worker_id));
  n.add("started_at", time_or_null(started_at));
  n.add("timeout_ms", u64_or_null(timeout_ms));
  n.add("outcome", outcome ? job::to_json(*outcome) : doc::Node::null());
  n.add("retry_count", doc::Node::u64(retry_count));
  n.add("error", text_or_null(error));
  return n;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(JobProgress, "execution::orchestrator::orchestrator", "JobProgress", ZR_NODOC,
            return record({
                req("job_id", text()),
                nullable("slot_id", text()),
                req("phase_key", text()),
                req("phase_name", text()),
                req("stage_scope", c.reference<procedure::schema::StageScope>()),
                req("status", c.reference<execution::job::JobStatus>()),
                nullable("worker_id", u64()),
                nullable("started_at", text()),
                nullable("timeout_ms", u64()),
                nullable("outcome", c.reference<execution::job::Outcome>()),
                req("retry_count", u64()),
                nullable("error", text()),
            });)
ZR_DESCRIBE(JobProgressEvent, "execution::orchestrator::orchestrator", "JobProgressEvent", ZR_NODOC,
            return wrapper(c.reference<JobProgress>());)

}  // namespace zr::execution::events
