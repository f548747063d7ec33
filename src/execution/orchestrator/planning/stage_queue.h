// File: execution/orchestrator/planning/stage_queue.h
//
// enqueue_jobs_by_stage_scope() queues the planned jobs of one stage in
// the phase-first order: phase by phase in the order of the phase list,
// and for each phase its jobs in the order they were created (that is,
// slot by slot). Planning calls it once per stage. Works on the run state
// its caller holds under the write lock; never fails.
//
// Example:
//   enqueue_jobs_by_stage_scope(state, procedure, planned, StageScope::Main, false);
#pragma once

#include <span>

#include "execution/job/job.h"
#include "execution/state/orchestrator_state.h"
#include "procedure/schema/phase.h"
#include "procedure/schema/procedure.h"

namespace zr::execution::orchestrator::planning {

// enqueue_jobs_by_stage_scope()
//
// For every planned phase of `stage_scope` in list order: a copy of every
// job of `jobs` of that phase and stage (and without a slot when
// `shared_only`), in list order, through state.enqueue_job(). A job is
// queued at most once, also when two phases share a key.
void enqueue_jobs_by_stage_scope(state::OrchestratorState& state,
                                 const procedure::schema::ProcedureDefinition& procedure,
                                 std::span<const job::Job> jobs, procedure::schema::StageScope stage_scope,
                                 bool shared_only);

}  // namespace zr::execution::orchestrator::planning
