// File: execution/orchestrator/planning/job_for_phase.h
//
// create_job_for_phase() makes the job of one phase for one slot, or the
// shared job of a phase for all slots: its form, the procedure's plug keys,
// its runtime (Python, shell command or operator-only) and its time-out and
// retry settings; Job::create resolves the declared dependencies through
// the planner's job index. Pure apart from debug log lines (target
// zintrover_studio_lib::execution::orchestrator::jobs); never fails.
//
// Example:
//   Job job = create_job_for_phase(phase, slot, StageScope::Main, phase.depends_on, index,
//                                  procedure_dir, procedure.plugs);
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "execution/job/job.h"
#include "procedure/schema/phase.h"
#include "procedure/schema/plug.h"

namespace zr::execution::orchestrator::planning {

// create_job_for_phase()
//
// A job for `phase` with `slot_id` (absent for a shared job) and
// `stage_scope`:
// - `ui_config` converted from the phase's `ui` section (none: no
//   components, no `requires_input`);
// - `available_plugs` the keys of all `plugs`, in order, whatever their
//   scope;
// - `python` present: a Python job with the reference's module and
//   callable and the phase's measurements; else `executable` present: a
//   shell job with its command, shell, working directory and
//   `procedure_dir` (copied byte for byte); else an operator-only (Native)
//   job with the measurements;
// - the phase's `timeout`, and `retry.limit` and `retry.delay` when the
//   phase has a `retry` section (the job's default limit otherwise).
// `depends_on` names resolve through `job_index`; unknown names drop out.
job::Job create_job_for_phase(const procedure::schema::PhaseDefinition& phase, std::optional<std::string> slot_id,
                              procedure::schema::StageScope stage_scope, const std::vector<std::string>& depends_on,
                              const job::JobIndex& job_index, std::string_view procedure_dir,
                              std::span<const procedure::schema::PlugDefinition> plugs);

}  // namespace zr::execution::orchestrator::planning
