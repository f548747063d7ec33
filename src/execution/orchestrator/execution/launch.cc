// The job launch: a job's unit and previous results from the earlier
// attempts of its slot, its plug allocation under a guard, its record and
// "running" announcement, then its job task (job_task.h) on a thread of
// the run's JobTasks. Writes no log records of its own.
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "contract/contract.h"
#include "core/time.h"
#include "execution/events/job_progress.h"
#include "execution/job/job_status.h"
#include "execution/orchestrator/execution/job_inputs.h"
#include "execution/orchestrator/execution/job_task.h"
#include "execution/orchestrator/orchestrator.h"
#include "plugs/guard.h"

namespace zr::execution::orchestrator {

Status<> Orchestrator::spawn_job_execution(job::Job&& job, uint64_t worker_id, std::shared_ptr<worker::Worker> worker,
                                           runtime::Semaphore::Permit permit, shell::AppHandle* app) {
  {
    // The write lock: the index catches up with what was stored since the
    // last launch. Both inputs come from it, not from a walk of the run.
    std::unique_lock lock(state->mutex);
    state::RunIndex& index = state->value.synced_index();
    job.unit_info = execution::launch_unit_info(execution::base_unit_info(unit_infos, job.slot_id), job.slot_id,
                                                execution::unit_walk(state->value, index, job.slot_id));
    job.previous_results = index.previous_results(job.slot_id);
    if (!workers_keep_previous_results) job.previous_results = job::PreviousResults(job.previous_results.map());
  }

  std::optional<plugs::ResourceGuard> guard;
  if (!job.available_plugs.empty()) {
    std::unique_lock lock(resource_manager->mutex);
    Result<plugs::ResourceGuard> allocated =
        plugs::allocate_with_guard(resource_manager->manager, job.id, job.available_plugs);
    if (!allocated) return std::unexpected(std::move(allocated.error()));
    guard.emplace(std::move(*allocated));
  }

  {
    std::unique_lock lock(state->mutex);
    state::JobInfo info = state::JobInfo::from_job(job);
    info.started_at = now_utc();
    state->value.job_info.insert_or_assign(job.id, std::move(info));
  }

  if (app != nullptr) {
    events::JobProgressEvent event;
    events::JobProgress& p = event.payload;
    p.job_id = job.id.to_string();
    p.slot_id = job.slot_id;
    p.phase_key = job.phase_key;
    p.phase_name = job.phase_name;
    p.stage_scope = job.stage_scope;
    p.status = job::JobStatus::Running;
    p.worker_id = worker_id;
    p.started_at = now_utc();
    p.timeout_ms = job.timeout_ms;
    p.retry_count = job.retry_count;
    // A front end that cannot take the event changes nothing for the run.
    (void)contract::emit(*app, event);
  }

  plugs::PlugConfigs plug_configs = get_plug_configs_for_job(job);
  execution::JobTaskInputs inputs{.job = std::move(job),
                                  .app = app,
                                  .worker = std::move(worker),
                                  .worker_id = worker_id,
                                  .procedure_dir = procedure_dir,
                                  .run_secret = run_secret,
                                  .python_interpreter = python_interpreter,
                                  .execution_id = execution_id,
                                  .guard = std::move(guard),
                                  .workers = workers,
                                  .report_managers = report_managers,
                                  .plug_configs = std::move(plug_configs),
                                  .resource_manager = resource_manager,
                                  .completion_tx = completion_tx,
                                  .state = state};
  // The job runs on the long-lived job thread of its worker: one lane per
  // Worker object, so a replacement or a stop's fresh teardown worker never
  // waits behind what is left of its predecessor's task.
  const auto lane = reinterpret_cast<uintptr_t>(inputs.worker.get());
  job_tasks->spawn_on(lane, "job-task", [inputs = std::move(inputs)](std::stop_token stop) mutable {
    execution::run_job_task(std::move(inputs), std::move(stop));
  });
  permit.release();
  return {};
}

}  // namespace zr::execution::orchestrator
