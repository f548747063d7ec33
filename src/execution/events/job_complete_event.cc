#include "execution/events/job_complete_event.h"

#include <chrono>

#include "contract/describe.h"
#include "execution/events/json_fields.h"

namespace zr::execution::events {

std::string JobCompleteEvent::time_text(UtcTime t) { return to_rfc3339(t, UtcSuffix::Offset); }

uint64_t JobCompleteEvent::duration_between(UtcTime start, UtcTime end) {
  if (end <= start) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

doc::Node JobCompleteEvent::to_json() const {
  doc::Node n = doc::Node::map();
  n.add("job_id", doc::Node::string(job_id));
  n.add("slot_id", text_or_null(slot_id));
  n.add("phase_key", doc::Node::string(phase_key));
  n.add("phase_name", doc::Node::string(phase_name));
  n.add("stage_scope", doc::Node::string(std::string(procedure::schema::to_string(stage_scope))));
  n.add("outcome", job::to_json(outcome));
  n.add("action", doc::Node::string(action));
  n.add("next_action", text_or_null(next_action));
  doc::Node ms = doc::Node::seq();
  for (const measurements::Measurement& m : measurements) ms.push(m.to_json());
  n.add("measurements", std::move(ms));
  doc::Node files = doc::Node::seq();
  for (const std::string& a : attachments) files.push(doc::Node::string(a));
  n.add("attachments", std::move(files));
  doc::Node entries = doc::Node::seq();
  for (const log::LogEntry& e : logs) entries.push(e.to_json());
  n.add("logs", std::move(entries));
  n.add("resource_metrics", resource_metrics ? resource_metrics->to_json() : doc::Node::null());
  n.add("retry_count", doc::Node::u64(retry_count));
  n.add("retry_limit", doc::Node::u64(retry_limit));
  n.add("started_at", doc::Node::string(started_at));
  n.add("completed_at", doc::Node::string(completed_at));
  n.add("duration_ms", doc::Node::u64(duration_ms));
  n.add("worker_id", doc::Node::u64(worker_id));
  n.add("error", text_or_null(error));
  return n;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(JobCompleteEvent, "execution::orchestrator::orchestrator", "JobCompleteEvent", ZR_NODOC,
            return record({
                req("job_id", text()),
                nullable("slot_id", text()),
                req("phase_key", text()),
                req("phase_name", text()),
                req("stage_scope", c.reference<procedure::schema::StageScope>()),
                req("outcome", c.reference<execution::job::Outcome>()),
                req("action", text()),
                nullable("next_action", text()),
                req("measurements", list(c.reference<measurements::Measurement>())),
                req("attachments", list(text())),
                req("logs", list(c.reference<execution::log::LogEntry>())),
                nullable("resource_metrics", c.reference<execution::job::ResourceMetrics>()),
                req("retry_count", u64()),
                req("retry_limit", u64()),
                req("started_at", text()),
                req("completed_at", text()),
                req("duration_ms", u64()),
                req("worker_id", u64()),
                nullable("error", text()),
            });)
ZR_DESCRIBE(JobCompleteEventWrapper, "execution::orchestrator::orchestrator", "JobCompleteEventWrapper", ZR_NODOC,
            return wrapper(c.reference<JobCompleteEvent>());)

}  // namespace zr::execution::events
