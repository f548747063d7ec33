#include "execution/orchestrator/planning/stage_queue.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "execution/orchestrator/planning/phase_list.h"

namespace zr::execution::orchestrator::planning {

void enqueue_jobs_by_stage_scope(state::OrchestratorState& state,
                                 const procedure::schema::ProcedureDefinition& procedure,
                                 std::span<const job::Job> jobs, procedure::schema::StageScope stage_scope,
                                 bool shared_only) {
  // The jobs of this stage by phase key, each list in job order: one walk
  // over the jobs, however many phases there are.
  std::unordered_map<std::string_view, std::vector<size_t>> by_key;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const job::Job& job = jobs[i];
    if (job.stage_scope != stage_scope || (shared_only && job.slot_id)) continue;
    by_key[job.phase_key].push_back(i);
  }
  for (const ListedPhase& listed : phase_list(procedure)) {
    if (listed.stage_scope != stage_scope || !listed.phase->is_runnable()) continue;
    auto it = by_key.find(listed.phase->key);
    if (it == by_key.end()) continue;
    // Taken whole: a later phase of the same key finds nothing left.
    for (size_t i : it->second) state.enqueue_job(jobs[i]);
    by_key.erase(it);
  }
}

}  // namespace zr::execution::orchestrator::planning
