// File: execution/events/job_progress.h
//
// JobProgress is the progress of one job attempt as the front end sees it,
// the payload of "job-progress-event" (JobProgressEvent): which job, which
// phase and stage, the status being reported, the worker, the start, the
// time-out, the outcome, the retry count and an error or cancellation
// message. The run loop, the job task, the completion handling, the
// shutdown and the kill build it; emit_job_progress() (execution/
// orchestrator/events.h) builds it for a job. Plain value.
//
// JSON: every field in declaration order, an absent one as null; times as
// RFC 3339 text ending in Z.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contract/described.h"
#include "core/time.h"
#include "doc/node.h"
#include "execution/events/payload_event.h"
#include "execution/job/job_status.h"
#include "execution/job/outcome.h"
#include "procedure/schema/phase.h"

namespace zr::execution::events {

// JobProgress
//
// See the file comment.
struct JobProgress {
  std::string job_id;                  // the attempt's id, lower-case hyphenated
  std::optional<std::string> slot_id;  // null for a job shared by all slots
  std::string phase_key;
  std::string phase_name;
  procedure::schema::StageScope stage_scope = procedure::schema::StageScope::Main;
  job::JobStatus status = job::JobStatus::Pending;
  std::optional<uint64_t> worker_id;  // null when no worker runs it
  std::optional<UtcTime> started_at;
  std::optional<uint64_t> timeout_ms;
  std::optional<job::Outcome> outcome;
  uint64_t retry_count = 0;
  std::optional<std::string> error;

  doc::Node to_json() const;

  bool operator==(const JobProgress&) const = default;
};

// JobProgressEvent
//
// The "job-progress-event" wrapper: written as its JobProgress itself.
inline constexpr std::string_view kJobProgressEventName = "job-progress-event";
using JobProgressEvent = PayloadEvent<JobProgress, kJobProgressEventName>;

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const JobProgress*);
const contract::TypeDesc& describe(const JobProgressEvent*);

}  // namespace zr::execution::events
