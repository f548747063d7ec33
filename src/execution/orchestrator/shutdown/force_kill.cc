// The force kill of a run: from the owner's shutdown (force_kill) and from
// the kill command while the run loop still runs (force_kill_immediate).
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "execution/orchestrator/orchestrator.h"
#include "execution/orchestrator/shutdown/shutdown_common.h"
#include "runtime/thread.h"

namespace zr::execution::orchestrator {

using shutdown::kForceKilledReason;
using shutdown::kLogTarget;

namespace shutdown {

// Keeps the order and copies four fields; the worker number is left behind because the records
// sent from this list name no worker.
std::vector<WaitingJob> without_workers(const std::vector<RunningJob>& running) {
  std::vector<WaitingJob> out;
  out.reserve(running.size());
  for (const RunningJob& r : running)
    out.push_back(WaitingJob{.job_id = r.job_id, .phase_key = r.phase_key, .phase_name = r.phase_name, .slot = r.slot});
  return out;
}

void emit_retry_events(const std::vector<state::PendingDelayedRetry>& retries, job::JobStatus status,
                       job::Outcome outcome, std::string_view error, shell::AppHandle* app) {
  if (app == nullptr) return;
  for (const state::PendingDelayedRetry& r : retries) {
    // The first nullopt is the error-free rest of the record: no worker is named, since a delayed
    // retry was waiting and held none.
    Orchestrator::emit_job_event(r.job_id, r.slot_id, r.phase_key, r.phase_name, procedure::schema::StageScope::Main,
                                 status, outcome, std::string(error), std::nullopt, app);
  }
}

void join_retries(std::vector<state::PendingDelayedRetry>& retries) {
  for (state::PendingDelayedRetry& r : retries) {
    // The stop is asked for again before the join, so a task that waits for its stop cannot hold
    // the join up; a second request changes nothing.
    r.task.request_stop();
    if (r.task.joinable()) r.task.join();
  }
}

void force_destroy_plugs(const std::shared_ptr<ResourceManagerCell>& resource_manager, shell::AppHandle* app) {
  ZR_LOG(Info, kLogTarget, "Force killing all plug services");
  if (resource_manager) {
    // The manager itself, without the cell's lock: a plug set-up holds that
    // lock across its starts, and the kill must cut those short.
    const std::shared_ptr<plugs::ResourceManager> manager = resource_manager->manager;
    // With no cell or no manager there are no plugs to destroy, and only the two log lines are
    // written.
    if (manager) {
      // A plug start in progress is cut short first, so nothing it starts
      // outlives the kill.
      if (manager->plug_service_manager()) manager->plug_service_manager()->cancel_in_flight();
      // A failure is logged and not returned, so the callers go on to join their tasks and write
      // their records.
      if (Result<void> r = manager->force_destroy_all_plugs(app); !r)
        ZR_LOG(Warn, kLogTarget, "Failed to force destroy plugs: {}", r.error());
    }
  }
  ZR_LOG(Info, kLogTarget, "Execution force killed - all processes terminated");
}

}  // namespace shutdown

// Closes the run's books first, then ends the processes, then joins the tasks. After
// force_kill_immediate() the job lists come back empty, so no job is reported twice, while the
// workers still listed are taken and killed here.
void Orchestrator::force_kill(shell::AppHandle* app) {
  std::vector<state::PendingDelayedRetry> retries;
  CollectedJobs collected;
  {
    // The flag, the closed retries and the collected jobs change in one hold of the lock, so no
    // other holder sees a stopping run with its jobs still open. The joins and kills below run
    // with the lock free.
    std::unique_lock lock(state->mutex);
    state->value.stopping = true;
    retries = state->value.close_delayed_retries();
    // With false, queued teardown jobs are closed like the others instead of being kept for a
    // later run.
    collected = collect_and_complete_jobs(state->value, kForceKilledReason, false);
  }
  shutdown::join_retries(retries);
  shutdown::emit_retry_events(retries, job::JobStatus::Completed, job::Outcome::Error, kForceKilledReason, app);
  // Cleared only now because the records above read the retries' fields.
  retries.clear();

  const std::vector<WaitingJob> running = shutdown::without_workers(collected.running);
  emit_job_events(running, job::JobStatus::Stopping, std::nullopt, std::nullopt, app);

  // The check spares the list lock and the count when the line would not be logged.
  if (::zr::log::enabled(::zr::log::Level::Info, kLogTarget)) {
    std::shared_lock lock(workers->mutex);
    ZR_LOG(Info, kLogTarget, "Force killing {} workers ({} running, {} queued)", workers->workers.size(),
           collected.running.size(), collected.waiting.size());
  }

  // Every job task's worker call ends at once; the tasks are joined once
  // the workers are down.
  if (job_tasks) job_tasks->stop_all();
  std::vector<std::shared_ptr<worker::Worker>> taken;
  {
    std::unique_lock lock(workers->mutex);
    // Taking the list under the exclusive lock leaves the slow kills outside it. The clear() makes
    // the list surely empty, as a moved-from vector has no promised content, and shutdown() relies
    // on the empty list to spot a finished stop.
    taken = std::move(workers->workers);
    workers->workers.clear();
  }
  // Returns after the last kill thread is joined, so the Completed records below follow the kill
  // attempts.
  force_kill_workers_parallel(std::move(taken));

  // A running job gets two records here, Stopping and then Completed with outcome Error;
  // force_kill_immediate() sends one, with outcome Stop.
  emit_job_events(running, job::JobStatus::Completed, job::Outcome::Error, std::string(kForceKilledReason), app);
  emit_job_events(collected.waiting, job::JobStatus::Skipped, job::Outcome::Skip, std::string(kForceKilledReason),
                  app);

  shutdown::force_destroy_plugs(resource_manager, app);
  if (job_tasks) job_tasks->join_all();
  // A slot's plug tear-down that began its stops after the kill's cut is
  // cut short too before it is joined.
  if (resource_manager && resource_manager->manager && resource_manager->manager->plug_service_manager())
    resource_manager->manager->plug_service_manager()->cancel_in_flight();
  join_plug_teardowns();
}

// One thread per worker, so the wait is about that of the slowest kill, not the sum. Empty entries
// are skipped without renumbering: with entry 0 empty, the first thread is still worker-kill-1.
void Orchestrator::force_kill_workers_parallel(std::vector<std::shared_ptr<worker::Worker>> taken) {
  std::vector<runtime::Thread> kills;
  kills.reserve(taken.size());
  for (size_t i = 0; i < taken.size(); ++i) {
    if (!taken[i]) continue;
    kills.emplace_back(fmt::format("worker-kill-{}", i), [w = taken[i], i](std::stop_token) {
      ZR_LOG(Debug, kLogTarget, "Force killing worker {}", i);
      // A failed kill is logged in its own thread and does not keep the other workers from being
      // killed.
      if (Status<> r = w->force_shutdown(); !r) ZR_LOG(Error, kLogTarget, "Worker {} kill failed: {}", i, r.error());
    });
  }
  for (runtime::Thread& t : kills) t.join();
}

// Works on the shared parts instead of an Orchestrator object, because the run loop still uses
// that object. Null state or workers are skipped.
void Orchestrator::force_kill_immediate(const std::shared_ptr<SharedRunState>& state,
                                        const std::shared_ptr<WorkerList>& workers,
                                        const std::shared_ptr<ResourceManagerCell>& resource_manager,
                                        shell::AppHandle* app) {
  std::vector<state::PendingDelayedRetry> retries;
  if (state) {
    std::unique_lock lock(state->mutex);
    state->value.stopping = true;
    // This flag sends the owner's later shutdown() down its force path, and makes one already
    // under way switch to force_kill().
    state->value.force_kill = true;
    retries = state->value.close_delayed_retries();
  }
  shutdown::join_retries(retries);
  shutdown::emit_retry_events(retries, job::JobStatus::Completed, job::Outcome::Error, kForceKilledReason, app);
  retries.clear();

  ZR_LOG(Info, kLogTarget, "Force killing all workers immediately");
  std::vector<std::shared_ptr<worker::Worker>> copies;
  if (workers) {
    // Copying the pointers needs only the shared lock, and the copies keep the workers alive while
    // they are killed without it.
    std::shared_lock lock(workers->mutex);
    copies = workers->workers;
  }
  {
    // The workers stay in the list; the owner's shutdown kills them again,
    // which does nothing for a slot already empty.
    std::vector<runtime::Thread> kills;
    kills.reserve(copies.size());
    for (size_t i = 0; i < copies.size(); ++i) {
      if (!copies[i]) continue;
      kills.emplace_back(fmt::format("worker-kill-{}", i),
                         [w = copies[i]](std::stop_token) { (void)w->force_shutdown(); });
    }
    for (runtime::Thread& t : kills) t.join();
  }

  CollectedJobs collected;
  if (state) {
    // The jobs are closed in a second hold of the lock, after the kills, so the state stays free
    // for other threads while the workers go down.
    std::unique_lock lock(state->mutex);
    collected = collect_and_complete_jobs(state->value, kForceKilledReason, false);
  }
  if (app != nullptr) {
    emit_job_events(shutdown::without_workers(collected.running), job::JobStatus::Completed, job::Outcome::Stop,
                    std::string(kForceKilledReason), app);
    emit_job_events(collected.waiting, job::JobStatus::Skipped, job::Outcome::Skip, std::string(kForceKilledReason),
                    app);
  }
  shutdown::force_destroy_plugs(resource_manager, app);
}

}  // namespace zr::execution::orchestrator
