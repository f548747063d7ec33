// File: execution/orchestrator/planning/run_plan.h
//
// Run planning: a procedure and the run's slots become the jobs of one run
// in its run state. plan_run() decides which phases become jobs (enabled
// ones whose `result` is not exactly "skip"), makes one shared job per
// SetupAll and TeardownAll phase and one job per slot for the others,
// wires the stages together through dependency sets, queues the jobs by
// strategy (phase-first, or slot-first with the later slots and the shared
// teardown parked), counts the plug set-up and tear-down steps and returns
// the execution plan that the caller announces with emit_execution_plan().
//
// Stage wiring (dependencies added to the declared ones):
//   SetupAll      nothing
//   SetupEach     every SetupAll job
//   Main          every SetupAll job and its slot's SetupEach jobs
//   TeardownEach  every SetupAll job and its slot's Main jobs
//   TeardownAll   every SetupAll, Main and TeardownEach job, so a shared
//                 teardown never runs beside a shared set-up
//
// Threads: plan_run() works on a run state its caller holds under the
// write lock, from before the call until the plan has been emitted; it
// takes no lock itself. Log target
// zintrover_studio_lib::execution::orchestrator::initialization.
//
// Example (the orchestrator's submit_procedure):
//   resource_manager.set_plug_scopes(plug_scope_map(procedure));   // under its own lock, released
//   std::unique_lock lock(state_mutex);
//   events::ExecutionPlan plan = TRY(plan_run(state, procedure, slots, slot_first, procedure_dir));
//   emit_execution_plan(app_handle, plan);
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "execution/events/execution_plan.h"
#include "execution/state/orchestrator_state.h"
#include "procedure/schema/procedure.h"
#include "shell/app_handle.h"

namespace zr::execution::orchestrator::planning {

// kJobLimit
//
// The most jobs one run may plan: queued jobs plus slots x phases (every
// phase of the three lists, planned or not).
inline constexpr uint64_t kJobLimit = 10000;

// plug_scope_map()
//
// Plug key to true for a plug of scope "each", false for "all", for every
// plug of the procedure (a later plug with the same key wins); what the
// run's resource manager is given before the jobs are planned.
std::map<std::string, bool> plug_scope_map(const procedure::schema::ProcedureDefinition& procedure);

// plan_run()
//
// In this order: sets `stop_on_first_failure` (true without an `execution`
// section or with on_first_failure stop; logs "on_first_failure is set to
// STOP - test will stop on first phase failure"); logs each consistency
// warning of the execution settings as "Configuration warning: {}"; refuses
// more than kJobLimit jobs with "Job queue size limit exceeded (10000)"
// (nothing made or queued then); makes, wires and queues the jobs (see the
// file comment) and adds plug_steps() to `total_job_count`. Returns the
// plan: the planned phases, the plugs by scope, the slots and
// `total_expected_jobs`, the run's whole job count (parked jobs included).
// REQUIRES: the caller holds the run state's write lock.
Result<events::ExecutionPlan> plan_run(state::OrchestratorState& state,
                                       const procedure::schema::ProcedureDefinition& procedure,
                                       std::span<const std::string> slots, bool slot_first,
                                       std::string_view procedure_dir);

// plug_steps()
//
// The plug set-up and tear-down steps a run counts among its jobs: per
// slot one set-up when a planned SetupEach phase or a plug of scope each
// exists, and one tear-down when a plug of scope each exists; for the run
// one tear-down when a plug of scope all exists, and one set-up when a
// plug of scope all or a planned SetupAll phase exists. A step counts only
// when a job can call for it: the per-slot steps need a planned per-slot
// phase, the run's steps any planned job.
uint64_t plug_steps(const procedure::schema::ProcedureDefinition& procedure, size_t slot_count);

// emit_execution_plan()
//
// Sends `plan` as "execution-plan-event"; nothing without `app`; a failed
// emission is dropped.
void emit_execution_plan(shell::AppHandle* app, const events::ExecutionPlan& plan);

}  // namespace zr::execution::orchestrator::planning
