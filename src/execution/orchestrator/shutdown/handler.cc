// Orchestrator::shutdown(): the end of a run's use of its workers and plug
// processes, by the graceful stop (with its teardown phases) or the force
// kill.
#include <chrono>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "execution/orchestrator/orchestrator.h"
#include "execution/orchestrator/shutdown/shutdown_common.h"
#include "runtime/thread.h"

namespace zr::execution::orchestrator {

using shutdown::kLogTarget;
using shutdown::kStoppedReason;

namespace {

// Given to each worker's stop. The stops run side by side, so three idle workers share about one
// second, not three.
constexpr uint64_t kGracefulWorkerLimitMs = 1000;
constexpr std::chrono::milliseconds kPauseAfterKill{100};

// Turns the display text of the shared slot back into "no slot", as emit_job_event() takes it;
// other texts pass through unchanged.
std::optional<std::string> slot_of(const std::string& slot_text) {
  if (slot_text == kSharedSlotText) return std::nullopt;
  return slot_text;
}

}  // namespace

// Takes one of three ways: the force kill, an immediate return when an earlier stop has emptied
// the worker list, or the graceful stop with its teardown. The graceful way looks for a kill again
// after its waits.
Status<> Orchestrator::shutdown(shell::AppHandle* app) {
  {
    std::shared_lock lock(state->mutex);
    if (state->value.force_kill) {
      // force_kill() locks the same mutex exclusively, so keeping the shared lock here would block
      // this thread on itself.
      lock.unlock();
      ZR_LOG(Info, kLogTarget, "Force killing execution - no teardown phases will run");
      // Counted before the kill, so the comparison below shows whether the kill closed more jobs.
      const size_t closed_before = closed_job_count();
      force_kill(app);
      // Written once: again only when the kill closed jobs the reports
      // written at the end of the run did not have.
      if (!reports_finalized || closed_job_count() != closed_before) finalize_reports(get_stats());
      return {};
    }
    // The flag alone is not enough: a run may be marked stopping while its workers still live, and
    // then the stop must go on. The list lock is taken inside the state lock; nested use elsewhere
    // must keep that order.
    if (state->value.stopping) {
      std::shared_lock list_lock(workers->mutex);
      if (workers->workers.empty()) return {};
    }
  }

  std::vector<state::PendingDelayedRetry> retries;
  CollectedJobs collected;
  {
    std::unique_lock lock(state->mutex);
    state->value.stopping = true;
    retries = state->value.close_delayed_retries();
    // With true, queued teardown jobs come back in kept_teardown instead of being closed, and run
    // further down on new workers.
    collected = collect_and_complete_jobs(state->value, kStoppedReason, true);
  }
  // Worked out before the retries are cleared; it decides at the end whether the reports need
  // writing again.
  const bool closed_any = !retries.empty() || !collected.running.empty() || !collected.waiting.empty();
  shutdown::join_retries(retries);
  shutdown::emit_retry_events(retries, job::JobStatus::Skipped, job::Outcome::Stop, "Retry cancelled due to shutdown",
                              app);
  retries.clear();

  // The running jobs are closed: their tasks' worker calls end now.
  if (job_tasks) job_tasks->stop_all();
  std::vector<std::shared_ptr<worker::Worker>> taken;
  {
    std::unique_lock lock(workers->mutex);
    // The order must stay as it is: a worker's position in this list is the number the running
    // jobs refer to.
    taken = std::move(workers->workers);
    workers->workers.clear();
  }
  shutdown_workers_gracefully(std::move(taken), collected.running, app);

  emit_job_events(collected.waiting, job::JobStatus::Skipped, job::Outcome::Skip, std::string(kStoppedReason), app);

  // Read before the list is moved into the teardown call, since the later branches still need the
  // answer.
  const bool teardown = !collected.kept_teardown.empty();
  if (teardown) {
    ZR_LOG(Info, kLogTarget, "Executing {} teardown phases before shutdown", collected.kept_teardown.size());
    if (Status<> r = execute_teardown_jobs(std::move(collected.kept_teardown), app); !r)
      ZR_LOG(Error, kLogTarget, "Failed to execute teardown jobs: {}", r.error());
    join_plug_teardowns();
  }

  bool killed = false;
  {
    // Read again under the lock, since the kill command may have come while the workers stopped or
    // the teardown ran.
    std::shared_lock lock(state->mutex);
    killed = state->value.force_kill;
  }
  if (killed) {
    // A kill during the stop: whatever is left goes the kill's way.
    force_kill(app);
  } else if (teardown) {
    destroy_remaining_plugs(app);
  }

  std::shared_ptr<plugs::PlugServiceManager> services;
  {
    // Only the pointer is fetched under the cell's lock; the stops below run without it.
    std::shared_lock lock(resource_manager->mutex);
    if (resource_manager->manager) services = resource_manager->manager->plug_service_manager();
  }
  if (services) {
    services->stop_all_services();
    services->discard_held_starts(!killed);
  }

  if (job_tasks) {
    // Asked a second time for tasks the teardown has added since the first call, so that
    // join_all() does not wait for a task nobody told to stop.
    job_tasks->stop_all();
    job_tasks->join_all();
  }
  join_plug_teardowns();
  // A run that ended with nothing open, no teardown and no kill keeps the reports it has.
  if (closed_any || teardown || killed) finalize_reports(get_stats());
  return {};
}

void Orchestrator::shutdown_workers_gracefully(std::vector<std::shared_ptr<worker::Worker>> taken,
                                               const std::vector<RunningJob>& running, shell::AppHandle* app) {
  std::map<uint64_t, const RunningJob*> by_worker;
  // Points into `running`, which outlives this call; should two jobs name one worker, the later
  // one wins.
  for (const RunningJob& r : running) by_worker.insert_or_assign(r.worker_id, &r);

  if (app != nullptr) {
    // Walking the workers instead of the jobs puts the records in worker order.
    for (size_t i = 0; i < taken.size(); ++i) {
      auto it = by_worker.find(i);
      if (it == by_worker.end()) continue;
      const RunningJob& r = *it->second;
      ZR_LOG(Debug, kLogTarget, "Emitting status=stopping for phase={}, slot={}", r.phase_name, r.slot);
      emit_job_event(r.job_id, slot_of(r.slot), r.phase_key, r.phase_name, procedure::schema::StageScope::Main,
                     job::JobStatus::Stopping, std::nullopt, std::nullopt, i, app);
    }
  }

  {
    std::vector<runtime::Thread> stops;
    stops.reserve(taken.size());
    for (size_t i = 0; i < taken.size(); ++i) {
      if (!taken[i]) continue;
      // Looked up here and captured as a plain bool, so the threads do not touch the map.
      const bool busy = by_worker.contains(i);
      stops.emplace_back(fmt::format("worker-stop-{}", i), [w = taken[i], busy](std::stop_token) {
        // A busy worker is killed at once and gets 100 ms before the normal stop call follows; an
        // idle one goes straight to that call with its 1000 ms.
        if (busy) {
          (void)w->force_shutdown();
          std::this_thread::sleep_for(kPauseAfterKill);
        }
        // shutdown_with_timeout() is bounded by its own limit (a kill
        // replaces the graceful stop when it passes).
        if (Status<> r = w->shutdown_with_timeout(kGracefulWorkerLimitMs); !r) (void)w->force_shutdown();
      });
    }
    // Joined before the Completed records, so a job is reported ended only after its worker's stop
    // has been tried.
    for (runtime::Thread& t : stops) t.join();
  }

  if (app != nullptr) {
    for (size_t i = 0; i < taken.size(); ++i) {
      auto it = by_worker.find(i);
      if (it == by_worker.end()) continue;
      const RunningJob& r = *it->second;
      ZR_LOG(Debug, kLogTarget, "Emitting outcome=stop for phase={}, slot={}", r.phase_name, r.slot);
      // Unlike the Stopping record, this one carries no worker number.
      emit_job_event(r.job_id, slot_of(r.slot), r.phase_key, r.phase_name, procedure::schema::StageScope::Main,
                     job::JobStatus::Completed, job::Outcome::Stop, std::string(kStoppedReason), std::nullopt, app);
    }
  }
}

}  // namespace zr::execution::orchestrator
