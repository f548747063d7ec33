// File: execution/orchestrator/stats/final_attempts.h
//
// The reductions behind a run's verdicts: the final attempt of every phase
// instance (the stored result with the highest retry count), for the whole
// run and for one slot, which the verdict rule (job/verdict.h) turns into
// one Outcome. Used by Orchestrator::get_stats under the run state's read
// lock.
//
// Pure functions on the maps they are given: they change nothing, keep
// nothing and log nothing. The returned pointers point into `results` and
// are valid only while the caller holds the lock that guards it.
//
// Traps: two attempts of one phase instance with the same retry count are
// a tie; the first met in `results` (an unordered map) stays, so either may
// be the final one. A result without a JobInfo takes part in no verdict.
//
// Example:
//   std::shared_lock lock(run->mutex);
//   auto finals = get_final_attempts(run->value.results, run->value.job_info);
//   job::Outcome outcome = job::verdict(finals, run->value.run_error, run->value.stopped());
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/uuid.h"
#include "execution/job/job_result.h"
#include "execution/state/job_info.h"

namespace zr::execution::orchestrator::stats {

using Results = std::unordered_map<Uuid, job::JobResult>;
using JobInfos = std::unordered_map<Uuid, state::JobInfo>;
using JobSlots = std::unordered_map<Uuid, std::string>;

// PhaseInstanceKey
//
// One phase instance across its attempts: the phase key and the slot
// (absent for a job shared by all slots). Plain value.
struct PhaseInstanceKey {
  std::string phase_key;
  std::optional<std::string> slot_id;

  bool operator==(const PhaseInstanceKey&) const = default;
};

// get_final_attempts()
//
// The final attempt of every phase instance (phase key and slot of the
// result's JobInfo) of the run, in no defined order. Results without a
// JobInfo are left out.
std::vector<const job::JobResult*> get_final_attempts(const Results& results, const JobInfos& job_info);

// get_final_attempts_for_slot()
//
// The final attempts that decide `slot_id`'s verdict, in no defined order:
// of every phase of that slot (its attempts are the ones `job_slots` files
// under the slot, keyed by phase key) and of every shared SetupAll phase
// (no slot, stage SetupAll in its JobInfo), since a failed shared set-up
// leaves every slot untested. Other shared phases do not count. Results
// without a JobInfo are left out.
std::vector<const job::JobResult*> get_final_attempts_for_slot(const Results& results, const JobInfos& job_info,
                                                               const JobSlots& job_slots, std::string_view slot_id);

}  // namespace zr::execution::orchestrator::stats
