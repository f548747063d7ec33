/*
 * Cancels runs that are still starting and reports the end of runs that never ran. A cancellation
 * looks the run up under a map lock, copies or moves out what it needs, and kills, joins or emits
 * events after unlocking. Two claims settle races with the start: whoever takes the initialisation
 * task out must wait for it, and whoever claims the run's end emits its events.
 */
#include "execution/commands/cancellation.h"

#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "execution/commands/log_target.h"
#include "execution/commands/run_events.h"

namespace zr::execution::commands {

Result<std::string> resolve_execution_id(OrchestratorState& registry, const std::string& execution_id) {
  if (execution_id != kPendingId) return execution_id;
  RegistryMap<PendingInitialization>& map = *registry.pending_initializations;
  std::lock_guard lock(map.mutex);
  // With nothing starting, the literal id comes back, and the cancel functions below find no entry
  // for it.
  if (map.entries.empty()) return execution_id;
  if (map.entries.size() > 1)
    return std::unexpected(fmt::format("Cannot resolve 'pending': {} runs are starting", map.entries.size()));
  return map.entries.begin()->first;
}

void finish_abandoned_initialization(InitTask task, bool by_force) {
  // The outcome may be read only once the thread has ended, so the join comes first.
  task.join();
  InitTask::Outcome outcome = task.take_outcome();
  if (!outcome) return;
  orchestrator::Orchestrator& o = outcome->orchestrator;
  ZR_LOG(Debug, kLogTarget, "{}",
         by_force ? "Force killing orchestrator workers after kill" : "Cleaning up orchestrator after cancellation");
  if (by_force) {
    std::unique_lock lock(o.state->mutex);
    o.state->value.stopping = true;
    o.state->value.force_kill = true;
  }
  (void)o.shutdown(nullptr);
}

void cancel_pending_initialization(OrchestratorState& registry, const std::string& execution_id,
                                   CancelVariant variant) {
  const bool kill = variant == CancelVariant::Kill;
  std::optional<InitTask> taken;
  std::shared_ptr<InitControl> control;
  {
    RegistryMap<PendingInitialization>& map = *registry.pending_initializations;
    std::lock_guard lock(map.mutex);
    auto it = map.entries.find(execution_id);
    if (it == map.entries.end()) return;
    if (kill) {
      ZR_LOG(Debug, kLogTarget, "Killing pending initialization for '{}'", execution_id);
    } else {
      ZR_LOG(Debug, kLogTarget, "Cancelling pending initialization for '{}'", execution_id);
    }
    // Set before the task is taken, so whoever then finds the handle empty can already see the
    // cancellation.
    it->second.cancelled->store(true);
    // The shared pointer keeps the switch usable after the unlock, even if the entry is removed
    // meanwhile.
    control = it->second.control;
    std::lock_guard handle_lock(it->second.init_handle->mutex);
    taken = std::move(it->second.init_handle->task);
    // A moved-from optional still holds a value; without the reset, a second cancel would take a
    // hollow task instead of finding none.
    it->second.init_handle->task.reset();
  }
  // Whoever waits for the initialisation (this clean-up or the start), a
  // kill does not wait for uv or for the worker starts.
  if (kill) control->kill();
  if (!taken) {
    ZR_LOG(Debug, kLogTarget, "{}",
           kill ? "Handle already taken by main flow, force kill will happen there"
                : "Handle already taken by main flow, cleanup will happen there");
    return;
  }
  // The registry's task list owns this thread, and the registry's destructor joins it. The lambda
  // is mutable so that the task can be moved on.
  registry.tasks.spawn("init-cleanup", [task = std::move(*taken), kill, control](std::stop_token stop) mutable {
    // The registry going away does not wait for uv either.
    std::stop_callback kill_on_stop(stop, [&] { control->kill(); });
    finish_abandoned_initialization(std::move(task), kill);
  });
}

namespace {

// Takes the run's end report (once, after "initializing"); a run without a
// starting entry has nobody else to report it.
bool claim_end(OrchestratorState& registry, const std::string& execution_id) {
  std::shared_ptr<RunEnd> end;
  {
    RegistryMap<PendingInitialization>& map = *registry.pending_initializations;
    std::lock_guard lock(map.mutex);
    auto it = map.entries.find(execution_id);
    if (it != map.entries.end()) end = it->second.end;
  }
  // False for an unknown run, for one not yet announced and for one whose end was already claimed.
  return end && end->claim();
}

void report_cancelled_end(shell::AppHandle* app, OrchestratorState& registry, const std::string& execution_id,
                          const std::string& reason) {
  emit_event(app, ExecutionCompleteEventPayload{execution_id, "cancelled", zero_summary(), reason});
  emit_event(app, OrchestratorCleanupCompleteEvent{execution_id});
  // The handles go before the last event, so a listener that reacts to the teardown finds them
  // gone.
  remove_run_handles(registry, execution_id);
  emit_event(app, OrchestratorTeardownCompleteEvent{execution_id});
}

}  // namespace

bool cancel_pending_unit_input(OrchestratorState& registry, const std::string& execution_id,
                               const std::string& reason, shell::AppHandle* app) {
  std::optional<UnitInputsBySlot> removed;
  bool claimed = false;
  {
    // The end is claimed before the entry goes, so a start that finds the
    // entry gone also finds the end taken.
    RegistryMap<UnitInputsBySlot>& map = *registry.pending_unit_inputs;
    std::lock_guard lock(map.mutex);
    auto it = map.entries.find(execution_id);
    if (it == map.entries.end()) return false;
    // This takes the lock of pending_initializations inside that of pending_unit_inputs; nesting
    // them the other way round elsewhere could deadlock.
    claimed = claim_end(registry, execution_id);
    removed.emplace(std::move(it->second));
    map.entries.erase(it);
  }
  removed.reset();  // closes every slot's channel: the start's wait ends now
  ZR_LOG(Debug, kLogTarget, "Unit input was pending - emitting cleanup events");
  // The result says that a wait was ended, not that this call reported it: another path may have
  // claimed the end.
  if (claimed) report_cancelled_end(app, registry, execution_id, reason);
  return true;
}

bool emit_cancellation_cleanup(shell::AppHandle* app, OrchestratorState& registry, const std::string& execution_id,
                               const std::string& reason) {
  if (!claim_end(registry, execution_id)) return false;
  report_cancelled_end(app, registry, execution_id, reason);
  return true;
}

}  // namespace zr::execution::commands
