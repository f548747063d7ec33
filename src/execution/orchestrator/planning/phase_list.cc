/*
 * Flattens the three phase lists into one, each entry pairing a stage with a pointer to the phase;
 * changing the procedure's lists afterwards can leave those pointers dangling.
 */
#include "execution/orchestrator/planning/phase_list.h"

namespace zr::execution::orchestrator::planning {

using procedure::schema::PhaseStage;
using procedure::schema::StageScope;

std::vector<ListedPhase> phase_list(const procedure::schema::ProcedureDefinition& procedure) {
  std::vector<ListedPhase> list;
  list.reserve(procedure.setup.size() + procedure.main.size() + procedure.teardown.size());
  // The loop variable must stay a reference, or &p would point to a temporary copy.
  for (const auto& p : procedure.setup) list.push_back({stage_scope_of(PhaseStage::Setup, p.scope), &p});
  for (const auto& p : procedure.main) list.push_back({stage_scope_of(PhaseStage::Main, p.scope), &p});
  for (const auto& p : procedure.teardown) list.push_back({stage_scope_of(PhaseStage::Teardown, p.scope), &p});
  return list;
}

bool is_shared_stage(StageScope stage_scope) {
  return stage_scope == StageScope::SetupAll || stage_scope == StageScope::TeardownAll;
}

}  // namespace zr::execution::orchestrator::planning
