// Placeholder until the run loop lands.
#include "execution/orchestrator/orchestrator.h"

namespace zr::execution::orchestrator {

Result<events::ExecutionStats> Orchestrator::execute_all(shell::AppHandle*) {
  return std::unexpected(std::string("The run loop is not built yet"));
}
void Orchestrator::finalize_reports(const events::ExecutionStats&) {}
Status<> Orchestrator::schedule_available_jobs(shell::AppHandle*) { return {}; }
std::optional<job::Job> Orchestrator::get_next_ready_job() { return std::nullopt; }

}  // namespace zr::execution::orchestrator
