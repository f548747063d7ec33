#include "execution/orchestrator/execution/job_task.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/log.h"
#include "runtime/thread.h"

namespace zr::execution::orchestrator::execution {
namespace {

constexpr std::string_view kTarget = kExecutionLogTarget;

bool workers_empty(WorkerList& list) {
  std::shared_lock lock(list.mutex);
  return list.workers.empty();
}

bool run_stopping(SharedRunState& run) {
  std::shared_lock lock(run.mutex);
  return run.value.stopping;
}

// Starts a replacement worker for `in.worker_id`; the error text on failure.
Status<> start_replacement(worker::Worker& w, const JobTaskInputs& in, std::stop_token stop) {
  if (!in.python_interpreter.empty()) return w.start_with_python(in.python_interpreter, in.app, stop);
  return w.start(in.app, stop);
}

// Records whether the worker number may take jobs again.
void mark_failed(WorkerList& list, uint64_t worker_id, bool failed) {
  std::unique_lock lock(list.mutex);
  if (failed)
    list.failed.insert(worker_id);
  else
    list.failed.erase(worker_id);
}

// Puts `replacement` at the job's worker number when the list still has
// it; true when placed. The entry it displaces, or `replacement` when not
// placed, is handed back in `dropped` so that it is destroyed (and its
// process stopped) after the lock is released.
bool place_worker(WorkerList& list, uint64_t worker_id, std::shared_ptr<worker::Worker> replacement,
                  std::shared_ptr<worker::Worker>& dropped) {
  std::unique_lock lock(list.mutex);
  if (worker_id >= list.workers.size()) {
    ZR_LOG(Debug, kTarget, "Cannot replace worker {} - orchestrator already shut down (workers.len() = {})", worker_id,
           list.workers.size());
    dropped = std::move(replacement);
    return false;
  }
  dropped = std::exchange(list.workers[worker_id], std::move(replacement));
  return true;
}

// The warning a job gets once it has run for `delay_ms` of its time-out,
// given while the run still has its workers; true when given.
bool warn_running_long(const std::string& phase_name, const std::string& slot, WorkerList& workers,
                       uint64_t delay_ms, uint64_t timeout_ms) {
  if (workers_empty(workers)) return false;
  ZR_LOG(Warn, kTarget, "Phase '{}' for {} has been running for {}ms, will timeout in {}ms", phase_name, slot,
         delay_ms, timeout_ms - delay_ms);
  return true;
}

// The job's warning point: `delay_ms` into its time-out, counted back from
// the call's own deadline, so that a thread that runs late still warns at
// the same moment (at once, when the point has passed).
runtime::Deadline warning_point(runtime::Deadline call_deadline, uint64_t delay_ms, uint64_t timeout_ms) {
  if (call_deadline.is_never()) return runtime::Deadline::never();
  return runtime::Deadline::at(call_deadline.when() - std::chrono::milliseconds(timeout_ms - delay_ms));
}

// Time-out handling after the worker call ended at its deadline. False when
// the run was shut down meanwhile (the task then ends without an event).
bool handle_timeout(JobTaskInputs& in, const std::string& slot, uint64_t timeout_ms, std::stop_token stop) {
  if (workers_empty(*in.workers)) {
    ZR_LOG(Debug, kTarget, "Skipping timeout handling - orchestrator already shut down");
    return false;
  }
  ZR_LOG(Info, kTarget, "Phase '{}' for {} timed out after {}ms - killing worker", in.job.phase_name, slot,
         timeout_ms);
  if (Status<> s = in.worker->shutdown_with_timeout(kTimedOutWorkerShutdownMs); !s)
    ZR_LOG(Warn, kTarget, "Failed to kill worker after timeout: {}", s.error());
  in.worker.reset();

  bool skip = stop.stop_requested() || run_stopping(*in.state);
  if (!skip) {
    std::shared_lock lock(in.workers->mutex);
    skip = in.worker_id >= in.workers->workers.size();
  }
  if (skip) {
    ZR_LOG(Debug, kTarget,
           "Skipping worker replacement after timeout - orchestrator shutting down or already shut down");
    return true;
  }

  auto replacement = std::make_shared<worker::Worker>(in.worker_id, in.procedure_dir, in.run_secret);
  Status<> started = start_replacement(*replacement, in, stop);
  if (!started && stop.stop_requested()) return true;  // a kill cut the start short
  if (!started) ZR_LOG(Error, kTarget, "Failed to start replacement worker {}: {}", in.worker_id, started.error());
  std::shared_ptr<worker::Worker> dropped;
  if (place_worker(*in.workers, in.worker_id, std::move(replacement), dropped)) {
    mark_failed(*in.workers, in.worker_id, !started);
    ZR_LOG(Info, kTarget, "Created and started new worker {} to replace timed-out worker", in.worker_id);
  }
  dropped.reset();
  return true;
}

// Crash handling: the worker's process broke during the call.
void handle_crash(JobTaskInputs& in, std::stop_token stop) {
  bool skip = stop.stop_requested() || run_stopping(*in.state);
  if (!skip) {
    std::shared_lock lock(in.workers->mutex);
    skip = in.workers->workers.empty() || in.worker_id >= in.workers->workers.size();
  }
  if (skip) {
    ZR_LOG(Debug, kTarget,
           "Skipping worker replacement for crashed worker {} - orchestrator shutting down or already shut down",
           in.worker_id);
    return;
  }
  ZR_LOG(Warn, kTarget, "Worker {} crashed with IPC error, replacing...", in.worker_id);

  // The entry goes out of the list first, an un-started worker in its place.
  std::shared_ptr<worker::Worker> old;
  auto placeholder = std::make_shared<worker::Worker>(in.worker_id, in.procedure_dir, in.run_secret);
  {
    std::unique_lock lock(in.workers->mutex);
    if (in.worker_id < in.workers->workers.size())
      old = std::exchange(in.workers->workers[in.worker_id], std::move(placeholder));
    else
      old = std::move(placeholder);
  }
  (void)old->force_shutdown();
  old.reset();
  in.worker.reset();

  auto replacement = std::make_shared<worker::Worker>(in.worker_id, in.procedure_dir, in.run_secret);
  Status<> started = start_replacement(*replacement, in, stop);
  if (!started) {
    if (!stop.stop_requested()) {
      ZR_LOG(Error, kTarget, "Failed to start replacement worker {}: {}", in.worker_id, started.error());
      mark_failed(*in.workers, in.worker_id, true);
    }
    return;
  }
  std::shared_ptr<worker::Worker> dropped;
  if (place_worker(*in.workers, in.worker_id, std::move(replacement), dropped))
    mark_failed(*in.workers, in.worker_id, false);
  ZR_LOG(Info, kTarget, "Created and started new worker {} to replace crashed worker", in.worker_id);
  dropped.reset();
}

// Everything but the guard, which run_job_task() drops after this returns.
void run_attempt(JobTaskInputs in, std::stop_token stop) {
  if (workers_empty(*in.workers)) {
    ZR_LOG(Debug, kTarget, "Skipping job execution - orchestrator already shut down");
    return;
  }
  const std::string slot = slot_text(in.job.slot_id);
  const std::optional<uint64_t> timeout_ms = in.job.timeout_ms;
  ZR_LOG(Debug, kTarget, "Starting phase '{}' for {} ({})", in.job.phase_name, slot,
         timeout_ms ? fmt::format("timeout: {}ms", *timeout_ms) : std::string("no timeout"));

  std::shared_ptr<reports::ReportWriters> writers;
  {
    std::shared_lock lock(in.report_managers->mutex);
    if (!in.job.slot_id || in.report_managers->by_slot.contains(*in.job.slot_id)) writers = in.report_managers;
  }

  const bool has_plugs = !in.job.available_plugs.empty();
  plugs::PlugPorts ports;
  if (has_plugs) {
    Result<plugs::PlugPorts> started =
        in.resource_manager->manager->start_plug_services_for_slot(in.job.id, in.plug_configs, in.job.slot_id);
    if (started) {
      ZR_LOG(Debug, kTarget, "Started plug services for job {}: {}", in.job.id.to_string(), *started);
      ports = std::move(*started);
    } else {
      ZR_LOG(Warn, kTarget, "Failed to start plug services: {}", started.error());
    }
  }

  worker::JobContext context{.app = in.app,
                             .plug_endpoints = std::move(ports),
                             .report_writers = std::move(writers),
                             .run_id = in.execution_id,
                             .stop = stop,
                             .deadline = timeout_ms ? deadline_after_ms(*timeout_ms) : runtime::Deadline::never()};

  // The watchdog warns at the warning point while the call runs. It is
  // stopped as soon as the call returns, which may be before its thread got
  // to the point on a busy machine; a call that ended past the point
  // without the warning then gets it here, before its time-out is handled.
  const uint64_t delay = timeout_ms ? watchdog_delay_ms(*timeout_ms) : 0;
  const runtime::Deadline warn_at =
      timeout_ms ? warning_point(context.deadline, delay, *timeout_ms) : runtime::Deadline::never();
  std::atomic<bool> warned = false;
  runtime::Thread watchdog;
  if (!warn_at.is_never()) {
    watchdog = runtime::Thread("job-watchdog", [name = in.job.phase_name, slot, workers = in.workers, &warned,
                                                warn_at, delay, t = *timeout_ms](std::stop_token s) {
      if (runtime::sleep_until(warn_at, s) == runtime::SleepResult::Stopped) return;
      if (warn_running_long(name, slot, *workers, delay, t)) warned = true;
    });
  }
  Result<job::JobResult> result = in.worker->execute_job(in.job, context);
  const bool ended_past_warning = warn_at.expired();
  if (watchdog.joinable()) {
    watchdog.request_stop();
    watchdog.join();
  }
  if (ended_past_warning && !warned) (void)warn_running_long(in.job.phase_name, slot, *in.workers, delay, *timeout_ms);

  std::optional<uint64_t> timed_out_after;
  if (!result && timeout_ms && worker::is_deadline_error(result.error()) && context.deadline.expired()) {
    if (!handle_timeout(in, slot, *timeout_ms, stop)) return;
    result = std::unexpected(fmt::format("Phase timed out after {} milliseconds", *timeout_ms));
    timed_out_after = *timeout_ms;
  } else if (!result && has_crash_marker(result.error())) {
    handle_crash(in, stop);
  }

  (void)in.completion_tx->send(JobCompletionEvent{.job_id = in.job.id,
                                                  .result = std::move(result),
                                                  .job = in.job,
                                                  .worker_id = in.worker_id,
                                                  .timed_out_after_ms = timed_out_after});

  if (has_plugs) in.resource_manager->manager->stop_plug_services_for_slot(in.job.id, in.job.slot_id);
}

}  // namespace

std::string slot_text(const std::optional<std::string>& slot_id) {
  return slot_id ? *slot_id : std::string(kSharedSlotText);
}

uint64_t watchdog_delay_ms(uint64_t timeout_ms) { return timeout_ms / 100 * 75 + timeout_ms % 100 * 75 / 100; }

runtime::Deadline deadline_after_ms(uint64_t ms) {
  const auto left = runtime::Clock::time_point::max() - runtime::Clock::now();
  const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  if (left_ms <= 0 || ms >= static_cast<uint64_t>(left_ms)) return runtime::Deadline::never();
  return runtime::Deadline::after(std::chrono::milliseconds(static_cast<int64_t>(ms)));
}

bool has_crash_marker(std::string_view error) {
  return error.find("IPC error") != std::string_view::npos || error.find("Connection closed") != std::string_view::npos ||
         error.find("Broken pipe") != std::string_view::npos;
}

void run_job_task(JobTaskInputs in, std::stop_token stop) {
  std::optional<plugs::ResourceGuard> guard = std::move(in.guard);
  in.guard.reset();
  run_attempt(std::move(in), std::move(stop));
  guard.reset();
}

}  // namespace zr::execution::orchestrator::execution
