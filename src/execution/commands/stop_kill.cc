/*
 * Turns a front-end stop or kill into a change made through the run's shared handles, so neither
 * has to lock the orchestrator object, which the run loop's thread holds for the whole loop. Both
 * entry points go through cancel_if_starting() first, which resolves the id and ends a start still
 * in unit identification; a run past that point is looked up in the registry tables. The handles
 * are copied out as shared pointers under the table locks, and those locks are released before the
 * run state's own mutex is taken.
 */
#include "execution/commands/stop_kill.h"

#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>

#include "core/log.h"
#include "execution/commands/cancellation.h"
#include "execution/commands/log_target.h"

namespace zr::execution::commands {

using orchestrator::Orchestrator;

namespace {

// The caller must hold the map's mutex. An unknown id gives V{}, which is a null pointer for the
// handle tables used here.
template <class V>
V find_in(RegistryMap<V>& map, const std::string& id) {
  auto it = map.entries.find(id);
  return it == map.entries.end() ? V{} : it->second;
}

// The steps a stop and a kill share: the resolved id, or nullopt when the
// run was waiting for unit identification and its start is now cancelled
// (its end reported).
Result<std::optional<std::string>> cancel_if_starting(shell::AppHandle* app, OrchestratorState& registry,
                                                      const std::string& execution_id, CancelVariant variant) {
  const std::string id = TRY(resolve_execution_id(registry, execution_id));
  cancel_pending_initialization(registry, id, variant);
  const std::string reason = variant == CancelVariant::Kill ? "Execution killed during unit identification"
                                                            : "Execution cancelled during unit identification";
  // nullopt is a success, unlike the error TRY passes on: the caller returns at once and looks for
  // no handles.
  if (cancel_pending_unit_input(registry, id, reason, app)) return std::nullopt;
  return id;
}

}  // namespace

Status<> stop_execution(shell::AppHandle* app, std::string execution_id, OrchestratorState& orchestrator_state) {
  OrchestratorState& registry = orchestrator_state;
  ZR_LOG(Debug, kLogTarget, "stop_execution called for '{}'", execution_id);
  const std::optional<std::string> running = TRY(cancel_if_starting(app, registry, execution_id, CancelVariant::Stop));
  if (!running) return {};
  const std::string& id = *running;
  std::shared_ptr<orchestrator::SharedRunState> state;
  {
    std::lock_guard lock(registry.run_states->mutex);
    state = find_in(*registry.run_states, id);
  }
  // Without a state entry there is no job loop to hold back, so the stop succeeds without doing
  // anything.
  if (!state) return {};
  std::unique_lock lock(state->mutex);
  state->value.stopping = true;
  return {};
}

Status<> kill_execution(shell::AppHandle* app, std::string execution_id, OrchestratorState& orchestrator_state) {
  OrchestratorState& registry = orchestrator_state;
  ZR_LOG(Debug, kLogTarget, "kill_execution called for '{}'", execution_id);
  const std::optional<std::string> running = TRY(cancel_if_starting(app, registry, execution_id, CancelVariant::Kill));
  if (!running) return {};
  const std::string& id = *running;
  std::shared_ptr<orchestrator::SharedRunState> state;
  std::shared_ptr<orchestrator::WorkerList> workers;
  std::shared_ptr<orchestrator::ResourceManagerCell> resources;
  {
    // Held together, in table order.
    std::lock_guard states_lock(registry.run_states->mutex);
    std::lock_guard workers_lock(registry.worker_lists->mutex);
    std::lock_guard resources_lock(registry.resource_managers->mutex);
    state = find_in(*registry.run_states, id);
    workers = find_in(*registry.worker_lists, id);
    resources = find_in(*registry.resource_managers, id);
  }
  if (!state) {
    ZR_LOG(Debug, kLogTarget, "Killing process aborted: Orchestrator state not found");
    return {};
  }
  if (!workers) {
    ZR_LOG(Debug, kLogTarget, "Killing process aborted : Workers not found");
    return {};
  }
  if (!resources) {
    ZR_LOG(Debug, kLogTarget, "Killing process aborted : ResourceManager not found");
    return {};
  }
  {
    // The scope releases the shared lock before force_kill_immediate() gets the same state: a
    // thread must not lock a shared_mutex it already holds. A kill that finds `force_kill` set
    // returns success and does not kill again.
    std::shared_lock lock(state->mutex);
    if (state->value.force_kill) {
      ZR_LOG(Debug, kLogTarget, "Force kill already requested");
      return {};
    }
  }
  Orchestrator::force_kill_immediate(state, workers, resources, app);
  ZR_LOG(Debug, kLogTarget, "Force kill completed");
  return {};
}

}  // namespace zr::execution::commands
