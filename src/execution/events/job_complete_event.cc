/*
 * Turns the record of a finished job attempt into JSON and provides the helpers that fill its time
 * fields. The record holds its start and end as finished text, so the table writes them unchanged,
 * and the duration has to be computed from the UtcTime values rather than from the record.
 */
#include "execution/events/job_complete_event.h"

#include <chrono>
#include <tuple>

#include "contract/describe.h"
#include "execution/events/json_fields.h"

namespace zr::execution::events {

// The suffix is passed explicitly because the default form of to_rfc3339() ends in Z, which the
// other event times use.
std::string JobCompleteEvent::time_text(UtcTime t) { return to_rfc3339(t, UtcSuffix::Offset); }

uint64_t JobCompleteEvent::duration_between(UtcTime start, UtcTime end) {
  // This check has to come before the cast to unsigned: if the clock was set back during the
  // attempt, the difference is negative and would wrap to a huge number.
  if (end <= start) return 0;
  // The cast drops the fraction instead of rounding: 1999.6 ms gives 1999, and 0.4 ms gives 0.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

namespace {

// The five keys that identify the job come first, through the helper that the progress event also
// uses. The worker is required here, while the progress event may report none.
constexpr auto kJobCompleteFields = std::tuple_cat(job_fields<JobCompleteEvent>(), std::tuple{
    serde::field("outcome", &JobCompleteEvent::outcome, json_of<job::Outcome>).required(),
    serde::field("action", &JobCompleteEvent::action, serde::text).required(),
    serde::field("next_action", &JobCompleteEvent::next_action, serde::text).nullable(),
    serde::field("measurements", &JobCompleteEvent::measurements, serde::list_of(serde::record<measurements::Measurement>))
        .required(),
    serde::field("attachments", &JobCompleteEvent::attachments, serde::list_of(serde::text)).required(),
    serde::field("logs", &JobCompleteEvent::logs, serde::list_of(serde::record<log::LogEntry>)).required(),
    serde::field("resource_metrics", &JobCompleteEvent::resource_metrics, serde::record<job::ResourceMetrics>).nullable(),
    serde::field("retry_count", &JobCompleteEvent::retry_count, serde::u64).required(),
    serde::field("retry_limit", &JobCompleteEvent::retry_limit, serde::u64).required(),
    serde::field("started_at", &JobCompleteEvent::started_at, serde::text).required(),
    serde::field("completed_at", &JobCompleteEvent::completed_at, serde::text).required(),
    serde::field("duration_ms", &JobCompleteEvent::duration_ms, serde::u64).required(),
    serde::field("worker_id", &JobCompleteEvent::worker_id, serde::u64).required(),
    serde::field("error", &JobCompleteEvent::error, serde::text).nullable(),
});

}  // namespace

doc::Node JobCompleteEvent::to_json() const { return serde::to_tree(*this, kJobCompleteFields, doc::Format::Json); }

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(JobCompleteEvent, "execution::orchestrator::orchestrator", "JobCompleteEvent", ZR_NODOC,
            return record(serde::describe_fields(c, kJobCompleteFields));)
ZR_DESCRIBE(JobCompleteEventWrapper, "execution::orchestrator::orchestrator", "JobCompleteEventWrapper", ZR_NODOC,
            return wrapper(c.reference<JobCompleteEvent>());)

}  // namespace zr::execution::events
