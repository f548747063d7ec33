// File: execution/orchestrator/planning/phase_list.h
//
// The phase list of a run: every phase of `setup`, then `main`, then
// `teardown`, each list in file order, paired with the stage its jobs run
// in (setup and teardown phases with scope "all" are SetupAll and
// TeardownAll, one job shared by all slots; the others, and every main
// phase, one job per slot). Planning walks this list wherever it walks the
// phases. Views into the procedure: the procedure must outlive the list.
//
// Example:
//   for (const ListedPhase& p : phase_list(procedure))
//     if (p.phase->is_runnable() && is_shared_stage(p.stage_scope)) ...
#pragma once

#include <vector>

#include "procedure/schema/phase.h"
#include "procedure/schema/procedure.h"

namespace zr::execution::orchestrator::planning {

// ListedPhase
//
// One entry of the phase list. `phase` points into the procedure.
struct ListedPhase {
  procedure::schema::StageScope stage_scope;
  const procedure::schema::PhaseDefinition* phase;
};

// phase_list()
//
// See the file comment; disabled and "skip" phases included.
std::vector<ListedPhase> phase_list(const procedure::schema::ProcedureDefinition& procedure);

// is_shared_stage()
//
// SetupAll and TeardownAll: one job for all slots.
bool is_shared_stage(procedure::schema::StageScope stage_scope);

}  // namespace zr::execution::orchestrator::planning
