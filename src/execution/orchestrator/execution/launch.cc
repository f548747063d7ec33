// Placeholder until the job launch lands.
#include "execution/orchestrator/orchestrator.h"

namespace zr::execution::orchestrator {

Status<> Orchestrator::spawn_job_execution(job::Job, uint64_t, std::shared_ptr<worker::Worker>,
                                           runtime::Semaphore::Permit, shell::AppHandle*) {
  return std::unexpected(std::string("The job launch is not built yet"));
}

}  // namespace zr::execution::orchestrator
