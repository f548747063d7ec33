#include "lib/close.h"

#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "execution/commands/cancellation.h"
#include "runtime/thread.h"

namespace zr::lib {

using execution::RegistryMap;

namespace {

template <class V>
std::vector<std::pair<std::string, V>> entries_of(RegistryMap<V>& map) {
  std::lock_guard lock(map.mutex);
  return {map.entries.begin(), map.entries.end()};
}

}  // namespace

void close_runs(execution::OrchestratorState& registry, shell::AppHandle* app, runtime::Deadline deadline) {
  // 1. Starting runs: cancelled, their initialisation stopped by force.
  std::vector<std::string> starting;
  {
    std::lock_guard lock(registry.pending_initializations->mutex);
    for (const auto& [id, entry] : registry.pending_initializations->entries) starting.push_back(id);
  }
  for (const std::string& id : starting) {
    ZR_LOG(Info, kCloseLogTarget, "Cancelling pending initialization: {}", id);
    execution::commands::cancel_pending_initialization(registry, id, execution::commands::CancelVariant::Kill);
  }
  // 2. Every run's flags before any of its workers or plugs is touched.
  {
    std::lock_guard lock(registry.run_states->mutex);
    for (auto& [id, state] : registry.run_states->entries) {
      ZR_LOG(Info, kCloseLogTarget, "Setting shutdown flags for execution: {}", id);
      std::unique_lock state_lock(state->mutex);
      state->value.stopping = true;
      state->value.force_kill = true;
    }
  }
  // 3 and 4. Each run's workers and plug services, all runs at once; within
  // a run the workers are killed in parallel too.
  auto states = entries_of(*registry.run_states);
  auto workers = entries_of(*registry.worker_lists);
  auto managers = entries_of(*registry.resource_managers);
  std::vector<runtime::Thread> kills;
  for (auto& [id, list] : workers) {
    std::shared_ptr<execution::orchestrator::SharedRunState> state;
    for (auto& [sid, s] : states) {
      if (sid == id) state = s;
    }
    std::shared_ptr<execution::orchestrator::ResourceManagerCell> manager;
    for (auto& [mid, m] : managers) {
      if (mid == id) manager = m;
    }
    ZR_LOG(Info, kCloseLogTarget, "Killing workers for execution: {}", id);
    ZR_LOG(Info, kCloseLogTarget, "Stopping plug services for execution: {}", id);
    kills.emplace_back("close-kill", [state, list, manager, app](std::stop_token) {
      execution::orchestrator::Orchestrator::force_kill_immediate(state, list, manager, app);
    });
  }
  for (runtime::Thread& t : kills) t.join();
  // Each run task then writes its reports and ends, as after a kill.
  while (registry.tasks.reap_finished() > 0 && !deadline.expired()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void run_close(execution::OrchestratorState& registry, shell::AppHandle* app, std::chrono::milliseconds limit,
               const std::function<void()>& exit) {
  const runtime::Deadline deadline = runtime::Deadline::after(limit);
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // The body may be abandoned at the limit: its thread is left to the exit.
  std::thread([&registry, app, deadline, done] {
    close_runs(registry, app, deadline);
    done->set_value();
  }).detach();
  if (finished.wait_until(deadline.when()) != std::future_status::ready) {
    ZR_LOG(Error, kCloseLogTarget, "Process cleanup timed out after 5s, forcing exit");
  }
  ZR_LOG(Info, kCloseLogTarget, "All workers killed, exiting application");
  exit();
}

}  // namespace zr::lib
