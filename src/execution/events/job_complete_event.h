// File: execution/events/job_complete_event.h
//
// JobCompleteEvent is the record of one finished job attempt, the payload
// of "job-complete-event-wrapper" (JobCompleteEventWrapper): the job, the
// outcome, the phase result and next action by name, measurements,
// attachments, log records, resource use, retry figures, the attempt's
// start, end and duration, the worker and the error. The completion
// handling builds one per attempt. Plain value.
//
// JSON: every field in declaration order, an absent one as null;
// measurements, log records and resource use in their own JSON forms;
// `started_at` and `completed_at` end in the offset "+00:00", not in Z.
//
// Example:
//   event.started_at = JobCompleteEvent::time_text(result.started_at);
//   event.duration_ms = JobCompleteEvent::duration_between(result.started_at, result.completed_at);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/described.h"
#include "core/time.h"
#include "doc/node.h"
#include "execution/events/payload_event.h"
#include "execution/job/outcome.h"
#include "execution/job/resource_metrics.h"
#include "execution/log/log_entry.h"
#include "measurements/measurement.h"
#include "procedure/schema/phase.h"

namespace zr::execution::events {

struct JobCompleteEvent {
  std::string job_id;
  std::optional<std::string> slot_id;  // null for a shared job
  std::string phase_key;
  std::string phase_name;
  procedure::schema::StageScope stage_scope = procedure::schema::StageScope::Main;
  job::Outcome outcome = job::Outcome::Pass;
  std::string action;                      // the phase result's name: "Continue" ... "Fail"
  std::optional<std::string> next_action;  // "Continue", "Stop" or "Retry"
  std::vector<measurements::Measurement> measurements;
  std::vector<std::string> attachments;
  std::vector<log::LogEntry> logs;
  std::optional<job::ResourceMetrics> resource_metrics;
  uint64_t retry_count = 0;
  uint64_t retry_limit = 0;
  std::string started_at;    // time_text()
  std::string completed_at;  // time_text()
  uint64_t duration_ms = 0;  // duration_between()
  uint64_t worker_id = 0;
  std::optional<std::string> error;

  // JobCompleteEvent::time_text()
  //
  // RFC 3339 in UTC ending in "+00:00", with 0, 3, 6 or 9 fraction digits.
  static std::string time_text(UtcTime t);

  // JobCompleteEvent::duration_between()
  //
  // `end` - `start` in whole milliseconds, truncated; 0 when `end` lies
  // before `start`.
  static uint64_t duration_between(UtcTime start, UtcTime end);

  doc::Node to_json() const;

  bool operator==(const JobCompleteEvent&) const = default;
};

// JobCompleteEventWrapper
//
// The "job-complete-event-wrapper" event: written as its JobCompleteEvent
// itself.
inline constexpr std::string_view kJobCompleteEventWrapperName = "job-complete-event-wrapper";
using JobCompleteEventWrapper = PayloadEvent<JobCompleteEvent, kJobCompleteEventWrapperName>;

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const JobCompleteEvent*);
const contract::TypeDesc& describe(const JobCompleteEventWrapper*);

}  // namespace zr::execution::events
