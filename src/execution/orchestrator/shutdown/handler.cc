// Placeholder until the stop and kill land.
#include "execution/orchestrator/orchestrator.h"

namespace zr::execution::orchestrator {

Status<> Orchestrator::shutdown(shell::AppHandle*) { return {}; }
void Orchestrator::force_kill(shell::AppHandle*) {}
void Orchestrator::force_kill_immediate(const std::shared_ptr<SharedRunState>&, const std::shared_ptr<WorkerList>&,
                                        const std::shared_ptr<ResourceManagerCell>&, shell::AppHandle*) {}
CollectedJobs Orchestrator::collect_and_complete_jobs(state::OrchestratorState&, std::string_view, bool) {
  return {};
}
Status<> Orchestrator::execute_teardown_jobs(std::vector<job::Job>, shell::AppHandle*) { return {}; }

}  // namespace zr::execution::orchestrator
