/*
 * Writes the progress of a job attempt as JSON and describes it for the front-end contract from
 * the same field table. The wrapper event refers to that description instead of repeating the
 * fields.
 */
#include "execution/events/job_progress.h"

#include <tuple>

#include "contract/describe.h"
#include "execution/events/json_fields.h"

namespace zr::execution::events {

namespace {

// The start is still a UtcTime here and becomes text only on writing, ending in Z, unlike the
// ready-made text in the completion record. Worker, start, time-out and outcome are nullable since
// an attempt can be reported before they are known.
constexpr auto kJobProgressFields = std::tuple_cat(job_fields<JobProgress>(), std::tuple{
    serde::field("status", &JobProgress::status, json_of<job::JobStatus>).required(),
    serde::field("worker_id", &JobProgress::worker_id, serde::u64).nullable(),
    serde::field("started_at", &JobProgress::started_at, rfc3339_time).nullable(),
    serde::field("timeout_ms", &JobProgress::timeout_ms, serde::u64).nullable(),
    serde::field("outcome", &JobProgress::outcome, json_of<job::Outcome>).nullable(),
    serde::field("retry_count", &JobProgress::retry_count, serde::u64).required(),
    serde::field("error", &JobProgress::error, serde::text).nullable(),
});

}  // namespace

doc::Node JobProgress::to_json() const { return serde::to_tree(*this, kJobProgressFields, doc::Format::Json); }

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(JobProgress, "execution::orchestrator::orchestrator", "JobProgress", ZR_NODOC,
            return record(serde::describe_fields(c, kJobProgressFields));)
ZR_DESCRIBE(JobProgressEvent, "execution::orchestrator::orchestrator", "JobProgressEvent", ZR_NODOC,
            return wrapper(c.reference<JobProgress>());)

}  // namespace zr::execution::events
