// File: execution/commands/registry.h
//
// OrchestratorState is the desktop application's registry of the runs it
// has started, keyed by execution id: the run handles of a started run
// (its orchestrator, and separately its run state, worker list and resource
// manager, through which stop and kill reach a run whose task holds the
// orchestrator), the slots waiting for unit identification, and the
// starting runs (PendingInitialization). The application owns the one
// registry and hands it to every run-control command; it also owns the
// desktop runs' background threads (`tasks`).
//
// Each map is its own shared object behind its own mutex. An operation on
// a map is: lock, one insert / remove / look-up / iteration, unlock. A
// value's own lock may be taken while its map's mutex is held, never the
// reverse. Maps held together are locked in declaration order
// (orchestrators, run_states, worker_lists, resource_managers, ...).
//
// A starting run: its PendingInitialization is inserted as soon as its
// execution id exists and removed when its start command answers. It
// carries the initialisation thread (`init_handle`, taken out at most once,
// by the start to wait for it or by a stop or kill to clean up after it),
// `cancelled`, the kill switch of the preparation in progress (`control`)
// and the claim of the run's end report (`end`), so exactly one path
// reports the end of a run that announced "initializing".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "execution/orchestrator/job_tasks.h"
#include "execution/orchestrator/orchestrator.h"
#include "execution/types/pending_unit_input.h"
#include "runtime/thread.h"
#include "validation/slots.h"
#include "validation/types.h"

namespace zr::execution {

// RegistryMap
//
// One map of the registry: execution id to V behind its own mutex.
template <class V>
struct RegistryMap {
  std::mutex mutex;
  std::unordered_map<std::string, V> entries;  // guarded by `mutex`
};

// SharedOrchestrator
//
// A registered run's orchestrator behind its mutex (held by the run's
// execution thread for the whole run loop).
struct SharedOrchestrator {
  explicit SharedOrchestrator(orchestrator::Orchestrator o) : value(std::move(o)) {}
  std::mutex mutex;
  orchestrator::Orchestrator value;  // guarded by `mutex`
};

// InitializationResult
//
// What a successful initialisation delivers: the orchestrator with its
// workers started and its application handle set.
struct InitializationResult {
  orchestrator::Orchestrator orchestrator;
};

// InitControl
//
// The kill switch of one initialisation: the workers its orchestrator is
// starting, published by the initialisation thread once the orchestrator
// exists. kill() stops the environment preparation and the starts in
// progress and kills what already runs, at once, from any thread. `mutex`
// is a leaf.
class InitControl {
 public:
  // Called by the initialisation thread right after creating the
  // orchestrator; kills at once when kill() came first.
  void publish(const std::shared_ptr<orchestrator::StartingWorkers>& starting);
  void kill();

 private:
  std::mutex mutex_;
  std::shared_ptr<orchestrator::StartingWorkers> starting_;  // guarded by `mutex_`
  bool killed_ = false;                                      // guarded by `mutex_`
};

// InitTask
//
// The initialisation thread and the outcome it leaves. join() waits for
// the thread; outcome() is valid after join(). Move-only; destroying a
// running task joins it (kill it first to make that quick).
class InitTask {
 public:
  using Outcome = Result<InitializationResult>;
  InitTask(std::string name, std::move_only_function<Outcome()> body);
  InitTask(InitTask&&) noexcept = default;
  InitTask& operator=(InitTask&&) noexcept = default;

  void join();
  // REQUIRES: join() returned. Taken once.
  Outcome take_outcome();

 private:
  std::shared_ptr<std::optional<Outcome>> outcome_;
  runtime::Thread thread_;
};

// InitHandle
//
// The initialisation's join handle behind its mutex; whoever takes the task
// out owns waiting for it.
struct InitHandle {
  std::mutex mutex;
  std::optional<InitTask> task;  // guarded by `mutex`
};

// RunEnd
//
// The claim of a starting run's end report: reported only once
// "initializing" went out, and by exactly one path (test-and-set).
class RunEnd {
 public:
  void announced() { stage_.store(kAnnounced); }
  bool was_announced() const { return stage_.load() != kQuiet; }
  // True for the one caller that may report the end.
  bool claim() {
    int expected = kAnnounced;
    return stage_.compare_exchange_strong(expected, kClaimed);
  }
  bool claimed() const { return stage_.load() == kClaimed; }

 private:
  static constexpr int kQuiet = 0, kAnnounced = 1, kClaimed = 2;
  std::atomic<int> stage_{kQuiet};
};

// PendingInitialization
//
// A starting run; see the file comment. Copies share every field.
struct PendingInitialization {
  std::shared_ptr<InitHandle> init_handle = std::make_shared<InitHandle>();
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<InitControl> control = std::make_shared<InitControl>();
  std::shared_ptr<RunEnd> end = std::make_shared<RunEnd>();
};

// RunControlOptions
//
// The limits of desktop runs (tests shorten them) and the slot-name check
// of a run start (the authoring support's rules; empty: no check).
struct RunControlOptions {
  std::chrono::milliseconds unit_input_limit{std::chrono::minutes(5)};
  std::chrono::milliseconds progress_interval{100};
  std::function<std::vector<validation::ValidationDiagnostic>(std::span<const std::string>)> validate_slot_names =
      [](std::span<const std::string> names) {
        return validation::validate_slot_names(std::vector<std::string>(names.begin(), names.end()));
      };
  // Called by a run start just before (`registered` false) and just after
  // (true) its four handles go into the registry; nothing by default. Tests
  // use it to stop or kill a start at that moment.
  std::function<void(const std::string& execution_id, bool registered)> at_registration;
};

using UnitInputsBySlot = std::unordered_map<std::string, types::PendingUnitInput>;

// OrchestratorState
//
// The registry; see the file comment. Created once, empty.
struct OrchestratorState {
  OrchestratorState() = default;
  OrchestratorState(const OrchestratorState&) = delete;
  OrchestratorState& operator=(const OrchestratorState&) = delete;
  // Joins every run and clean-up thread first (a running run is killed).
  ~OrchestratorState();

  template <class V>
  using Map = std::shared_ptr<RegistryMap<V>>;

  Map<std::shared_ptr<SharedOrchestrator>> orchestrators = std::make_shared<RegistryMap<std::shared_ptr<SharedOrchestrator>>>();
  Map<std::shared_ptr<orchestrator::SharedRunState>> run_states =
      std::make_shared<RegistryMap<std::shared_ptr<orchestrator::SharedRunState>>>();
  Map<std::shared_ptr<orchestrator::WorkerList>> worker_lists =
      std::make_shared<RegistryMap<std::shared_ptr<orchestrator::WorkerList>>>();
  Map<std::shared_ptr<orchestrator::ResourceManagerCell>> resource_managers =
      std::make_shared<RegistryMap<std::shared_ptr<orchestrator::ResourceManagerCell>>>();
  Map<UnitInputsBySlot> pending_unit_inputs = std::make_shared<RegistryMap<UnitInputsBySlot>>();
  Map<PendingInitialization> pending_initializations = std::make_shared<RegistryMap<PendingInitialization>>();

  RunControlOptions options;

  // The desktop runs' run threads and clean-up threads.
  orchestrator::JobTasks tasks;

  // Whether any of the four run-handle maps or the two pending maps holds
  // `execution_id` (each map locked on its own).
  bool holds(const std::string& execution_id);
  // Whether any of those maps holds another run than `execution_id`.
  bool holds_other_than(const std::string& execution_id);
};

// remove_entry()
//
// Lock, erase `execution_id`, unlock; the removed value is dropped after
// the unlock.
template <class V>
void remove_entry(RegistryMap<V>& map, const std::string& execution_id) {
  std::optional<V> removed;
  {
    std::lock_guard lock(map.mutex);
    auto it = map.entries.find(execution_id);
    if (it == map.entries.end()) return;
    removed.emplace(std::move(it->second));
    map.entries.erase(it);
  }
}

// remove_run_handles()
//
// The execution leaves orchestrators, run_states, worker_lists and
// resource_managers, in this order, each under its own lock.
void remove_run_handles(OrchestratorState& registry, const std::string& execution_id);

}  // namespace zr::execution
