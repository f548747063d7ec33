// The run loop: scheduling rounds on every completion and every 10 ms
// tick, the stop and kill flags read at the top of every iteration, and
// the end of the run (plug tear-down, final statistics, one report per
// slot, "execution-complete-event", the summary line).
#include <chrono>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "contract/contract.h"
#include "core/log.h"
#include "execution/orchestrator/job_events.h"
#include "execution/orchestrator/orchestrator.h"
#include "execution/orchestrator/scheduling/job_choice.h"
#include "execution/reports/report_attempt.h"
#include "features/operator_ui/channels.h"

namespace zr::execution::orchestrator {
namespace {

using namespace std::chrono_literals;
using procedure::schema::StageScope;

constexpr std::string_view kTarget = "zintrover_studio_lib::execution::orchestrator::scheduling";
constexpr auto kTick = 10ms;

// Teardown jobs a graceful stop's teardown will still run.
bool teardown_left(const state::OrchestratorState& s) {
  if (!s.pending_teardown_jobs.empty()) return true;
  for (const job::Job& j : s.queue)
    if (job::is_teardown(j)) return true;
  for (const state::PendingSlot& slot : s.pending_slots)
    for (const job::Job& j : slot.jobs)
      if (job::is_teardown(j)) return true;
  return false;
}

// The one-time announcement of a stop: the running jobs as stopping, the
// queued non-teardown jobs as skipped. REQUIRES: the run state's lock.
void announce_stop(const state::OrchestratorState& s, shell::AppHandle& app) {
  const state::WorkerStateTracker& tracker = s.worker_tracker;
  for (size_t w = 0; w < tracker.worker_count(); ++w) {
    std::optional<Uuid> job_id = tracker.job_of(w);
    if (!job_id) continue;
    auto info = s.job_info.find(*job_id);
    if (info == s.job_info.end()) continue;
    Orchestrator::emit_job_event(*job_id, info->second.slot_id, info->second.phase_key, info->second.phase_name,
                                 StageScope::Main, job::JobStatus::Stopping, std::nullopt, std::nullopt, w, &app);
  }
  for (const job::Job& j : s.queue) {
    if (job::is_teardown(j)) continue;
    emit_job_progress(app, j.id.to_string(), j, job::JobStatus::Skipped, job::Outcome::Skip, std::nullopt,
                      std::nullopt);
  }
}

std::string summary_line(const events::ExecutionStats& stats) {
  if (!stats.run_outcome) return fmt::format("Execution complete: {} jobs processed", stats.total_jobs);
  std::string_view word = "PASSED";
  switch (*stats.run_outcome) {
    case job::Outcome::Pass: word = "PASSED"; break;
    case job::Outcome::Fail: word = "FAILED"; break;
    case job::Outcome::Error: word = "ERROR"; break;
    case job::Outcome::Timeout: word = "TIMEOUT"; break;
    case job::Outcome::Stop: word = "STOPPED"; break;
    case job::Outcome::Skip:
    case job::Outcome::Retry: return fmt::format("Execution complete: {} jobs processed", stats.total_jobs);
  }
  return fmt::format("Run {}: {} jobs processed", word, stats.total_jobs);
}

// Closes the channel when the call ends, on every path: a later send fails.
struct CloseOnExit {
  std::shared_ptr<CompletionChannel> channel;
  ~CloseOnExit() { channel->close(); }
};

// Whether the run may end with the completion of one more job (none
// queued or parked, no other worker busy) or is ending: the loop must then
// see the completion itself, at once, so it goes on the channel.
bool may_end_with_completion(const state::OrchestratorState& s) {
  if (s.stopping || s.force_kill) return true;
  return s.queue.empty() && s.pending_slots.empty() && s.pending_teardown_jobs.empty() &&
         s.worker_tracker.busy_count() <= 1;
}

// The run loop's turn, lent to the job threads while the loop waits: a
// job thread whose attempt ends takes the turn and runs the loop's own
// steps for its completion (the completion handling and the scheduling
// round it asks for), so that neither the loop nor the next job's lane
// has to be woken for it. One holder at a time, so completions and rounds
// are handled one after another exactly as the loop handles them; the
// loop holds the turn whenever it is not waiting. Ends (on every path
// out of the call) before the end of the run: completions after it go on
// the channel.
class LoopTurn {
 public:
  LoopTurn(Orchestrator& o, shell::AppHandle* app) : o_(o), shared_(std::make_shared<Shared>()), held_(shared_->mutex) {
    std::lock_guard lock(o_.completion_tx->mutex);
    o_.completion_tx->in_place = [shared = shared_, o = &o_, app](JobCompletionEvent& event) {
      std::lock_guard turn(shared->mutex);
      // Past the end nothing of the orchestrator is touched.
      if (!shared->active || shared->error) return false;
      {
        std::shared_lock lock(o->state->mutex);
        if (may_end_with_completion(o->state->value)) return false;
      }
      if (o->handle_job_completion(std::move(event), app)) {
        if (Status<> round = o->schedule_available_jobs(app); !round) shared->error = std::move(round.error());
      }
      return true;
    };
  }
  LoopTurn(const LoopTurn&) = delete;
  LoopTurn& operator=(const LoopTurn&) = delete;
  ~LoopTurn() { end(); }

  // Lends the turn while the loop waits, and takes it back.
  void lend() { held_.unlock(); }
  void take_back() { held_.lock(); }

  // The error of a scheduling round run on a job thread, taken once.
  std::optional<std::string> take_error() { return std::exchange(shared_->error, std::nullopt); }

  // No completion is handled in place any more.
  void end() {
    if (!held_.owns_lock()) held_.lock();
    shared_->active = false;
    held_.unlock();
    std::lock_guard lock(o_.completion_tx->mutex);
    o_.completion_tx->in_place = nullptr;
  }

 private:
  struct Shared {
    std::mutex mutex;
    bool active = true;                // guarded by `mutex`
    std::optional<std::string> error;  // guarded by `mutex`
  };
  Orchestrator& o_;
  std::shared_ptr<Shared> shared_;
  std::unique_lock<std::mutex> held_;
};

}  // namespace

Result<events::ExecutionStats> Orchestrator::execute_all(shell::AppHandle* app) {
  start_time = now_utc();
  if (!completion_rx) return std::unexpected(std::string("Completion receiver already taken"));
  CloseOnExit rx{std::move(completion_rx)};
  completion_rx.reset();

  LoopTurn turn(*this, app);
  emit_stats(app);
  TRY(schedule_available_jobs(app));
  bool stop_announced = false;

  for (;;) {
    if (std::optional<std::string> error = turn.take_error()) return std::unexpected(std::move(*error));

    // Finished job tasks are joined here, outside every lock.
    job_tasks->reap_finished();
    plug_teardowns->reap_finished();

    {
      // A run whose every worker failed to restart can never start its
      // queued jobs: close them instead of waiting for ever.
      bool stranded = false;
      {
        std::shared_lock state_lock(state->mutex);
        std::shared_lock list_lock(workers->mutex);
        const state::OrchestratorState& s = state->value;
        stranded = !s.force_kill && (!s.queue.empty() || !s.pending_slots.empty() || !s.pending_teardown_jobs.empty()) &&
                   scheduling::no_worker_left(s, workers->failed);
      }
      if (stranded) {
        std::unique_lock state_lock(state->mutex);
        std::shared_lock list_lock(workers->mutex);
        if (scheduling::no_worker_left(state->value, workers->failed))
          scheduling::close_jobs_without_worker(state->value, app);
      }
    }

    bool end_run = false;
    {
      std::shared_lock lock(state->mutex);
      const state::OrchestratorState& s = state->value;
      if (s.force_kill) {
        ZR_LOG(Error, kTarget, "Force kill requested, breaking out of execution loop");
        lock.unlock();
        features::operator_ui::close_ui_channels_of(execution_id);
        break;
      }
      const bool demanded = s.stop_demanded();
      const size_t running = s.worker_tracker.busy_count();
      if (s.stopping || demanded) {
        features::operator_ui::close_ui_channels_of(execution_id);
        if (!stop_announced) {
          stop_announced = true;
          if (app != nullptr) announce_stop(s, *app);
        }
        if (running == 0 && (s.stopping || s.finished())) end_run = true;
      } else if (s.finished()) {
        end_run = true;
      }
    }
    if (end_run) break;

    // The wait. Finished delayed retries leave the run state under its
    // lock and are destroyed (joined) after it is released.
    std::vector<state::PendingDelayedRetry> finished_retries;
    {
      std::unique_lock lock(state->mutex);
      auto& pending = state->value.pending_delayed_retries;
      std::vector<state::PendingDelayedRetry> kept;
      kept.reserve(pending.size());
      for (state::PendingDelayedRetry& r : pending)
        (r.finished() ? finished_retries : kept).push_back(std::move(r));
      pending = std::move(kept);
    }
    finished_retries.clear();

    const runtime::Deadline tick = runtime::Deadline::after(kTick);
    turn.lend();
    runtime::Received<JobCompletionEvent> got = rx.channel->recv_until(tick);
    turn.take_back();
    if (std::optional<std::string> error = turn.take_error()) return std::unexpected(std::move(*error));
    if (got.status == runtime::RecvStatus::Value) {
      if (handle_job_completion(std::move(*got.value), app)) TRY(schedule_available_jobs(app));
      continue;
    }
    // A closed channel waits the tick out like an empty one.
    if (got.status == runtime::RecvStatus::Closed) runtime::sleep_until(tick, {});
    TRY(schedule_available_jobs(app));
  }

  turn.end();

  // The end of the run. A graceful stop whose teardown jobs are still
  // waiting keeps the plugs: the shutdown's teardown uses them and tears
  // them down afterwards.
  join_plug_teardowns();
  bool keep_plugs = false;
  bool killed = false;
  {
    std::shared_lock lock(state->mutex);
    const state::OrchestratorState& s = state->value;
    keep_plugs = s.stopping && !s.force_kill && teardown_left(s);
    killed = s.force_kill;
  }
  if (!keep_plugs) destroy_remaining_plugs(app);
  end_time = now_utc();

  emit_stats(app);
  events::ExecutionStats stats = get_stats();
  // After a kill, or with a stop's teardown still to run, the shutdown
  // writes the reports once everything is closed: once, not twice.
  if (!keep_plugs && !killed) {
    finalize_reports(stats);
    // A report that could not be written makes its slot and the run an
    // error (the statistics say which and why).
    stats = get_stats();
  }
  if (app != nullptr) {
    if (before_complete_event) before_complete_event();
    events::ExecutionCompleteEvent complete{stats};
    (void)contract::emit(*app, complete);
  }
  ZR_LOG(Info, kTarget, "{}", summary_line(stats));
  return stats;
}

void Orchestrator::destroy_remaining_plugs(shell::AppHandle* app) {
  std::unique_lock rm_lock(resource_manager->mutex);
  std::set<std::string> slots;
  {
    std::shared_lock lock(state->mutex);
    for (const auto& [slot, ids] : state->value.slot_jobs) slots.insert(slot);
    for (const auto& [id, info] : state->value.job_info)
      if (info.slot_id) slots.insert(*info.slot_id);
  }
  plugs::ResourceManager& rm = *resource_manager->manager;
  for (const std::string& slot : slots) {
    if (!rm.has_each_scope_plugs(slot)) continue;
    if (Result<void> r = rm.destroy_each_scope_plugs(slot, app); r) {
      emit_plug_scope_event("pass");
    } else {
      ZR_LOG(Warn, kTarget, "Failed to auto-destroy each-scope plugs for {}: {}", slot, r.error());
      emit_plug_scope_event("error");
    }
  }
  if (rm.has_all_scope_plugs()) {
    if (Result<void> r = rm.destroy_all_scope_plugs(app); r) {
      emit_plug_scope_event("pass");
    } else {
      ZR_LOG(Warn, kTarget, "Failed to auto-destroy all-scope plugs: {}", r.error());
      emit_plug_scope_event("error");
    }
  }
  rm.plug_service_manager()->discard_held_starts(true);
}

void Orchestrator::finalize_reports(const events::ExecutionStats& run_stats) {
  reports_finalized = true;
  // Run state before report writers (the run's lock order); both are held
  // while the reports are written, which point into the stored results.
  std::shared_lock state_lock(state->mutex);
  std::unique_lock writers_lock(report_managers->mutex);
  const state::OrchestratorState& s = state->value;

  std::vector<reports::ReportAttempt> shared;
  std::map<std::string, std::vector<reports::ReportAttempt>, std::less<>> by_slot;
  for (const auto& [id, result] : s.results) {
    auto info = s.job_info.find(id);
    if (info == s.job_info.end()) continue;
    reports::ReportAttempt attempt{id, &result,
                                   reports::ReportJobInfo(info->second.phase_key, info->second.phase_name,
                                                          info->second.slot_id)};
    if (info->second.slot_id)
      by_slot[*info->second.slot_id].push_back(std::move(attempt));
    else
      shared.push_back(std::move(attempt));
  }

  for (const auto& [slot, manager] : report_managers->by_slot) {
    std::vector<reports::ReportAttempt> attempts = shared;
    if (auto own = by_slot.find(slot); own != by_slot.end())
      attempts.insert(attempts.end(), own->second.begin(), own->second.end());
    std::optional<job::Outcome> outcome = run_stats.run_outcome;
    if (auto it = run_stats.slot_outcomes.find(slot); it != run_stats.slot_outcomes.end()) outcome = it->second;
    if (Status<> written = manager.finalize_report(outcome, attempts); !written) {
      ZR_LOG(Error, kTarget, "Failed to generate test report for slot {}: {}", slot, written.error());
      report_managers->failed.insert_or_assign(slot, written.error());
    } else {
      report_managers->failed.erase(slot);
    }
  }
}

}  // namespace zr::execution::orchestrator
