// The teardown phases of a graceful stop: two fresh workers, the kept
// teardown jobs driven by a small loop of their own under an overall
// limit, the workers shut down again, then the plugs of the run.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/time.h"
#include "execution/orchestrator/job_events.h"
#include "execution/orchestrator/orchestrator.h"
#include "execution/orchestrator/shutdown/shutdown_common.h"

namespace zr::execution::orchestrator {

using shutdown::kForceKilledReason;

namespace {

constexpr size_t kTeardownWorkers = 2;
constexpr auto kTeardownTick = std::chrono::milliseconds(100);
constexpr uint64_t kTeardownWorkerLimitMs = 1000;
constexpr std::string_view kTeardownTimeoutError = "Teardown timeout during shutdown";

job::JobResult teardown_timeout_result(const job::Job& job) {
  job::JobResult r;
  r.error = std::string(kTeardownTimeoutError);
  r.phase_result = job::PhaseResult::Continue;
  r.outcome = job::Outcome::Error;
  r.retry_count = job.retry_count;
  const UtcTime now = now_utc();
  r.started_at = now;
  r.completed_at = now;
  return r;
}

bool kill_requested(SharedRunState& state) {
  std::shared_lock lock(state.mutex);
  return state.value.force_kill;
}

// Closes what a kill left open (nothing when the kill command closed it
// first) and reports it the way the kill of the owner's shutdown does.
void close_after_kill(SharedRunState& state, shell::AppHandle* app) {
  CollectedJobs collected;
  {
    std::unique_lock lock(state.mutex);
    collected = Orchestrator::collect_and_complete_jobs(state.value, kForceKilledReason, false);
  }
  Orchestrator::emit_job_events(shutdown::without_workers(collected.running), job::JobStatus::Completed,
                                job::Outcome::Error, std::string(kForceKilledReason), app);
  Orchestrator::emit_job_events(collected.waiting, job::JobStatus::Skipped, job::Outcome::Skip,
                                std::string(kForceKilledReason), app);
}

// The result of a teardown job that was closed without running to its
// end: `error`, outcome error.
job::JobResult closed_teardown_result(const job::Job& job, std::string_view error) {
  job::JobResult r = teardown_timeout_result(job);
  r.error = std::string(error);
  return r;
}

// Gives every job of `jobs` (not queued, not running) the error result,
// its record and one finished count, and reports it.
void close_unrun_teardown_jobs(SharedRunState& state, const std::vector<job::Job>& jobs, std::string_view error,
                               shell::AppHandle* app) {
  {
    std::unique_lock lock(state.mutex);
    for (const job::Job& job : jobs) {
      if (state.value.results.contains(job.id)) continue;
      state.value.job_info.insert_or_assign(job.id, state::JobInfo::from_job(job));
      state.value.complete_job(job.id, closed_teardown_result(job, error));
      state.value.completed_job_count += 1;
    }
  }
  if (app == nullptr) return;
  for (const job::Job& job : jobs)
    emit_job_progress(*app, job.id.to_string(), job, job::JobStatus::Completed, job::Outcome::Error, std::string(error),
                      std::nullopt);
}

}  // namespace

Status<> Orchestrator::execute_teardown_jobs(std::vector<job::Job> jobs, shell::AppHandle* app) {
  return execute_teardown_jobs_within(std::move(jobs), kTeardownLimit, app);
}

Status<> Orchestrator::execute_teardown_jobs_within(std::vector<job::Job> jobs, std::chrono::milliseconds limit,
                                                    shell::AppHandle* app) {
  std::vector<std::shared_ptr<worker::Worker>> started;
  for (size_t i = 0; i < kTeardownWorkers; ++i) {
    auto w = std::make_shared<worker::Worker>(i, procedure_dir, run_secret);
    Status<> r = python_interpreter.empty() ? w->start(app) : w->start_with_python(python_interpreter, app);
    // A worker still started is killed with its group when `started` goes.
    // The kept jobs will not run: each still gets its one final result.
    if (!r) {
      close_unrun_teardown_jobs(*state, jobs, r.error(), app);
      return std::unexpected(std::move(r.error()));
    }
    started.push_back(std::move(w));
    if (kill_requested(*state)) break;
  }

  bool killed = false;
  {
    std::unique_lock lock(state->mutex);
    // The kept jobs were counted when they were planned.
    state->value.requeue_jobs(std::move(jobs));
    killed = state->value.force_kill;
    // The teardown's rounds need `stopping` clear; `was_stopped` keeps
    // the stop for the verdicts written after it.
    if (!killed) {
      state->value.was_stopped = state->value.was_stopped || state->value.stopping;
      state->value.stopping = false;
    }
  }
  if (killed) {
    force_kill_workers_parallel(std::move(started));
    close_after_kill(*state, app);
    return {};
  }

  std::vector<std::shared_ptr<worker::Worker>> previous;
  {
    std::unique_lock lock(workers->mutex);
    previous = std::move(workers->workers);
    workers->workers = started;
  }
  previous.clear();  // outside the lock: releasing a worker may kill its process
  started.clear();

  TeardownRun run{.deadline = runtime::Deadline::after(limit), .launched = {}};
  Result<TeardownEnd> end = run_teardown_loop(app, run);

  std::vector<std::shared_ptr<worker::Worker>> teardown_workers;
  {
    std::unique_lock lock(workers->mutex);
    teardown_workers = std::move(workers->workers);
    workers->workers.clear();
  }
  if (end && *end == TeardownEnd::Killed) {
    force_kill_workers_parallel(std::move(teardown_workers));
  } else {
    for (const std::shared_ptr<worker::Worker>& w : teardown_workers)
      if (w) (void)w->shutdown_with_timeout(kTeardownWorkerLimitMs);
  }
  teardown_workers.clear();

  std::string close_text(kTeardownTimeoutError);
  if (!end) {
    close_text = fmt::format("Teardown execution failed: {}", end.error());
  } else {
    switch (*end) {
      case TeardownEnd::Done:
        return {};
      case TeardownEnd::Killed:
        close_after_kill(*state, app);
        return {};
      case TeardownEnd::TimedOut:
        break;
    }
  }

  // A failed launch or the time limit: every teardown job still open (queued
  // or running) gets its one final result.
  {
    std::unique_lock lock(state->mutex);
    state::OrchestratorState& s = state->value;
    auto close = [&](const job::Job& job) {
      s.job_info.insert_or_assign(job.id, state::JobInfo::from_job(job));
      s.complete_job(job.id, closed_teardown_result(job, close_text));
      s.completed_job_count += 1;
      if (app != nullptr)
        emit_job_progress(*app, job.id.to_string(), job, job::JobStatus::Completed, job::Outcome::Error, close_text,
                          std::nullopt);
    };
    // The teardown jobs still running: their tasks' later completions are
    // passed over, as the attempts have their result.
    for (const std::optional<Uuid>& id : s.worker_tracker.worker_jobs()) {
      if (!id) continue;
      auto it = run.launched.find(*id);
      if (it != run.launched.end()) close(it->second);
    }
    while (!s.queue.empty()) {
      job::Job job = std::move(s.queue.front());
      s.queue.pop_front();
      close(job);
    }
  }
  if (!end) return std::unexpected(std::move(close_text));
  return std::unexpected(
      fmt::format("Teardown execution timed out after {}s",
                  std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
}

Result<Orchestrator::TeardownEnd> Orchestrator::run_teardown_loop(shell::AppHandle* app, TeardownRun& run) {
  auto fresh = std::make_shared<CompletionChannel>();
  std::shared_ptr<CompletionChannel> previous;
  {
    std::lock_guard lock(completion_tx->mutex);
    previous = std::exchange(completion_tx->channel, fresh);
  }
  auto restore = [&] {
    std::lock_guard lock(completion_tx->mutex);
    completion_tx->channel = previous;
  };

  Result<TeardownEnd> end = TeardownEnd::Done;
  while (true) {
    {
      std::shared_lock lock(state->mutex);
      if (state->value.force_kill) {
        end = TeardownEnd::Killed;
        break;
      }
      if (state->value.queue.empty() && !state->value.worker_tracker.any_busy()) {
        end = TeardownEnd::Done;
        break;
      }
    }
    if (run.deadline.expired()) {
      end = TeardownEnd::TimedOut;
      break;
    }
    if (Status<> r = schedule_teardown_jobs(app, run); !r) {
      end = std::unexpected(std::move(r.error()));
      break;
    }
    runtime::Received<JobCompletionEvent> got =
        fresh->recv_until(runtime::Deadline::earliest(runtime::Deadline::after(kTeardownTick), run.deadline));
    if (got.value) (void)handle_job_completion(std::move(*got.value), app);
  }
  restore();
  // Late reports of jobs cut short here reach no reader.
  fresh->close();
  return end;
}

Status<> Orchestrator::schedule_teardown_jobs(shell::AppHandle* app, TeardownRun& run) {
  std::vector<std::pair<job::Job, size_t>> pairs;
  {
    std::unique_lock lock(state->mutex);
    state::OrchestratorState& s = state->value;
    const size_t n = std::min(s.worker_tracker.worker_count(), kTeardownWorkers);
    for (size_t w = 0; w < n; ++w) {
      if (s.worker_tracker.job_of(w)) continue;
      std::optional<job::Job> job = s.pop_ready_job();
      if (!job) continue;
      if (Status<> r = s.worker_tracker.assign_job(w, job->id); !r) {
        s.queue.push_front(std::move(*job));
        continue;
      }
      pairs.emplace_back(std::move(*job), w);
    }
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    auto& [job, w] = pairs[i];
    Status<> launched = [&]() -> Status<> {
      std::shared_ptr<worker::Worker> worker;
      {
        std::shared_lock lock(workers->mutex);
        if (w < workers->workers.size()) worker = workers->workers[w];
      }
      if (!worker) return std::unexpected(fmt::format("Worker {} not found", w));
      std::optional<runtime::Semaphore::Permit> permit = job_semaphore->acquire();
      if (!permit) return std::unexpected(std::string("Job permit wait was stopped"));
      run.launched.insert_or_assign(job.id, job);
      return spawn_job_execution(job::Job(job), w, std::move(worker), std::move(*permit), app);
    }();
    if (launched) continue;
    // This job stays assigned (the caller closes it with the loop's error);
    // the pairs not launched yet go back to the queue in their order.
    run.launched.insert_or_assign(job.id, job);
    std::unique_lock lock(state->mutex);
    for (size_t j = pairs.size(); j-- > i + 1;) {
      state->value.worker_tracker.release_by_job(pairs[j].first.id);
      state->value.queue.push_front(std::move(pairs[j].first));
    }
    return launched;
  }
  return {};
}

}  // namespace zr::execution::orchestrator
