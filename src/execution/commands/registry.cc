/*
 * Passes kill requests into and results out of the initialisation thread, and answers for the runs
 * the registry holds. The registry functions visit the maps one lock at a time, and destroying the
 * registry first ends its threads.
 */
#include "execution/commands/registry.h"

#include <algorithm>
#include <utility>

namespace zr::execution {

void InitControl::publish(const std::shared_ptr<orchestrator::StartingWorkers>& starting) {
  bool killed = false;
  {
    std::lock_guard lock(mutex_);
    starting_ = starting;
    // Storing the workers and reading the flag under one lock leaves no gap: an earlier kill() is
    // seen here, and a later one finds the workers itself.
    killed = killed_;
  }
  if (killed) orchestrator::Orchestrator::kill_starting_workers(starting);
}

void InitControl::kill() {
  std::shared_ptr<orchestrator::StartingWorkers> starting;
  {
    std::lock_guard lock(mutex_);
    killed_ = true;
    starting = starting_;
  }
  if (starting) orchestrator::Orchestrator::kill_starting_workers(starting);
}

// The thread writes to a heap slot shared with the task, so moving the task leaves the slot's
// address valid.
InitTask::InitTask(std::string name, std::move_only_function<Outcome()> body)
    : outcome_(std::make_shared<std::optional<Outcome>>()),
      thread_(std::move(name), [out = outcome_, body = std::move(body)](std::stop_token) mutable {
        out->emplace(body());
      }) {}

void InitTask::join() {
  if (thread_.joinable()) thread_.join();
}

InitTask::Outcome InitTask::take_outcome() {
  Outcome out = std::move(outcome_->value());
  outcome_->reset();
  return out;
}

OrchestratorState::~OrchestratorState() {
  // Requesting every stop before the first join lets the threads wind down together; both steps
  // come before the maps are destroyed.
  tasks.stop_all();
  tasks.join_all();
}

bool OrchestratorState::holds(const std::string& execution_id) {
  auto in = [&](auto& map) {
    std::lock_guard lock(map->mutex);
    return map->entries.contains(execution_id);
  };
  // The maps are locked in turn, so the answer is not a snapshot of one moment.
  return in(orchestrators) || in(run_states) || in(worker_lists) || in(resource_managers) ||
         in(pending_unit_inputs) || in(pending_initializations);
}

bool OrchestratorState::holds_other_than(const std::string& execution_id) {
  auto any = [&](auto& map) {
    std::lock_guard lock(map->mutex);
    return std::any_of(map->entries.begin(), map->entries.end(),
                       [&](const auto& entry) { return entry.first != execution_id; });
  };
  return any(orchestrators) || any(run_states) || any(worker_lists) || any(resource_managers) ||
         any(pending_unit_inputs) || any(pending_initializations);
}

void remove_run_handles(OrchestratorState& registry, const std::string& execution_id) {
  // An id missing from a map is skipped, so this also suits runs that never registered their
  // handles.
  remove_entry(*registry.orchestrators, execution_id);
  remove_entry(*registry.run_states, execution_id);
  remove_entry(*registry.worker_lists, execution_id);
  remove_entry(*registry.resource_managers, execution_id);
}

}  // namespace zr::execution
