// Job result record: "success" is false with an error text (which is
// "error") or for an attempt ended by its time-out ("Timed out after {}
// seconds", whole seconds rounded down); otherwise "error" is null and
// "success" says whether the phase result was CONTINUE, RETRY or SKIP.
// "duration_ms" is the end minus the start in whole milliseconds (truncated
// toward zero).
#include "execution/commands/run_task.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/time.h"
#include "execution/commands/log_target.h"
#include "execution/commands/run_events.h"
#include "execution/events/execution_stats.h"
#include "execution/events/json_fields.h"
#include "process/subreaper.h"
#include "runtime/thread.h"

namespace zr::execution::commands {

using orchestrator::Orchestrator;

doc::Node job_result_record(const Uuid& job_id, const job::JobResult& result) {
  std::optional<std::string> error = result.error;
  bool success = false;
  if (!error && result.timed_out_after) {
    error = fmt::format("Timed out after {} seconds", *result.timed_out_after / 1000);
  } else if (!error) {
    success = result.phase_result == job::PhaseResult::Continue || result.phase_result == job::PhaseResult::Retry ||
              result.phase_result == job::PhaseResult::Skip;
  }
  doc::Node measurements = doc::Node::seq();
  for (const auto& m : result.measurements) measurements.push(m.to_json());
  doc::Node logs = doc::Node::seq();
  for (const auto& l : result.logs) logs.push(l.to_json());
  const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(result.completed_at - result.started_at);
  doc::Node n = doc::Node::map();
  n.add("duration_ms", doc::Node::i64(duration.count()));
  n.add("error", events::text_or_null(error));
  n.add("job_id", doc::Node::string(job_id.to_string()));
  n.add("logs", std::move(logs));
  n.add("measurements", std::move(measurements));
  n.add("success", doc::Node::boolean(success));
  return events::sort_object_keys(std::move(n));
}

doc::Node completion_stats(const events::ExecutionStats& stats, const state::OrchestratorState& run) {
  doc::Node results = doc::Node::seq();
  for (const auto& [job_id, result] : run.results) results.push(job_result_record(job_id, result));
  doc::Node n = doc::Node::map();
  n.add("results", std::move(results));
  n.add("stats", stats.to_json_value());
  return events::sort_object_keys(std::move(n));
}

namespace {

// Whether the run loop has returned, and the poll's wake-up.
struct LoopDone {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;  // guarded by `mutex`
};

}  // namespace

void run_task(shell::AppHandle* app, std::string execution_id, std::shared_ptr<SharedOrchestrator> orchestrator,
              OrchestratorState& registry, std::chrono::milliseconds progress_interval, std::stop_token stop) {
  // The shared handles: the poll and a kill at the registry's end reach the
  // run through them while the execution thread holds the orchestrator.
  std::shared_ptr<orchestrator::SharedRunState> state;
  std::shared_ptr<orchestrator::WorkerList> workers;
  std::shared_ptr<orchestrator::ResourceManagerCell> resources;
  std::shared_ptr<reports::ReportWriters> writers;
  std::string run_id;
  {
    std::lock_guard lock(orchestrator->mutex);
    state = orchestrator->value.state;
    workers = orchestrator->value.workers;
    resources = orchestrator->value.resource_manager;
    writers = orchestrator->value.report_managers;
    run_id = orchestrator->value.run_id;
  }
  std::stop_callback kill_on_stop(stop, [&] { Orchestrator::force_kill_immediate(state, workers, resources, nullptr); });

  LoopDone loop;
  std::optional<Result<events::ExecutionStats>> outcome;
  const UtcTime loop_started = now_utc();
  {
    runtime::Thread execution("run-execution", [&](std::stop_token) {
      Result<events::ExecutionStats> result = std::unexpected(std::string());
      {
        std::lock_guard lock(orchestrator->mutex);
        Orchestrator& o = orchestrator->value;
        // The run loop's own completion event ends the poll before it goes
        // out, so no progress event follows it. Everything the run hands on
        // (plug output, job and tear-down tasks, the shutdown) gets `app`
        // itself, which the application owns and which outlives the run.
        o.before_complete_event = [&loop] {
          std::lock_guard done_lock(loop.mutex);
          loop.done = true;
          loop.cv.notify_all();
        };
        result = o.execute_all(app);
        o.before_complete_event = nullptr;
      }
      std::lock_guard lock(loop.mutex);
      outcome.emplace(std::move(result));
      loop.done = true;
      loop.cv.notify_all();
    });
    std::unique_lock lock(loop.mutex);
    while (!loop.done) {
      lock.unlock();
      events::ExecutionStats snapshot =
          Orchestrator::stats_of(*state, *workers, *writers, run_id, loop_started, std::nullopt);
      lock.lock();
      if (loop.done) break;
      emit_event(app, ExecutionProgressEvent{execution_id, "running", snapshot.to_json_value()});
      loop.cv.wait_for(lock, progress_interval, [&] { return loop.done; });
    }
    lock.unlock();
    execution.join();
  }

  ZR_LOG(Debug, kLogTarget, "Execution task finished for '{}'", execution_id);
  ZR_LOG(Debug, kLogTarget, "Calling orchestrator.shutdown() for '{}'", execution_id);
  {
    std::lock_guard lock(orchestrator->mutex);
    (void)orchestrator->value.shutdown(app);
    ZR_LOG(Debug, kLogTarget, "orchestrator.shutdown() completed for '{}'", execution_id);
  }

  if (*outcome) {
    doc::Node stats;
    {
      std::lock_guard lock(orchestrator->mutex);
      std::shared_lock state_lock(state->mutex);
      stats = completion_stats(**outcome, state->value);
    }
    emit_event(app, ExecutionCompleteEventPayload{execution_id, "complete", std::move(stats), std::nullopt});
    ZR_LOG(Debug, kLogTarget, "Emitting orchestrator-cleanup-complete for '{}'", execution_id);
  } else {
    emit_event(app, ExecutionCompleteEventPayload{execution_id, "error", zero_summary(), outcome->error()});
  }
  emit_event(app, OrchestratorCleanupCompleteEvent{execution_id});

  remove_run_handles(registry, execution_id);
  // What the run's processes left behind (adopted by the back end, a child
  // subreaper) ends with the run. While another run goes on, nobody can tell
  // whose an orphan is: the last run's end, or the exit, ends it.
  if (!registry.holds_other_than(execution_id)) process::kill_adopted();
  ZR_LOG(Debug, kLogTarget, "Orchestrator '{}' teardown complete", execution_id);
  emit_event(app, OrchestratorTeardownCompleteEvent{execution_id});
}

}  // namespace zr::execution::commands
