#include "execution/orchestrator/planning/stage_queue.h"

#include <vector>

#include "execution/orchestrator/planning/phase_list.h"

namespace zr::execution::orchestrator::planning {

void enqueue_jobs_by_stage_scope(state::OrchestratorState& state,
                                 const procedure::schema::ProcedureDefinition& procedure,
                                 std::span<const job::Job> jobs, procedure::schema::StageScope stage_scope,
                                 bool shared_only) {
  std::vector<bool> queued(jobs.size(), false);
  for (const ListedPhase& listed : phase_list(procedure)) {
    if (listed.stage_scope != stage_scope || !listed.phase->is_runnable()) continue;
    for (size_t i = 0; i < jobs.size(); ++i) {
      const job::Job& job = jobs[i];
      if (queued[i] || job.stage_scope != stage_scope || job.phase_key != listed.phase->key) continue;
      if (shared_only && job.slot_id) continue;
      queued[i] = true;
      state.enqueue_job(job);
    }
  }
}

}  // namespace zr::execution::orchestrator::planning
