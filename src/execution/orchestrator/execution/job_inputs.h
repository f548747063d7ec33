// File: execution/orchestrator/execution/job_inputs.h
//
// The two inputs a launch gives a job from the attempts that ran before it
// in its slot: the unit under test as those attempts left it
// (launch_unit_info) and the previous-results context of each phase key
// (previous_results_for). The launch takes both from the run state's
// index (state/run_index.h, unit_walk); the forms below read a walk over
// the run state's job records, each with its stored result when there is
// one, in the order the run state's map yields them (walk_attempts); ties
// are broken by that order, so the tests give the walk explicitly.
//
// Pure functions over the caller's data; safe on any thread. The walk
// points into the run state: use it only while holding its lock.
//
// Example:
//   std::shared_lock lock(run->mutex);
//   std::vector<AttemptRecord> walk = walk_attempts(run->value);
//   job.unit_info = launch_unit_info(base_unit_info(units, job.slot_id), job.slot_id, walk);
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "execution/job/job_result.h"
#include "execution/orchestrator/planning/unit_for_job.h"
#include "execution/state/job_info.h"
#include "execution/state/orchestrator_state.h"
#include "execution/types/unit_info.h"

namespace zr::execution::orchestrator::execution {

// AttemptRecord
//
// One job record of the run and its stored result (null: none stored).
struct AttemptRecord {
  const state::JobInfo* info = nullptr;
  const job::JobResult* result = nullptr;
  // The attempt's id (the key of both); null in hand-made walks.
  const Uuid* job_id = nullptr;
};

// walk_attempts()
//
// Every record of `state.job_info` in the map's own order, each with its
// result from `state.results` when there is one.
std::vector<AttemptRecord> walk_attempts(const state::OrchestratorState& state);

// unit_walk()
//
// The records launch_unit_info() needs for a job of `slot_id`, from the
// run's index instead of a walk of every record: per phase key of the slot
// that returned a unit, in the order first met, its first-input attempt and
// then its latest one. None for a shared job. REQUIRES: the run state's
// lock, `index` in step with `state`.
std::vector<AttemptRecord> unit_walk(const state::OrchestratorState& state, const state::RunIndex& index,
                                     const std::optional<std::string>& slot_id);

// base_unit_info()
//
// The unit a launch starts from: the slot's own entry of `units` (none for
// a slot without an entry: never another slot's unit); for a shared job
// the first entry by slot id; none when the map is empty.
std::optional<types::UnitInfo> base_unit_info(const planning::UnitInfos& units,
                                              const std::optional<std::string>& slot_id);

// launch_unit_info()
//
// The unit a job of `slot_id` is given: `base` with the changes of the
// slot's earlier attempts merged in. Per phase key of the slot's records
// whose result returned a unit: the latest attempt (highest retry count)
// and the first input (the unit given to the lowest-numbered attempt; ties
// go to the record met later). The latest attempts are applied by start
// time (stable: equal times keep walk order) with
// reports::merge_unit_update, each compared with its key's first input,
// else its own input. A shared job gets `base` unchanged.
std::optional<types::UnitInfo> launch_unit_info(std::optional<types::UnitInfo> base,
                                                const std::optional<std::string>& slot_id,
                                                std::span<const AttemptRecord> walk);

// previous_result_context()
//
// The context text of one attempt: compact JSON with member names in byte
// order: one per measurement (its plain value, or {"__aggregations__":
// [...], "__value__": v} when it carries an aggregation list; of equal
// names the last wins), "duration_ms" (signed whole milliseconds from start
// to end, truncated toward zero) and "outcome" (lower case), the last two
// replacing measurements of those names.
std::string previous_result_context(const job::JobResult& result);

// previous_results_for()
//
// Phase key to the context of its latest attempt (highest retry count, a
// tie going to the record met later) among the shared jobs' records and,
// for a slot's job, that slot's records; records without a result are
// passed over.
//
// With `texts`, each context is taken from there when it was made before
// (by attempt id) and kept there when it is made now: a run's launches
// then make each result's text once instead of once per later launch.
std::map<std::string, std::string> previous_results_for(const std::optional<std::string>& slot_id,
                                                        std::span<const AttemptRecord> walk,
                                                        state::ResultTexts* texts = nullptr);

}  // namespace zr::execution::orchestrator::execution
