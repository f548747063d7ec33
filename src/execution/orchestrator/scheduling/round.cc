// One scheduling round: launches ready jobs on idle workers one at a
// time, then the slot-first hand-over. No lock of the run is held across
// the plug set-up, the launch or the statistics.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/log.h"
#include "execution/orchestrator/completion/error_handling.h"
#include "execution/orchestrator/job_events.h"
#include "execution/orchestrator/orchestrator.h"
#include "execution/orchestrator/scheduling/job_choice.h"

namespace zr::execution::orchestrator {
namespace {

constexpr std::string_view kTarget = "zintrover_studio_lib::execution::orchestrator::scheduling";

struct ChosenWorker {
  uint64_t id = 0;
  std::shared_ptr<worker::Worker> worker;
};

}  // namespace

void Orchestrator::close_unlaunched_job(const job::Job& job, std::string error) {
  job::JobResult result = completion::convert_error_to_result(std::move(error), job, job.id, std::nullopt);
  std::unique_lock lock(state->mutex);
  // A stop or kill may have closed it meanwhile: that result stays.
  if (state->value.results.contains(job.id)) return;
  state->value.complete_job_with_info(job.id, job, std::move(result));
}

std::optional<job::Job> Orchestrator::get_next_ready_job() {
  // The manager's own table lock answers the availability check, so the
  // orchestrator's lock over the manager is needed only to read the
  // pointer, and is released before the run state's lock is taken.
  std::shared_ptr<plugs::ResourceManager> manager;
  {
    std::shared_lock rm_lock(resource_manager->mutex);
    manager = resource_manager->manager;
  }
  std::unique_lock lock(state->mutex);
  return scheduling::take_next_ready_job(state->value, manager.get());
}

Status<> Orchestrator::schedule_available_jobs(shell::AppHandle* app) {
  for (;;) {
    {
      std::shared_lock lock(state->mutex);
      if (state->value.stopping) return {};
    }
    std::optional<runtime::Semaphore::Permit> permit = job_semaphore->try_acquire();
    if (!permit) break;

    std::optional<ChosenWorker> chosen;
    {
      std::shared_lock state_lock(state->mutex);
      std::shared_lock list_lock(workers->mutex);
      const state::WorkerStateTracker& tracker = state->value.worker_tracker;
      for (size_t w = 0; w < tracker.worker_count(); ++w) {
        if (tracker.job_of(w) || workers->failed.contains(w)) continue;
        if (w < workers->workers.size()) chosen = ChosenWorker{w, workers->workers[w]};
        break;
      }
    }
    if (!chosen) break;  // the permit goes back here

    std::optional<job::Job> job = get_next_ready_job();
    if (!job) break;

    if (Status<> plugs_ready = ensure_plugs_created_for_job(*job, app); !plugs_ready) {
      ZR_LOG(Error, kTarget, "Plug initialization failed: {}", plugs_ready.error());
      {
        std::unique_lock lock(state->mutex);
        state->value.run_error = plugs_ready.error();
        state->value.stopping = true;
      }
      if (app != nullptr)
        emit_job_progress(*app, job->id.to_string(), *job, job::JobStatus::Skipped, job::Outcome::Error,
                          plugs_ready.error(), std::nullopt);
      // The job is not dropped: it ends with the set-up's error, and what
      // waits for it (its slot's teardown) can run.
      close_unlaunched_job(*job, std::move(plugs_ready.error()));
      break;
    }

    bool assigned = false;
    std::string assign_error;
    {
      std::unique_lock lock(state->mutex);
      Status<> marked = scheduling::mark_job_active(state->value, chosen->id, *job);
      assigned = marked.has_value();
      if (!assigned) assign_error = std::move(marked.error());
    }
    if (!assigned) {
      close_unlaunched_job(*job, fmt::format("Failed to mark job active: {}", assign_error));
      break;
    }

    const uint64_t worker_id = chosen->id;
    // A failed launch (its plug allocation) leaves the job with us: it is
    // closed with its error like one whose set-up failed.
    if (Status<> launched = spawn_job_execution(std::move(*job), worker_id, std::move(chosen->worker),
                                                std::move(*permit), app);
        !launched) {
      close_unlaunched_job(*job, launched.error());
      return launched;
    }
    emit_stats(app);
  }

  bool handed_over = false;
  {
    std::unique_lock lock(state->mutex);
    handed_over = state->value.check_and_queue_next_slot();
  }
  if (!handed_over) return {};
  return schedule_available_jobs(app);
}

}  // namespace zr::execution::orchestrator
