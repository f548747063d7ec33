// Placeholder until the completion handling lands.
#include "execution/orchestrator/orchestrator.h"

namespace zr::execution::orchestrator {

bool Orchestrator::handle_job_completion(JobCompletionEvent, shell::AppHandle*) { return true; }
const procedure::schema::PhaseDefinition* Orchestrator::get_phase_definition(const job::Job&) const {
  return nullptr;
}

}  // namespace zr::execution::orchestrator
