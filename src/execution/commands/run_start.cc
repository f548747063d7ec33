/*
 * Starts a run on two threads that meet again: the caller waits for the unit answers while a
 * "run-init" task builds the orchestrator, then joins the task and takes its outcome. A stop or
 * kill reaches the start through the PendingInitialization that Start puts in the registry, with
 * its cancelled flag, control, task slot and end marker. Whoever moves the task out of the slot
 * has to finish it. The flag is read again after handles are published, so a stop that came too
 * early to find them is still noticed.
 */
#include "execution/commands/run_start.h"

#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "contract/contract.h"
#include "core/log.h"
#include "core/uuid.h"
#include "execution/commands/cancellation.h"
#include "execution/commands/log_target.h"
#include "execution/commands/run_events.h"
#include "execution/commands/run_task.h"
#include "grpc_process/run_secret.h"
#include "procedure/loader/loader.h"

namespace zr::execution::commands {

using orchestrator::Orchestrator;
using procedure::schema::ExecutionStrategy;
using procedure::schema::ProcedureDefinition;

namespace {

// One text for the initialisation task and the start, so the caller reads the same reason
// whichever of them notices the flag first.
constexpr std::string_view kInitializationCancelled = "Initialization cancelled";

// The strategy the run is planned with; slot_first_of() also logs a text
// that names none.
bool is_slot_first(const std::optional<std::string>& strategy, const ProcedureDefinition& procedure) {
  // Without an override the procedure decides, and one without an execution section gives false,
  // which means phase first. An override wins even against a procedure that asks for slot first.
  if (!strategy) return procedure.execution && procedure.execution->strategy == ExecutionStrategy::SlotFirst;
  return *strategy == "slot_first";
}

// Used for the submission, while the layout given to the initialisation comes from
// is_slot_first(). Both therefore plan with the same strategy, and a bad text is logged once per
// start. For example "slots" is logged and gives false, even if the procedure says slot first.
bool slot_first_of(const std::optional<std::string>& strategy, const ProcedureDefinition& procedure) {
  if (strategy && *strategy != "slot_first" && *strategy != "phase_first")
    ZR_LOG(Error, kLogTarget, " Invalid UI execution strategy: {}. Using default (phase_first)", *strategy);
  return is_slot_first(strategy, procedure);
}

// One start in progress: its id, its registry entry and the answer paths
// that end it.
class Start {
 public:
  // The registry gets a copy of `pending_` whose pointers lead to the same flag, control and task
  // slot, so what a stop does through the entry is seen here.
  Start(shell::AppHandle* app, OrchestratorState& registry, std::string id)
      : app_(app), registry_(registry), id_(std::move(id)) {
    std::lock_guard lock(registry_.pending_initializations->mutex);
    registry_.pending_initializations->entries.insert_or_assign(id_, pending_);
  }
  // The start answers: the starting run's entries go.
  ~Start() {
    // Runs on each way out of the start, also after abandon() or a stop has already taken an entry
    // away, so removing an absent id has to be harmless.
    remove_entry(*registry_.pending_unit_inputs, id_);
    remove_entry(*registry_.pending_initializations, id_);
  }

  const std::string& id() const { return id_; }
  const PendingInitialization& pending() const { return pending_; }
  bool cancelled() const { return pending_.cancelled->load(); }

  // Does nothing without a front end, and a failed emission is dropped: reporting never changes
  // the course of the start.
  void status(InitializationStatus s, std::optional<std::string> error = std::nullopt) {
    if (app_ == nullptr) return;
    (void)contract::EventRegistry::application().emit_initialization_status(
        *app_, InitializationStatusEvent{id_, s, std::move(error)});
  }

  // Takes the initialisation out of the entry (nullopt: a stop or kill has
  // it).
  std::optional<InitTask> take_task() {
    // Start and stop may both want the task; the lock lets one of them have it.
    std::lock_guard lock(pending_.init_handle->mutex);
    std::optional<InitTask> task = std::move(pending_.init_handle->task);
    // A moved-from optional still holds a value, so without the reset a second caller would
    // receive an emptied task instead of nullopt.
    pending_.init_handle->task.reset();
    return task;
  }

  // The start ends without its run: the initialisation (when this start
  // still has it) is killed and waited for, what it made is shut down, the
  // end is reported once (here, or already by a stop or kill) and the start
  // fails with `reason`.
  std::unexpected<std::string> abandon(std::string reason) {
    // The flag is set before the kill: an initialisation that has not yet published its workers
    // gives the kill nothing to act on, but finds the flag at its next check.
    pending_.cancelled->store(true);
    pending_.control->kill();
    // The slot is empty when a stop or kill has the task, or when this start has already joined
    // it; then there is nothing left here to wait for.
    if (std::optional<InitTask> task = take_task()) finish_abandoned_initialization(std::move(*task), true);
    remove_entry(*registry_.pending_unit_inputs, id_);
    (void)emit_cancellation_cleanup(app_, registry_, id_, reason);
    // The reason is moved only now, after the cleanup above has used it.
    return std::unexpected(std::move(reason));
  }

 private:
  shell::AppHandle* app_;
  OrchestratorState& registry_;
  std::string id_;
  // Held here as well as in the registry, so the flag and the task slot stay reachable after a
  // stop has removed the entry.
  PendingInitialization pending_;
};

// Inserts the run's four handles with the four map locks held together
// (table order).
void register_run(OrchestratorState& registry, const std::string& id, const std::shared_ptr<SharedOrchestrator>& shared) {
  // Read without the run's own mutex: no other thread can reach the orchestrator before the maps
  // hold it.
  const Orchestrator& o = shared->value;
  // Because no lock is released before the last insertion, a thread that finds the run in one map
  // also finds it in the others, unless it has been removed since. Code that holds several of
  // these locks must take them in this order, or two threads can block each other.
  std::lock_guard orchestrators_lock(registry.orchestrators->mutex);
  std::lock_guard states_lock(registry.run_states->mutex);
  std::lock_guard workers_lock(registry.worker_lists->mutex);
  std::lock_guard resources_lock(registry.resource_managers->mutex);
  registry.orchestrators->entries.insert_or_assign(id, shared);
  registry.run_states->entries.insert_or_assign(id, o.state);
  registry.worker_lists->entries.insert_or_assign(id, o.workers);
  registry.resource_managers->entries.insert_or_assign(id, o.resource_manager);
}

}  // namespace

Result<InitializationResult> run_initialization(shell::AppHandle* app, const std::string& execution_id,
                                                ProcedureDefinition procedure, const std::string& procedure_dir,
                                                uint64_t worker_count, const std::atomic<bool>& cancelled,
                                                InitControl& control, std::optional<orchestrator::RunLayout> layout) {
  // The first of three looks at the flag, made before any work is done.
  if (cancelled.load()) return std::unexpected(std::string(kInitializationCancelled));
  Result<std::string> secret = grpc_process::make_run_secret();
  if (!secret) {
    ZR_LOG(Error, kLogTarget, "Worker initialization failed: {}", secret.error());
    return std::unexpected(fmt::format("Failed to initialize workers: {}", secret.error()));
  }
  Orchestrator o = Orchestrator::create(worker_count, procedure_dir, execution_id, execution_id, std::move(procedure),
                                        std::move(*secret));
  // The app handle and the layout have to be in place before initialize(), which starts the
  // workers.
  o.app_handle = app;
  o.expected_layout = std::move(layout);
  // Published before the workers start, so a kill can reach them while initialize() is still
  // running. The flag is read once more right after: a stop that came before the publishing is
  // caught there, a later one goes through `control`.
  control.publish(o.starting_workers);
  if (cancelled.load()) return std::unexpected(std::string(kInitializationCancelled));
  if (Status<> init = o.initialize(); !init) {
    ZR_LOG(Error, kLogTarget, "Worker initialization failed: {}", init.error());
    return std::unexpected(fmt::format("Failed to initialize workers: {}", init.error()));
  }
  // Unlike at the two earlier checks, workers are running now, so this way out has to shut them
  // down before it returns.
  if (cancelled.load()) {
    ZR_LOG(Debug, kLogTarget, "Initialization cancelled after workers started, shutting down workers");
    (void)o.shutdown(nullptr);
    return std::unexpected(std::string(kInitializationCancelled));
  }
  return InitializationResult{std::move(o)};
}

Result<std::string> execute_parallel_runs(shell::AppHandle* app, std::string procedure_file,
                                          std::string procedure_dir, std::vector<std::string> slots,
                                          std::optional<uint32_t> worker_count_override,
                                          std::optional<std::string> strategy,
                                          std::optional<PrefillUnits> prefill_units,
                                          OrchestratorState& orchestrator_state) {
  OrchestratorState& registry = orchestrator_state;
  // Loading and the checks below come before Start exists, so a refusal here leaves no registry
  // entry and sends no event.
  Result<ProcedureDefinition> loaded = procedure::loader::load_procedure_definition(procedure_file);
  if (!loaded) return std::unexpected(fmt::format("Failed to load procedure: {}", loaded.error()));
  ProcedureDefinition procedure = std::move(*loaded);

  if (registry.options.validate_slot_names) {
    if (std::optional<std::string> refused =
            validation::slot_validation_error(registry.options.validate_slot_names(slots)))
      return std::unexpected(std::move(*refused));
  }
  // Both limits are allowed: 1 and 256 pass, 0 and 257 are refused. Only the override is checked
  // here, not the count from the procedure.
  if (worker_count_override && (*worker_count_override < kMinWorkers || *worker_count_override > kMaxWorkers))
    return std::unexpected(
        fmt::format("Worker count must be between {} and {}, got {}", kMinWorkers, kMaxWorkers, *worker_count_override));

  // From here on a stop or kill can find the start by its id, and each return below runs the
  // destructor that takes the entries out again.
  Start start(app, registry, new_uuid_v4().to_string());
  // A reference into `start`, valid only while this function runs; the two thread bodies below
  // capture their own copies.
  const std::string& id = start.id();
  // The override goes before the procedure, and the procedure before the number of hardware
  // threads. With 8 threads, a procedure asking for 4 and an override of 2, the run gets 2;
  // without the override 4, and without an execution section 8.
  uint64_t worker_count = std::thread::hardware_concurrency();
  if (worker_count_override) {
    worker_count = *worker_count_override;
  } else if (procedure.execution) {
    worker_count = procedure.execution->workers;
  }
  ZR_LOG(Info, kLogTarget, "Starting parallel initialization for execution {}", id);

  Result<UnitWait> wait = setup_unit_identification(app, registry, id, slots, prefill_units, procedure);
  if (!wait) return std::unexpected(std::move(wait.error()));
  // A plain return is enough here: no task has been made and no status announced, so there is no
  // end to report.
  if (start.cancelled()) return std::unexpected(std::string(kInitializationCancelled));

  // The dividing line of the function: from here on, a failure goes through abandon(), which
  // finishes the task and sees to the end report.
  start.status(InitializationStatus::Initializing);
  start.pending().end->announced();
  {
    const PendingInitialization& p = start.pending();
    orchestrator::RunLayout layout{slots, is_slot_first(strategy, procedure)};
    // The procedure and the slots are copied because the submission further down needs them again.
    // The flag and the control are captured as pointers, so the task sees a stop made through the
    // registry entry.
    InitTask task("run-init", [app, id, procedure, procedure_dir, worker_count, cancelled = p.cancelled,
                               control = p.control, layout = std::move(layout)]() mutable {
      return run_initialization(app, id, std::move(procedure), procedure_dir, worker_count, *cancelled, *control,
                                std::move(layout));
    });
    // A stop that comes before the task is in the slot finds it empty, but the flag it sets is
    // seen by the task's own checks, and the task is then collected further down.
    std::lock_guard map_lock(registry.pending_initializations->mutex);
    std::lock_guard handle_lock(p.init_handle->mutex);
    p.init_handle->task.emplace(std::move(task));
  }

  Result<orchestrator::planning::UnitInfos> units = wait_for_units(*wait, registry.options.unit_input_limit);
  if (!units && !wait->from_operator) return start.abandon(std::move(units.error()));
  if (!units) {
    const std::string error = std::move(units.error());
    ZR_LOG(Debug, kLogTarget, "Unit input cancelled or failed: {}", error);
    bool had_entry = false;
    {
      RegistryMap<UnitInputsBySlot>& map = *registry.pending_unit_inputs;
      std::lock_guard lock(map.mutex);
      // erase() returns 1 if the entry was still there and 0 if a stop or kill had taken it; under
      // the map lock just one side can be the remover.
      had_entry = map.entries.erase(id) > 0;
    }
    // A stop or kill took the entry and reported the end: the start answers
    // the id. Otherwise (the limit met the last answer) it reports it.
    if (!had_entry && start.pending().end->claimed()) {
      (void)start.abandon(error);
      return id;
    }
    return start.abandon(error);
  }
  ZR_LOG(Trace, kLogTarget, "Received unit infos for {} slots", units->size());

  std::optional<InitTask> task = start.take_task();
  // A stop or kill has the task and finishes it, so this start must not wait for it; abandon()
  // finds the slot empty too.
  if (!task) return start.abandon("Initialization was cancelled");
  // The outcome is complete only once the thread has ended, so the join comes first. It takes as
  // long as the workers still need, even if the units were settled at once.
  task->join();
  InitTask::Outcome initialized = task->take_outcome();
  if (!initialized) {
    ZR_LOG(Error, kLogTarget, "Initialization failed: {}", initialized.error());
    // The failed status is sent before abandon(), so the front end learns the cause before the end
    // of the run. The text is copied here and moved only in the next line.
    start.status(InitializationStatus::Failed, initialized.error());
    return start.abandon(std::move(initialized.error()));
  }

  // The registry and the run thread share this object, so once it is registered the orchestrator
  // is used under shared->mutex.
  auto shared = std::make_shared<SharedOrchestrator>(std::move(initialized->orchestrator));
  if (registry.options.at_registration) registry.options.at_registration(id, false);
  register_run(registry, id, shared);
  if (registry.options.at_registration) registry.options.at_registration(id, true);
  // A stop or kill sets `cancelled` before it looks the handles up: either
  // it finds them (and acts on the run) or this start sees the flag.
  if (start.cancelled()) {
    {
      // A stop may have found the run in the maps already and be working on the same orchestrator,
      // hence the lock. It is released before abandon().
      std::lock_guard lock(shared->mutex);
      (void)shared->value.shutdown(nullptr);
    }
    const std::string error(kInitializationCancelled);
    ZR_LOG(Error, kLogTarget, "Initialization failed: {}", error);
    start.status(InitializationStatus::Failed, error);
    return start.abandon(error);
  }
  start.status(InitializationStatus::Ready);

  {
    // A unique_lock, because the failure path below has to release it early.
    std::unique_lock lock(shared->mutex);
    Orchestrator& o = shared->value;
    o.unit_infos = *units;
    // Missing reports do not end the run: the failure is logged and the jobs are submitted all the
    // same, whereas a failed submission ends the start.
    if (Status<> reports = o.initialize_report_managers(procedure_file, slots, *units); !reports)
      ZR_LOG(Error, kLogTarget, "WARNING: Failed to initialize report manager: {}", reports.error());
    if (Status<> submitted = o.submit_procedure(slots, *units, slot_first_of(strategy, procedure)); !submitted) {
      const std::string error = fmt::format("Failed to submit procedure: {}", submitted.error());
      (void)o.shutdown(app);
      // abandon() works on the registry, so the run's mutex is let go first and is not held while
      // other locks are taken.
      lock.unlock();
      return start.abandon(error);
    }
  }
  events::ExecutionStats stats;
  {
    std::lock_guard lock(shared->mutex);
    stats = shared->value.get_stats();
  }
  // Sent after the lock is released, so a slow front end does not hold up the orchestrator, and
  // before the run thread exists, so it precedes what that thread reports.
  emit_event(app, ExecutionProgressEvent{id, "running", stats.to_json_value()});

  // The closure keeps the orchestrator alive through its own shared pointer. The registry is
  // captured by reference and therefore has to outlive its tasks.
  registry.tasks.spawn("run-task", [app, id, shared, &registry, interval = registry.options.progress_interval](
                                       std::stop_token stop) mutable {
    run_task(app, std::move(id), std::move(shared), registry, interval, stop);
  });
  // The id is copied into the result before `start` is destroyed. Its pending entries then go, and
  // the run is found through the four maps filled by register_run().
  return id;
}

}  // namespace zr::execution::commands
