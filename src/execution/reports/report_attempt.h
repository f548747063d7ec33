// File: execution/reports/report_attempt.h
//
// What a slot's report writer reads of the run when it finalises the report:
// one ReportAttempt per job attempt (the job id, its JobResult and what the
// run state's job summary, JobInfo, says of it), plus the slot's verdict
// (an optional Outcome, the `run_outcome` of the run statistics the
// orchestrator passes for the slot).
//
// Both types only point into the orchestrator's run state: it builds the
// list under the run state's read lock, from its `results` and `job_info`
// maps, and nothing is copied until the report is built. Everything pointed
// to must outlive the finalize_report call.
//
// Example (in the orchestrator, for one slot):
//   std::vector<ReportAttempt> attempts;
//   for (auto& [id, result] : state.results) {
//     auto info = state.job_info.find(id);
//     if (info == state.job_info.end() || !belongs_to(slot, info->second)) continue;
//     attempts.push_back({id, &result, ReportJobInfo{info->second.phase_key, info->second.phase_name,
//                                                    info->second.slot_id}});
//   }
//   manager.finalize_report(slot_outcome, attempts);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/uuid.h"
#include "execution/job/job_result.h"

namespace zr::execution::reports {

// ReportJobInfo
//
// The run state's summary of one job as the report reads it: the phase key
// (groups attempts for the unit merge), the phase's display name, and the
// slot id (absent for a job shared by all slots). Views, not copies.
struct ReportJobInfo {
  std::string_view phase_key;
  std::string_view phase_name;
  std::optional<std::string_view> slot_id;

  // From views (a shared job: std::optional<std::string_view>()), or from
  // the run state's own optional slot text.
  ReportJobInfo(std::string_view key, std::string_view name, std::optional<std::string_view> slot)
      : phase_key(key), phase_name(name), slot_id(slot) {}
  ReportJobInfo(std::string_view key, std::string_view name, const std::optional<std::string>& slot)
      : phase_key(key), phase_name(name) {
    if (slot) slot_id = std::string_view(*slot);
  }
};

// ReportAttempt
//
// One job attempt handed to the report: its job id, its result (REQUIRES:
// not null) and the job's summary, absent when the run state has none (the
// report then names the attempt "Unknown").
struct ReportAttempt {
  Uuid job_id;
  const job::JobResult* result = nullptr;
  std::optional<ReportJobInfo> job;
};

}  // namespace zr::execution::reports
