// File: execution/orchestrator/orchestrator.h
//
// Orchestrator is the object of one run of one procedure: its workers, its
// run state, one report writer per slot, the units of the slots, the
// channel on which job tasks report finished attempts and the optional
// front-end handle. A run goes: create() -> (desktop) app_handle set ->
// initialize() -> initialize_report_managers() -> submit_procedure() -> the
// run loop. The operations after create() live in initialization.cc.
//
// Sharing: the fields that stop, kill, window close and job tasks must
// reach while the run's task holds the orchestrator (state, workers, report
// writers, the job semaphore, the plug set-up flags, the completion
// channel) are std::shared_ptr, each with its own std::shared_mutex (or its
// own internal lock). The plain fields (texts, procedure, units, times,
// app_handle) are changed only by the holder of the orchestrator.
//
// Lock order: docs/architecture.md, "The run's locks". In short: plug
// set-up flags, then the resource manager, then the run state, then the
// worker list, then the report writers; the registry of starting workers
// is a leaf.
//
// Killing during initialize(): the starts run under the worker list's
// write lock, but the workers being started are also listed in
// `starting_workers`, which kill_starting_workers() reaches without that
// lock: it stops every start still in progress and kills what already runs,
// and initialize() returns without waiting for slow starts to finish.
//
// Example:
//   Orchestrator o = Orchestrator::create(2, dir, execution_id, run_id, std::move(procedure), secret);
//   o.app_handle = app;
//   TRY(o.initialize());
//   TRY(o.initialize_report_managers(procedure_path, slots, units));
//   TRY(o.submit_procedure(slots, units, slot_first));
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/time.h"
#include "core/uuid.h"
#include "execution/job/job.h"
#include "execution/job/job_result.h"
#include "execution/job/job_status.h"
#include "execution/job/outcome.h"
#include "execution/events/execution_stats.h"
#include "execution/orchestrator/job_tasks.h"
#include "execution/orchestrator/planning/unit_for_job.h"
#include "execution/reports/report_writers.h"
#include "execution/state/orchestrator_state.h"
#include "execution/worker/worker.h"
#include "plugs/manager.h"
#include "procedure/schema/procedure.h"
#include "runtime/channel.h"
#include "runtime/deadline.h"
#include "runtime/semaphore.h"
#include "shell/app_handle.h"

namespace zr::execution::orchestrator {

// The most job tasks one run has at once, whatever its number of workers.
inline constexpr size_t kJobPermits = 100;

// Returned by initialize() when kill_starting_workers() stopped it while
// every start had still succeeded.
// The overall limit of a graceful stop's teardown loop.
inline constexpr std::chrono::seconds kTeardownLimit{30};

inline constexpr std::string_view kInitializeStoppedError = "Worker start-up was stopped";

// JobCompletionEvent
//
// What a job task sends on the completion channel when an attempt ends:
// the attempt's result, or the text of the failure that kept it from one.
// In memory only.
struct JobCompletionEvent {
  Uuid job_id;
  Result<job::JobResult> result;
  job::Job job;
  uint64_t worker_id = 0;
  // Set exactly when the job task ended the attempt at its time-out (the
  // error text is then "Phase timed out after {} milliseconds"); the
  // completion handling reads the time-out from here, never from a text.
  std::optional<uint64_t> timed_out_after_ms;
};

// RunningJob / WaitingJob / CollectedJobs
//
// What collect_and_complete_jobs() closed: the jobs that workers were
// running (ascending worker number), the jobs that never started (in the
// order they were closed) and the teardown jobs kept for a graceful stop's
// teardown. `slot` is the slot id or kSharedSlotText.
inline constexpr std::string_view kSharedSlotText = "<shared>";
struct RunningJob {
  uint64_t worker_id = 0;
  Uuid job_id;
  std::string phase_key;
  std::string phase_name;
  std::string slot;
};
struct WaitingJob {
  Uuid job_id;
  std::string phase_key;
  std::string phase_name;
  std::string slot;
};
struct CollectedJobs {
  std::vector<RunningJob> running;
  std::vector<WaitingJob> waiting;
  std::vector<job::Job> kept_teardown;
};

// SharedRunState
//
// The run state and its lock; shared with the run-control commands.
struct SharedRunState {
  explicit SharedRunState(size_t worker_count) : value(worker_count) {}
  std::shared_mutex mutex;
  state::OrchestratorState value;  // guarded by `mutex`
};

// WorkerList
//
// The run's workers (worker i has number i) and the list's lock. The list
// itself never changes length after create(); a Worker has its own slot
// lock, so holding `mutex` for reading is enough to use one.
struct WorkerList {
  std::shared_mutex mutex;
  std::vector<std::shared_ptr<worker::Worker>> workers;  // guarded by `mutex`
  // Worker numbers whose replacement failed to start: the scheduler gives
  // them no more jobs. Guarded by `mutex`.
  std::set<uint64_t> failed;
};

// kNoWorkerLeftError
//
// The error of the jobs closed because no worker can run them any more
// (every worker's replacement failed to start).
inline constexpr std::string_view kNoWorkerLeftError = "No worker is left to run the job: every worker failed to restart";

// StartingWorkers
//
// The workers initialize() is starting and the stop source of those
// starts. `mutex` is a leaf: held only to read or change these fields,
// never across a start or a stop.
struct StartingWorkers {
  std::mutex mutex;
  std::stop_source stop;                                 // guarded by `mutex`
  std::vector<std::shared_ptr<worker::Worker>> workers;  // guarded by `mutex`
};

// PlugsCreated
//
// Whether the plugs shared by all slots have been set up, and the slots
// whose own plugs have been, each behind its own lock.
struct AllSlotsPlugsCreated {
  std::shared_mutex mutex;
  bool value = false;
};
struct SlotsWithPlugsCreated {
  std::shared_mutex mutex;
  std::set<std::string, std::less<>> value;
};

// ResourceManagerCell
//
// The run's resource manager behind the orchestrator's lock over it. The
// manager has its own table lock: a guard's release and a kill use
// `manager` directly and never need `mutex`, which only orders the
// orchestrator's own steps (planning, plug set-up).
struct ResourceManagerCell {
  std::shared_mutex mutex;
  std::shared_ptr<plugs::ResourceManager> manager;
};

using CompletionChannel = runtime::Channel<JobCompletionEvent>;

// PreparedInterpreter
//
// The interpreter initialize() prepared, shared with the resource
// manager's plug starts: once it is known, a plug start uses it instead
// of running uv again. `mutex` is a leaf.
struct PreparedInterpreter {
  std::mutex mutex;
  std::string path;  // guarded by `mutex`; empty until prepared
};

// CompletionSender
//
// Where job tasks send their completion: the run loop's channel, swapped
// for a fresh one while a graceful stop runs its teardown jobs. Job tasks
// hold the cell and read the channel when they send, so a task launched
// by the teardown loop reports to the teardown's channel.
//
// While the run loop runs it also lends its turn: `in_place` handles a
// completion on the sending job's own thread, with the loop's own steps
// (the completion handling, then the scheduling round it asks for), one
// at a time with the loop's work, instead of waking the loop and having
// the loop wake the lane of the next job. It answers false, leaving the
// event untouched, when the loop must see the event itself (the run may
// end with it, or the loop has ended); the event then goes on the channel.
struct CompletionSender {
  using InPlace = std::function<bool(JobCompletionEvent&)>;

  std::mutex mutex;
  std::shared_ptr<CompletionChannel> channel;  // guarded by `mutex`
  InPlace in_place;                            // guarded by `mutex`; empty: none

  // Handles the event in place when it can, else sends it on the current
  // channel; false when it was neither (the channel is closed: dropped).
  bool send(JobCompletionEvent event);
};

// RunLayout
//
// The slots (in order) and the strategy a run will be planned with, for a
// caller that knows them before initialize(): the plugs the run's first
// jobs need then start beside the workers (see initialize()).
struct RunLayout {
  std::vector<std::string> slots;
  bool slot_first = false;
};

class Orchestrator {
 public:
  // Orchestrator::create()
  //
  // `worker_count` workers (numbers 0 up, none started, each with
  // `procedure_dir` and `run_secret`), a run state sized for them, the
  // resource manager (same directory and secret, no plug started), an empty
  // report-writer map, 100 job permits, the completion channel, no units,
  // no handle, no times. Starts nothing, touches nothing outside memory.
  static Orchestrator create(size_t worker_count, std::string procedure_dir, std::string execution_id,
                             std::string run_id, procedure::schema::ProcedureDefinition procedure,
                             std::string run_secret);

  Orchestrator(Orchestrator&&) = default;
  Orchestrator& operator=(Orchestrator&&) = default;

  // Orchestrator::initialize()
  //
  // Prepares the procedure's Python environment once
  // (resolve_python_internal, its error unchanged; no worker touched on
  // failure), then under the worker list's write lock starts every worker
  // with that interpreter, all at once, and waits for every start. Returns
  // the error of the first failed worker in worker order (the others stay
  // started), or success. Blocks: call it from the run's own thread.
  // With `expected_layout`, the plug processes of the set-ups the first
  // jobs will ask for (planning::first_plug_setups()) start ahead as the
  // workers start (plugs::ResourceManager::start_procedure_plugs_ahead()):
  // silently, taken over by those set-ups, which log and emit what they
  // always do; what no set-up takes over ends with the run (the run loop's
  // end, the shutdown, a kill or the orchestrator's end), unseen.
  [[nodiscard]] Status<> initialize();

  // Orchestrator::kill_starting_workers()
  //
  // For a kill or Ctrl-C while initialize() runs, from any thread: stops
  // the preparation and every start still in progress and kills the
  // workers already started, without the worker list's lock. initialize()
  // then returns an error. Later initialize() calls stop at once.
  void kill_starting_workers();
  // The same through the shared record alone, for a caller that does not
  // hold the orchestrator (the desktop run's kill of a starting run).
  static void kill_starting_workers(const std::shared_ptr<StartingWorkers>& starting);

  // Orchestrator::initialize_report_managers()
  //
  // Under the writers' write lock: clears the map, then per slot in order a
  // ReportManager for `procedure_path` whose report starts with a fresh run
  // id, the execution id, the slot, the procedure and the slot's own unit
  // (none when the slot has none). The first failure ends the loop and is
  // returned; writers of earlier slots stay.
  [[nodiscard]] Status<> initialize_report_managers(const std::filesystem::path& procedure_path,
                                                    std::span<const std::string> slots,
                                                    const planning::UnitInfos& unit_infos);

  // Orchestrator::submit_procedure()
  //
  // Keeps a copy of `unit_infos`, gives the resource manager the plug
  // scopes (under its lock, released again), then under the run state's write lock
  // plans the run (planning::plan_run) and, with a handle, emits the
  // execution plan before the lock is released. Error: "Job queue size
  // limit exceeded (10000)".
  [[nodiscard]] Status<> submit_procedure(std::span<const std::string> slots, const planning::UnitInfos& unit_infos,
                                          bool slot_first);

  // Orchestrator::ensure_plugs_created_for_job()
  //
  // Before `job` gets a worker: the all-slots plug set-up when the job is a
  // SetupAll job or lists a plug of scope all, and not yet done; then its
  // slot's set-up when it has a slot and is a SetupEach job or lists a plug
  // of scope each, and not yet done for that slot. Each set-up holds its
  // flag's lock and the resource manager's for its whole length, counts one
  // finished pseudo-job ("pass" or "error"), and is repeated by a later job
  // when it failed. Errors: "Failed to create all-slots plugs: {}", "Failed
  // to create each-slot plugs for {}: {}". REQUIRES: the caller holds no
  // lock of the run. Blocks while plugs start.
  [[nodiscard]] Status<> ensure_plugs_created_for_job(const job::Job& job, shell::AppHandle* app);

  // Orchestrator::emit_plug_scope_event()
  //
  // "pass" or "error" (exactly): one more completed job in the run state;
  // any other text changes nothing and takes no lock. Emits nothing.
  void emit_plug_scope_event(std::string_view status);
  // The same count through the run state alone (for a task that does not
  // hold the orchestrator).
  static void count_plug_scope_event(SharedRunState& state, std::string_view status);

  // Orchestrator::tear_down_slot_plugs_aside()
  //
  // The plugs of `slot` after its last teardown attempt, torn down on a
  // thread of `plug_teardowns` so that the run thread goes on scheduling
  // the other slots meanwhile: when the slot still has plugs, they are
  // destroyed, one pseudo-job is counted ("pass") and, with `app`, the
  // statistics are emitted. The task holds the run's shared parts, never
  // the orchestrator. join_plug_teardowns() waits for every such task.
  void tear_down_slot_plugs_aside(std::string slot, shell::AppHandle* app);
  void join_plug_teardowns();

  // Orchestrator::get_all_plug_configs() / get_plug_display_names() /
  // get_plug_configs_for_job()
  //
  // Plug key to configuration ({"file", "class"}) for every plug of the
  // procedure (a later plug with the same key wins; one whose configuration
  // fails is logged "Failed to get config for plug '{}': {}" and left out);
  // plug key to display name; and the configurations of the plugs `job`
  // lists (an unknown key logged as not found and left out).
  plugs::PlugConfigs get_all_plug_configs() const;
  std::map<std::string, std::string> get_plug_display_names() const;
  plugs::PlugConfigs get_plug_configs_for_job(const job::Job& job) const;

  // Orchestrator::unit_for_job()
  //
  // The unit a started job gets: its slot's own (none when the slot has
  // none, never another slot's); a shared job the first unit by slot id.
  std::optional<types::UnitInfo> unit_for_job(const job::Job& job) const;

  // ---- Run loop (scheduling/run_loop.cc) ----

  // Orchestrator::execute_all()
  //
  // Runs the planned run to its end: scheduling rounds on every completion
  // and every 10 ms, completion handling, stop and kill flags, then the
  // plug tear-down, the final statistics, one report per slot and
  // "execution-complete-event" (with `app`). Returns the final statistics,
  // or "Completion receiver already taken" on a second call, or a launch
  // error. Blocks: call it from the run's own thread.
  [[nodiscard]] Result<events::ExecutionStats> execute_all(shell::AppHandle* app);

  // Orchestrator::finalize_reports()
  //
  // Writes every slot's report.json from the stored results (the end of a
  // run; the shutdown runs it again after a stop's teardown or a kill so
  // the reports hold every closed job). Errors are logged per slot.
  void finalize_reports(const events::ExecutionStats& run_stats);

  // Orchestrator::closed_job_count()
  //
  // The number of attempts with a stored result (read under the run
  // state's lock).
  size_t closed_job_count() const;

  // ---- Scheduling round (scheduling/round.cc) ----

  // Orchestrator::schedule_available_jobs()
  //
  // One scheduling round: launches ready jobs on idle workers until the
  // run stops or nothing more can start, then the slot-first hand-over.
  // Error: only a launch error.
  [[nodiscard]] Status<> schedule_available_jobs(shell::AppHandle* app);

  // Orchestrator::close_unlaunched_job()
  //
  // A job the round took and could not launch (its plug set-up, its worker
  // assignment or its plug allocation failed) ends with `error` as its
  // final result: logged like a failed attempt, counted, its worker freed
  // and its dependents released. Nothing when a stop or kill closed it
  // first. Takes the run state's write lock.
  void close_unlaunched_job(const job::Job& job, std::string error);

  // Orchestrator::get_next_ready_job()
  //
  // Takes the first queued job whose dependencies are complete, that the
  // TeardownEach rule does not hold back and whose plugs are available;
  // the jobs passed over keep their order.
  std::optional<job::Job> get_next_ready_job();

  // ---- Job launch and job task (execution/launch.cc, execution/job_task.cc) ----

  // Orchestrator::spawn_job_execution()
  //
  // Fills in the job's unit and previous results, allocates its plugs
  // under a guard, records and announces it, starts its job task (a
  // thread in `job_tasks`) and releases `permit`. Error: the allocation's;
  // `job` is moved from only on success, so a caller can still close it.
  [[nodiscard]] Status<> spawn_job_execution(job::Job&& job, uint64_t worker_id,
                                             std::shared_ptr<worker::Worker> worker,
                                             runtime::Semaphore::Permit permit, shell::AppHandle* app);

  // ---- Completion (completion/handler.cc) ----

  // Orchestrator::handle_job_completion()
  //
  // Settles one finished attempt: outcome, next action, logs and events,
  // plug tear-down after the last teardown attempt of a scope, set-up
  // failure cancellations, then completion, retry or stop; emits the
  // statistics. True unless the attempt stopped the run.
  bool handle_job_completion(JobCompletionEvent event, shell::AppHandle* app);

  // Orchestrator::get_phase_definition()
  //
  // The procedure's phase that `job` runs (same stage scope and key; the
  // first such in setup, main, teardown order), or null. A look-up in
  // `phase_index`, so that it costs the same in a procedure of any size.
  const procedure::schema::PhaseDefinition* get_phase_definition(const job::Job& job) const;

  // ---- Statistics (stats/stats.cc) ----

  // Orchestrator::get_stats() / emit_stats()
  //
  // A snapshot of the run's figures and verdicts; with `app`, that
  // snapshot as "execution-stats-event" and
  // "orchestrator-execution-progress-event" (nothing without `app`).
  events::ExecutionStats get_stats() const;
  void emit_stats(shell::AppHandle* app) const;
  static void emit_stats_snapshot(shell::AppHandle& app, events::ExecutionStats snapshot);

  // Orchestrator::stats_of()
  //
  // get_stats() through the run's shared handles alone, for a reader that
  // does not hold the orchestrator (the desktop run's progress poll while
  // the run loop holds it); the run id and times are the caller's.
  static events::ExecutionStats stats_of(SharedRunState& state, WorkerList& workers,
                                         reports::ReportWriters& report_managers, std::optional<std::string> run_id,
                                         std::optional<UtcTime> start_time, std::optional<UtcTime> end_time);

  // ---- Stop and kill (shutdown/*.cc) ----

  // Orchestrator::shutdown()
  //
  // Ends the run's use of its workers and plug processes: the force path
  // after a kill, else the graceful stop with its teardown phases. Always
  // succeeds; failures inside are logged. Blocks.
  Status<> shutdown(shell::AppHandle* app);

  // Orchestrator::force_kill()
  //
  // The force path of shutdown(): closes every open job as "Force killed
  // by user", kills every worker and plug process group.
  void force_kill(shell::AppHandle* app);

  // Orchestrator::force_kill_immediate()
  //
  // The kill command's path while the run loop still holds the
  // orchestrator: flags, delayed retries, kills every worker, closes every
  // open job, destroys every plug instance. Safe from any thread. The job
  // tasks' own calls fail when their processes die.
  static void force_kill_immediate(const std::shared_ptr<SharedRunState>& state,
                                   const std::shared_ptr<WorkerList>& workers,
                                   const std::shared_ptr<ResourceManagerCell>& resource_manager,
                                   shell::AppHandle* app);

  // Orchestrator::collect_and_complete_jobs()
  //
  // Gives every running, queued and parked job of `state` its final
  // result (the caller holds the run state's write lock), keeping the
  // teardown jobs when `keep_teardown`.
  static CollectedJobs collect_and_complete_jobs(state::OrchestratorState& state, std::string_view reason,
                                                 bool keep_teardown);

  // Orchestrator::execute_teardown_jobs()
  //
  // A graceful stop's teardown: two fresh workers, the kept teardown jobs
  // under a 30 s limit, the workers shut down again.
  [[nodiscard]] Status<> execute_teardown_jobs(std::vector<job::Job> jobs, shell::AppHandle* app);

  // Orchestrator::emit_job_events()
  //
  // One "job-progress-event" per entry in order (emit_job_event with stage
  // Main, no worker, the slot text kSharedSlotText as no slot and the same
  // status, outcome and error for all). Nothing without `app` or entries.
  // No lock, no wait.
  static void emit_job_events(std::span<const WaitingJob> jobs, job::JobStatus status,
                              std::optional<job::Outcome> outcome, std::optional<std::string> error,
                              shell::AppHandle* app);

  // Orchestrator::emit_job_event()
  //
  // One "job-progress-event" with the values given, no start time, no
  // time-out and retry count 0; a failed emission is dropped. Nothing
  // without `app`.
  static void emit_job_event(const Uuid& job_id, std::optional<std::string> slot_id, std::string phase_key,
                             std::string phase_name, procedure::schema::StageScope stage, job::JobStatus status,
                             std::optional<job::Outcome> outcome, std::optional<std::string> error,
                             std::optional<uint64_t> worker_id, shell::AppHandle* app);

  // Orchestrator::shutdown_workers_gracefully()
  //
  // The graceful stop's worker phase for the workers taken out of the
  // list: "stopping" events for the workers that ran a job, then every
  // worker at once (a busy one killed first and given 100 ms, then the
  // graceful shutdown with 1000 ms, a kill when that fails), then the
  // "completed"/"stop" events. REQUIRES: no run lock held. Blocks.
  static void shutdown_workers_gracefully(std::vector<std::shared_ptr<worker::Worker>> taken,
                                          const std::vector<RunningJob>& running, shell::AppHandle* app);

  // Orchestrator::force_kill_workers_parallel()
  //
  // Kills every worker of `taken` at once (numbered by position) and
  // returns when every kill has ended; failures are logged. REQUIRES: no
  // run lock held.
  static void force_kill_workers_parallel(std::vector<std::shared_ptr<worker::Worker>> taken);

  // TeardownEnd / TeardownRun
  //
  // How the teardown loop ended, and what one teardown run keeps while it
  // runs: its deadline and the jobs it launched (by attempt id), so that a
  // job still running at the deadline can be closed and reported.
  enum class TeardownEnd : uint8_t { Done, TimedOut, Killed };
  struct TeardownRun {
    runtime::Deadline deadline = runtime::Deadline::never();
    std::map<Uuid, job::Job> launched;
  };

  // Orchestrator::execute_teardown_jobs_within()
  //
  // execute_teardown_jobs() with the loop's limit given (the public call
  // passes kTeardownLimit). A kill seen after the workers started ends it:
  // what is left is closed as "Force killed by user" and the result is
  // success.
  [[nodiscard]] Status<> execute_teardown_jobs_within(std::vector<job::Job> jobs, std::chrono::milliseconds limit,
                                                      shell::AppHandle* app);

  // Orchestrator::run_teardown_loop()
  //
  // The teardown's own loop on a fresh completion channel (the previous
  // one is put back when it ends): done test, one round, a completion or
  // a 100 ms tick, until done, a kill, the deadline or a launch error.
  [[nodiscard]] Result<TeardownEnd> run_teardown_loop(shell::AppHandle* app, TeardownRun& run);

  // Orchestrator::schedule_teardown_jobs()
  //
  // One teardown round: ready jobs to idle workers 0 and 1 (and only those
  // the run state knows), then their launches. Error: the launch's.
  [[nodiscard]] Status<> schedule_teardown_jobs(shell::AppHandle* app, TeardownRun& run);

  // Orchestrator::destroy_remaining_plugs()
  //
  // The end of a run, and after a graceful stop's teardown: under the
  // resource manager's lock, the plugs of every slot of the run that still
  // has some, then the all-slots plugs, each step counted with
  // emit_plug_scope_event ("pass", or a warning and "error"); then the
  // plugs started ahead that no set-up took over stop, unseen. REQUIRES: no
  // run lock held. Blocks while the plugs stop.
  void destroy_remaining_plugs(shell::AppHandle* app);

  // Orchestrator::start_first_plugs_ahead()
  //
  // initialize()'s start of the first set-ups' plugs with `python`, when
  // `expected_layout` is set and every plug's configuration can be made
  // (otherwise nothing starts ahead, and the set-up reports the failure).
  void start_first_plugs_ahead(const std::string& python, std::stop_token stop);

  // Shared fields (see the file comment).
  std::shared_ptr<SharedRunState> state;
  std::shared_ptr<WorkerList> workers;
  std::shared_ptr<ResourceManagerCell> resource_manager;
  std::shared_ptr<reports::ReportWriters> report_managers;
  std::shared_ptr<runtime::Semaphore> job_semaphore;
  std::string procedure_dir;
  // Job tasks send here (the cell is shared with every job task).
  std::shared_ptr<CompletionSender> completion_tx;
  // Present until the run loop takes it.
  std::shared_ptr<CompletionChannel> completion_rx;
  // The run's job tasks and delay-free helpers; joined by the shutdown
  // and, at the latest, by the orchestrator's destruction.
  std::shared_ptr<JobTasks> job_tasks;
  // The slot plug tear-downs under way (tear_down_slot_plugs_aside());
  // joined before the run's end tears down what is left, and by the
  // shutdown and the kill.
  std::shared_ptr<JobTasks> plug_teardowns;
  // The procedure environment's interpreter, known once initialize() has
  // prepared it; replacement and teardown workers start with it (empty:
  // they prepare the environment themselves).
  std::string python_interpreter;
  // The same interpreter for the run's plug starts (set by initialize()).
  std::shared_ptr<PreparedInterpreter> plug_interpreter;
  std::string run_id;
  std::string execution_id;
  procedure::schema::ProcedureDefinition procedure;
  std::shared_ptr<AllSlotsPlugsCreated> all_slots_plugs_created;
  std::shared_ptr<SlotsWithPlugsCreated> slots_with_plugs_created;
  // Not owned; must outlive the orchestrator. nullptr: no events at all.
  shell::AppHandle* app_handle = nullptr;
  // Called on the run's thread just before the run loop emits
  // "execution-complete-event" (the desktop run task ends its progress
  // poll there); empty: nothing. Set and cleared by the holder around
  // execute_all().
  std::function<void()> before_complete_event;
  planning::UnitInfos unit_infos;
  // Set by finalize_reports(); read by the shutdown so that the reports
  // are written once. Owner's thread only.
  bool reports_finalized = false;
  std::optional<UtcTime> start_time;
  std::optional<UtcTime> end_time;
  std::shared_ptr<StartingWorkers> starting_workers;
  // Set by the caller before initialize(), when it knows them.
  std::optional<RunLayout> expected_layout;
  // The run secret every worker of the run was made with; replacement
  // workers get it too.
  std::string run_secret;
  // Whether a launch gives its job a point in its slot's previous-results
  // log, so that each worker process is sent only what it has not seen
  // (true), or the whole set as a map of its own, sent whole every time
  // (false: for comparisons).
  bool workers_keep_previous_results = true;

  // PhaseIndex
  //
  // The procedure's phases by key and stage scope, for
  // get_phase_definition(): built on first use, and again when the phase
  // lists it was built from have moved or changed size.
  struct PhaseIndex {
    using Scoped = std::array<const procedure::schema::PhaseDefinition*, 5>;  // by StageScope
    std::mutex mutex;
    std::array<std::pair<const void*, size_t>, 3> built_from{};
    std::map<std::string, Scoped, std::less<>> by_key;
  };
  std::shared_ptr<PhaseIndex> phase_index = std::make_shared<PhaseIndex>();

 private:
  Orchestrator() = default;
};

}  // namespace zr::execution::orchestrator
