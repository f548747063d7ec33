// The completion handling of one job attempt: what the attempt means,
// how it is reported, the plug tear-down after the last teardown attempt
// of a scope, the cancellations after a failed set-up, and then its
// completion, its retry or the stop of the run.
//
// Locks, in the run's order and never nested except as noted: the run
// state read (flags, "already closed?"), the report writers read (the
// attachments), the run state read again (is this the scope's last
// teardown attempt?), the resource manager write around an all-slots plug
// tear-down (inside it emit_plug_scope_event and emit_stats take the run
// state; a slot's plugs go down on a task of their own instead),
// then the run state write for the cancellations and the completion,
// retry or stop. Delayed retries closed by a stop are destroyed (joined)
// only after that lock is released.
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/time.h"
#include "execution/job/job_status.h"
#include "execution/orchestrator/completion/attachment_collector.h"
#include "execution/orchestrator/completion/error_handling.h"
#include "execution/orchestrator/completion/event_emitter.h"
#include "execution/orchestrator/completion/outcome.h"
#include "execution/orchestrator/job_events.h"
#include "execution/orchestrator/orchestrator.h"
#include "measurements/unmeasured.h"
#include "runtime/deadline.h"

namespace zr::execution::orchestrator {
namespace {

using job::Outcome;
using procedure::schema::PhaseNextAction;
using procedure::schema::PhaseStage;
using procedure::schema::StageScope;

constexpr std::string_view kTarget = "zintrover_studio_lib::execution::orchestrator::completion::handler";

// How the stop message names the outcome that stopped the run.
std::string_view stop_label(Outcome outcome) {
  switch (outcome) {
    case Outcome::Fail: return "failure (on_first_failure: stop)";
    case Outcome::Error: return "error";
    case Outcome::Timeout: return "timeout";
    case Outcome::Stop: return "stop";
    default: return "terminal outcome";
  }
}

// Whether an attempt of `scope` in `slot` belongs to the same teardown as
// `job`: every TeardownAll attempt does, a TeardownEach attempt when it
// has the job's slot.
bool same_teardown(StageScope scope, const std::optional<std::string>& slot, const job::Job& job) {
  if (scope != job.stage_scope) return false;
  return scope == StageScope::TeardownAll || slot == job.slot_id;
}

// Whether another attempt of `job`'s teardown (its slot's TeardownEach, or
// TeardownAll) is still queued, parked, running or waiting out a retry
// delay, so the plugs of the scope are still needed. Under the run state's
// lock.
bool other_teardown_open(const state::OrchestratorState& s, const job::Job& job, const Uuid& job_id) {
  auto matches = [&](const job::Job& other) {
    return other.id != job_id && same_teardown(other.stage_scope, other.slot_id, job);
  };
  for (const job::Job& queued : s.queue)
    if (matches(queued)) return true;
  for (const state::PendingSlot& slot : s.pending_slots)
    for (const job::Job& parked : slot.jobs)
      if (matches(parked)) return true;
  for (const job::Job& parked : s.pending_teardown_jobs)
    if (matches(parked)) return true;
  for (const std::optional<Uuid>& running : s.worker_tracker.worker_jobs()) {
    if (!running || *running == job_id) continue;
    auto info = s.job_info.find(*running);
    if (info != s.job_info.end() && same_teardown(info->second.stage_scope, info->second.slot_id, job)) return true;
  }
  for (const state::PendingDelayedRetry& retry : s.pending_delayed_retries)
    if (retry.job_id != job_id && same_teardown(retry.info.stage_scope, retry.slot_id, job)) return true;
  return false;
}

// Tears the plugs of the job's scope down after a teardown attempt, when
// it is the scope's last: it will not be retried and no other attempt of
// the same teardown is open.
void handle_plug_teardown(Orchestrator& o, const job::Job& job, const Uuid& job_id, bool will_retry,
                          shell::AppHandle* app) {
  const bool each = job.slot_id && job.stage_scope == StageScope::TeardownEach;
  const bool all = job.stage_scope == StageScope::TeardownAll;
  if (!each && !all) return;
  if (will_retry) return;
  {
    std::shared_lock lock(o.state->mutex);
    if (other_teardown_open(o.state->value, job, job_id)) {
      ZR_LOG(Debug, kTarget, "Plugs kept after phase '{}': another attempt of its teardown is still open",
             job.phase_name);
      return;
    }
  }

  if (each) {
    ZR_LOG(Info, kTarget, "Destroying slot-level plugs for {} after TeardownSlot phase", *job.slot_id);
    o.emit_plug_scope_event("running");
    o.tear_down_slot_plugs_aside(*job.slot_id, app);
  }
  if (all) {
    ZR_LOG(Info, kTarget, "Destroying all-scope plugs after TeardownAll phase");
    o.emit_plug_scope_event("running");
    std::unique_lock rm_lock(o.resource_manager->mutex);
    if (o.resource_manager->manager->has_all_scope_plugs()) {
      (void)o.resource_manager->manager->destroy_all_scope_plugs(app);
      o.emit_plug_scope_event("pass");
      o.emit_stats(app);
    }
  }
}

// A failed set-up phase that will not be retried: the slot's (SetupEach)
// or the whole run's (SetupAll) queued jobs are cancelled, teardown jobs
// kept. Under the run state's write lock.
void handle_phase_failure(state::OrchestratorState& s, const job::Job& job, shell::AppHandle* app) {
  if (job.stage_scope == StageScope::SetupAll) {
    ZR_LOG(Warn, kTarget, "Setup procedure failed: Cancelling all slots and ensuring teardown runs");
    std::vector<job::Job> cancelled = s.cancel_all_jobs("Setup procedure failed");
    emit_cancelled_jobs(cancelled, "Cancelled due to setup procedure failure", app, job::JobStatus::Skipped,
                        Outcome::Skip);
    return;
  }
  ZR_LOG(Warn, kTarget, "Setup slot failed for {}: Skipping to teardown slot", job.slot_id.value_or("null"));
  if (!job.slot_id) return;
  std::vector<job::Job> cancelled = s.cancel_slot_jobs(*job.slot_id);
  emit_cancelled_jobs(cancelled, "Cancelled due to setup slot failure", app, job::JobStatus::Skipped, Outcome::Skip);
}

// The failed attempt is recorded (not completed) and its retry queued at
// the front, or after its delay by a task of its own. Under the run
// state's write lock.
void handle_retry(const std::shared_ptr<SharedRunState>& run, const job::Job& job, const job::JobResult& result,
                  const Uuid& job_id) {
  state::OrchestratorState& s = run->value;
  job::Job retry = job.retry_attempt();
  const std::string delay_text =
      job.retry_delay_ms ? fmt::format(" (waiting {}ms before retry)", *job.retry_delay_ms) : std::string();
  std::string reason;
  if (result.error)
    reason = fmt::format("error: {}", *result.error);
  else if (result.timed_out_after)
    reason = fmt::format("timeout after {}ms", *result.timed_out_after);
  else
    reason = "explicit retry";
  ZR_LOG(Info, kTarget, "Retrying job {} due to {} (attempt {}/{}{})", job.phase_name, reason, retry.retry_count + 1,
         retry.retry_limit + 1, delay_text);

  s.job_info.insert_or_assign(job_id, state::JobInfo::from_job(job));
  s.store_result(job_id, result);
  s.worker_tracker.release_by_job(job_id);

  if (!job.retry_delay_ms) {
    s.enqueue_retry_job(std::move(retry));
    return;
  }
  const auto delay = std::chrono::milliseconds(*job.retry_delay_ms);
  state::PendingDelayedRetry entry =
      // The task holds the run state weakly: the state owns the task, and
      // destroying the state stops and joins it (a strong hold would make
      // the task the state's last owner and have it join itself).
      state::PendingDelayedRetry::spawn(retry, [weak = std::weak_ptr<SharedRunState>(run), retry,
                                                delay](std::stop_token stop) mutable {
        if (runtime::sleep_for(delay, stop) == runtime::SleepResult::Stopped) return;
        std::shared_ptr<SharedRunState> run = weak.lock();
        if (!run) return;
        std::unique_lock lock(run->mutex);
        // A stop or kill that came first drops the retry.
        if (stop.stop_requested() || run->value.stopping) return;
        run->value.enqueue_retry_job(std::move(retry));
      });
  s.pending_delayed_retries.push_back(std::move(entry));
}

// The job a delayed retry would have queued, for its progress event.
job::Job job_of_delayed_retry(const Orchestrator& o, const state::PendingDelayedRetry& retry) {
  job::Job j;
  j.id = retry.job_id;
  j.root_job_id = retry.root_job_id;
  j.slot_id = retry.slot_id;
  j.phase_key = retry.phase_key;
  j.phase_name = retry.phase_name;
  j.stage_scope = retry.info.stage_scope;
  j.retry_count = retry.retry_count;
  if (const procedure::schema::PhaseDefinition* phase = o.get_phase_definition(j)) j.timeout_ms = phase->timeout;
  return j;
}

// The attempt stopped the run: every queued job but the teardown ones and
// every delayed retry is cancelled, then the attempt completes. Under the
// run state's write lock; returns the closed delayed retries, which the
// caller destroys after releasing that lock.
[[nodiscard]] std::vector<state::PendingDelayedRetry> handle_stop(Orchestrator& o, const job::Job& job,
                                                                  job::JobResult result, const Uuid& job_id,
                                                                  Outcome outcome, shell::AppHandle* app) {
  state::OrchestratorState& s = o.state->value;
  const std::string_view label = stop_label(outcome);
  ZR_LOG(Warn, kTarget, "Phase '{}' resulted in {} - stopping all execution", job.phase_name, label);
  std::vector<job::Job> cancelled =
      s.cancel_all_jobs(fmt::format("Stopped due to phase {} ({})", job.phase_name, label));
  const std::string message = fmt::format("Cancelled due to {} in phase {}", label, job.phase_name);
  emit_cancelled_jobs(cancelled, message, app, job::JobStatus::Skipped, Outcome::Skip);

  std::vector<state::PendingDelayedRetry> closed = s.close_delayed_retries();
  if (app != nullptr)
    for (const state::PendingDelayedRetry& retry : closed) {
      job::Job retry_job = job_of_delayed_retry(o, retry);
      emit_job_progress(*app, retry.job_id.to_string(), retry_job, job::JobStatus::Skipped, Outcome::Skip, message,
                        std::nullopt);
    }

  s.complete_job_with_info(job_id, job, std::move(result));
  return closed;
}

}  // namespace

const procedure::schema::PhaseDefinition* Orchestrator::get_phase_definition(const job::Job& job) const {
  const std::pair<PhaseStage, const std::vector<procedure::schema::PhaseDefinition>*> lists[] = {
      {PhaseStage::Setup, &procedure.setup},
      {PhaseStage::Main, &procedure.main},
      {PhaseStage::Teardown, &procedure.teardown}};
  const auto scope = static_cast<size_t>(job.stage_scope);
  if (scope >= std::tuple_size_v<PhaseIndex::Scoped>) return nullptr;
  std::array<std::pair<const void*, size_t>, 3> now{};
  for (size_t i = 0; i < 3; ++i) now[i] = {lists[i].second->data(), lists[i].second->size()};

  std::lock_guard lock(phase_index->mutex);
  PhaseIndex& index = *phase_index;
  auto look_up = [&]() -> const procedure::schema::PhaseDefinition* {
    auto it = index.by_key.find(job.phase_key);
    return it == index.by_key.end() ? nullptr : it->second[scope];
  };
  // Whether `p` still is what the job runs (a phase may change in place).
  auto still_matches = [&](const procedure::schema::PhaseDefinition* p) {
    if (p == nullptr || p->key != job.phase_key) return false;
    for (const auto& [stage, phases] : lists) {
      if (std::less<>{}(p, phases->data()) || !std::less<>{}(p, phases->data() + phases->size())) continue;
      return procedure::schema::stage_scope_of(stage, p->scope) == job.stage_scope;
    }
    return false;
  };
  const procedure::schema::PhaseDefinition* found = index.built_from == now ? look_up() : nullptr;
  if (!still_matches(found)) {
    index.by_key.clear();
    for (const auto& [stage, phases] : lists)
      for (const procedure::schema::PhaseDefinition& phase : *phases) {
        const auto at = static_cast<size_t>(procedure::schema::stage_scope_of(stage, phase.scope));
        if (at >= std::tuple_size_v<PhaseIndex::Scoped>) continue;
        const procedure::schema::PhaseDefinition*& slot = index.by_key[phase.key][at];
        if (slot == nullptr) slot = &phase;  // the first one wins
      }
    index.built_from = now;
    found = look_up();
  }
  return found;
}

bool Orchestrator::handle_job_completion(JobCompletionEvent event, shell::AppHandle* app) {
  const job::Job& job = event.job;
  const Uuid job_id = event.job_id;
  ZR_LOG(Debug, kTarget, "Handling job completion for {}", job.phase_name);

  bool stopping = false;
  bool stop_on_first_failure = false;
  std::optional<UtcTime> started_at;
  {
    std::unique_lock lock(state->mutex);
    // A stop or kill closed the attempt while its task still ran: that
    // closing is its final result, and its records were sent then.
    if (state->value.results.contains(job_id)) {
      ZR_LOG(Debug, kTarget, "Ignoring the completion of job {} ({}): it was already closed", job.phase_name,
             job_id.to_string());
      return true;
    }
    // The claim: with its worker freed the attempt is no longer running,
    // so a stop or kill from now on does not close it; this handling does,
    // and sends its final record once.
    state->value.worker_tracker.release_by_job(job_id);
    stopping = state->value.stopping;
    stop_on_first_failure = state->value.stop_on_first_failure;
    if (auto info = state->value.job_info.find(job_id); info != state->value.job_info.end())
      started_at = info->second.started_at;
  }

  job::JobResult result =
      event.result ? std::move(*event.result)
                   : completion::convert_error_to_result(std::move(event.result.error()), job, job_id,
                                                         event.timed_out_after_ms, started_at);
  // The list is final here (the operator's bound answers are in it).
  result.unmeasured = measurements::add_unmeasured(result.measurements, job.measurements, to_rfc3339(now_utc()));

  const completion::ResolvedOutcome resolved = completion::resolve_outcome(result, job, stopping);
  const Outcome outcome = resolved.outcome;
  const procedure::schema::PhaseDefinition* phase = get_phase_definition(job);

  std::optional<std::string> error;
  if (resolved.is_retry_limit_exceeded)
    error = fmt::format("Phase exceeded retry limit ({} retries)", job.retry_limit);
  else if (result.error)
    error = *result.error;
  else if (result.timed_out_after)
    error = fmt::format("Phase timed out after {} milliseconds", *result.timed_out_after);

  ZR_LOG(Debug, kTarget,
         "DEBUG Phase '{}': phase_result={}, phase_outcome={}, retry_count={}, retry_limit={}, can_retry={}",
         job.phase_name, job::display_name(result.phase_result), job::display_name(outcome), job.retry_count,
         job.retry_limit, job.retry_count < job.retry_limit);

  // A run that is stopping goes on stopping, whatever the attempt's outcome.
  const PhaseNextAction next_action =
      stopping ? PhaseNextAction::Stop
               : completion::determine_next_action(result, outcome, phase, stop_on_first_failure);
  ZR_LOG(Debug, kTarget, "DEBUG Phase '{}': next_action={}", job.phase_name, procedure::schema::log_name(next_action));
  result.outcome = outcome;
  result.next_action = next_action;
  const bool will_retry = next_action == PhaseNextAction::Retry && job.retry_count < job.retry_limit;

  completion::log_resource_usage(job, result);
  completion::log_phase_completion(job, result, outcome, error);
  if (app != nullptr) {
    std::vector<std::string> attachments = completion::collect_attachments(*report_managers, job.slot_id, job_id);
    completion::emit_job_complete_event(*app, job_id, job, result, outcome, error, event.worker_id,
                                        std::move(attachments), resolved.is_retry_limit_exceeded);
  }

  handle_plug_teardown(*this, job, job_id, will_retry, app);

  bool keep_going = true;
  std::vector<state::PendingDelayedRetry> closed_retries;
  {
    std::unique_lock lock(state->mutex);
    state::OrchestratorState& s = state->value;
    const bool setup = job.stage_scope == StageScope::SetupAll || job.stage_scope == StageScope::SetupEach;
    const bool failed = outcome == Outcome::Fail || outcome == Outcome::Error || outcome == Outcome::Timeout ||
                        outcome == Outcome::Stop || resolved.is_retry_limit_exceeded;
    if (setup && failed && !will_retry) handle_phase_failure(s, job, app);

    if (next_action == PhaseNextAction::Stop) {
      closed_retries = handle_stop(*this, job, std::move(result), job_id, outcome, app);
      keep_going = false;
    } else if (will_retry) {
      handle_retry(state, job, result, job_id);
    } else {
      s.complete_job_with_info(job_id, job, std::move(result));
    }
  }
  // Joins the closed retries' threads, which may have been waiting for the
  // run state's lock.
  closed_retries.clear();

  emit_stats(app);
  return keep_going;
}

}  // namespace zr::execution::orchestrator
