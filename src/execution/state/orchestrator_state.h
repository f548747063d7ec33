// File: execution/state/orchestrator_state.h
//
// OrchestratorState is everything about one run that changes while it
// executes: the queue of jobs waiting to run, the slots and shared
// teardown jobs that the slot-first strategy parks, retries waiting out a
// delay, the completed job ids and the stored results, which worker runs
// which job, the two counters of the run statistics and the run's flags.
// Planning fills it; the scheduler, the job tasks, the completion
// handling, the shutdown and the statistics read and change it through
// the operations below and its fields.
//
// Ownership and threads: one value per run, owned by the run's
// orchestrator behind a std::shared_mutex that the run-control commands
// share. The type itself is a plain single-threaded object: every caller
// holds that lock for writing around the operations (reading for the
// statistics) and may combine several under one hold. No operation waits.
//
// Job counting: `total_job_count` counts every job the run will report:
// a queued job when enqueue_job() queues it, a parked job when
// park_slots() or park_teardown_jobs() parks it (handing a parked job over
// to the queue later does not count it again), and planning's plug
// set-up and tear-down steps. A retry attempt is never counted.
//
// Example:
//   std::unique_lock lock(run_state_mutex);
//   if (std::optional<job::Job> next = state.pop_ready_job()) { ... }
//   state.complete_job_with_info(job.id, job, std::move(result));
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/uuid.h"
#include "execution/job/job.h"
#include "execution/job/job_result.h"
#include "execution/state/job_info.h"
#include "execution/state/pending_delayed_retry.h"
#include "execution/state/run_index.h"
#include "execution/state/worker_state.h"

namespace zr::execution::state {

// PendingSlot
//
// One slot parked by the slot-first strategy: its id and its jobs in the
// order they are queued when the slot's turn comes.
struct PendingSlot {
  std::string slot_id;
  std::vector<job::Job> jobs;
};

// ResultTexts
//
// The previous-results context text of stored results, by attempt id,
// made by the launch the first time a later job of the run needs it. The
// run state drops an entry whenever it stores a result under that id, so
// a text always belongs to the result stored now. `mutex` is a leaf: the
// launch fills the map under the run state's read lock.
struct ResultTexts {
  std::mutex mutex;
  std::unordered_map<Uuid, std::string> by_job;  // guarded by `mutex`
};

struct OrchestratorState {
  // Jobs waiting to run, front first.
  std::deque<job::Job> queue;
  // Slot-first: the slots after the first, in hand-over order.
  std::vector<PendingSlot> pending_slots;
  // Slot-first: the shared teardown jobs, queued once every slot is done.
  std::vector<job::Job> pending_teardown_jobs;
  std::vector<PendingDelayedRetry> pending_delayed_retries;
  // The run-level error (a failed plug set-up); absent at the start.
  std::optional<std::string> run_error;
  // Ids that count as done for dependency checks (attempt ids and, through
  // a completed retry attempt, root ids).
  std::unordered_set<Uuid> completed_job_ids;
  // The latest result stored under each attempt id; write it only with
  // store_result() (or complete_job()), which keeps `result_texts` true.
  std::unordered_map<Uuid, job::JobResult> results;
  std::unique_ptr<ResultTexts> result_texts = std::make_unique<ResultTexts>();
  std::unordered_map<Uuid, JobInfo> job_info;
  // Per-slot picks from `results` and `job_info` (run_index.h), updated by
  // store_result(); read it through synced_index().
  RunIndex index;
  WorkerStateTracker worker_tracker;
  // The slot of every job queued with a slot, by attempt id.
  std::unordered_map<Uuid, std::string> job_slots;
  // The attempt ids queued for each slot.
  std::unordered_map<std::string, std::unordered_set<Uuid>> slot_jobs;
  // See "Job counting" in the file comment.
  uint64_t total_job_count = 0;
  // Finished jobs: completed first attempts and retried jobs' final
  // attempts, cancelled first attempts, finished plug steps.
  uint64_t completed_job_count = 0;
  // Schedule nothing new.
  bool stopping = false;
  // Set for good when a stop's teardown clears `stopping` to run its
  // teardown jobs: the run was stopped, whatever comes after. Read with
  // `stopping` by the verdicts (stopped()).
  bool was_stopped = false;
  bool force_kill = false;
  bool stop_on_first_failure = false;

  // OrchestratorState::OrchestratorState()
  //
  // Empty collections, counters 0, flags false, `worker_count` idle workers.
  explicit OrchestratorState(size_t worker_count = 0);

  OrchestratorState(OrchestratorState&&) = default;
  OrchestratorState& operator=(OrchestratorState&&) = default;

  // OrchestratorState::enqueue_job()
  //
  // Indexes a slotted job in `job_slots` and `slot_jobs`, appends it to
  // the back of the queue and counts it in `total_job_count`.
  void enqueue_job(job::Job job);

  // OrchestratorState::enqueue_retry_job()
  //
  // Indexes like enqueue_job() and puts the attempt at the FRONT of the
  // queue, ahead of everything queued. Not counted.
  void enqueue_retry_job(job::Job job);

  // OrchestratorState::park_slots()
  //
  // Replaces `pending_slots` (slot-first planning) and keeps
  // `total_job_count` right: the jobs of the slots it replaces are taken
  // out of the count, the new ones added.
  void park_slots(std::vector<PendingSlot> slots);

  // OrchestratorState::park_teardown_jobs()
  //
  // Replaces `pending_teardown_jobs`, counted as park_slots() counts.
  void park_teardown_jobs(std::vector<job::Job> jobs);

  // OrchestratorState::dependencies_met()
  //
  // Whether `job` may start as far as its dependencies go: none, or every
  // one of them in `completed_job_ids` (tested one by one only when the
  // set holds at least as many ids as the job has dependencies).
  bool dependencies_met(const job::Job& job) const;

  // OrchestratorState::pop_ready_job()
  //
  // Removes and returns the first queued job whose dependencies are met;
  // the others keep their order. Nothing when no queued job is ready.
  // Stage scopes, slots and workers play no part.
  std::optional<job::Job> pop_ready_job();

  // OrchestratorState::store_result()
  //
  // Stores `result` under `job_id` (replacing), drops its cached context
  // text and updates the index. Nothing else changes.
  void store_result(const Uuid& job_id, job::JobResult result);

  // OrchestratorState::synced_index()
  //
  // The index, rebuilt first when results or records were written without
  // store_result().
  RunIndex& synced_index();

  // OrchestratorState::stop_demanded()
  //
  // Whether a stored result asks the run to stop (demands_stop()): the
  // index's flag, or a scan when the index is out of step.
  bool stop_demanded() const;

  // OrchestratorState::failed_result_count()
  //
  // How many stored results count as failed (counts_as_failed()): the
  // index's count, or a scan when the index is out of step.
  uint64_t failed_result_count() const;

  // OrchestratorState::complete_job()
  //
  // Marks `job_id` completed (and its root id when `job_info` knows the
  // attempt as a retry), stores the result under it (replacing), frees its
  // worker and returns that worker's id. Does not count.
  std::optional<size_t> complete_job(const Uuid& job_id, job::JobResult result);

  // OrchestratorState::complete_job_with_info()
  //
  // Stores JobInfo::from_job(job) under `job_id`, then complete_job(),
  // then counts one finished job.
  std::optional<size_t> complete_job_with_info(const Uuid& job_id, const job::Job& job, job::JobResult result);

  // OrchestratorState::cancel_all_jobs()
  //
  // Cancels every queued job except TeardownEach and TeardownAll jobs,
  // which stay queued in their order, and every non-teardown job of the
  // parked slots, whose teardown jobs stay parked in their slots (a slot
  // left without jobs is dropped). Each cancelled job gets the skip result
  // of JobResult::cancelled, its JobInfo and a completion, and counts as
  // finished (a cancelled retry attempt is its job's last). Logs "Cancelling {} jobs: {}" at info level
  // when it cancels any. Sets `stopping` when no job is left queued or
  // parked. Returns the cancelled jobs: queued ones in queue order, then
  // parked ones in hand-over order. Delayed retries, the parked shared
  // teardown jobs and running jobs are not touched.
  std::vector<job::Job> cancel_all_jobs(std::string_view reason);

  // OrchestratorState::cancel_slot_jobs()
  //
  // Cancels, like cancel_all_jobs(), every queued job of `slot_id` that is
  // not a TeardownEach or TeardownAll job; all other jobs stay in their
  // order. No log line; `stopping` unchanged. Returns the cancelled jobs
  // in queue order.
  std::vector<job::Job> cancel_slot_jobs(std::string_view slot_id);

  // OrchestratorState::requeue_jobs()
  //
  // Appends jobs that were counted before (a graceful stop's kept teardown
  // jobs) to the back of the queue, indexed like enqueue_job() and not
  // counted again.
  void requeue_jobs(std::vector<job::Job> jobs);

  // OrchestratorState::close_delayed_retries()
  //
  // Takes every delayed retry out and fires its task's stop token: a
  // retry taken here is never queued. Each retry's root id joins
  // `completed_job_ids` (its dependents, the teardown ones, can run) and
  // its attempt gets the skip result, its JobInfo and one finished count,
  // so it is closed exactly once. Returns the entries: destroy them (which
  // joins their threads) only after releasing the run state's lock.
  [[nodiscard]] std::vector<PendingDelayedRetry> close_delayed_retries();

  // OrchestratorState::finished()
  //
  // Nothing is left to run or to come back: no queued or parked job (slots
  // and shared teardown jobs of slot-first), no busy worker, no retry
  // waiting out its delay.
  bool finished() const;

  // OrchestratorState::stopped()
  //
  // Whether the run is stopping or was stopped (by the user, a phase or
  // a kill), also after a stop's teardown.
  bool stopped() const { return stopping || was_stopped; }

  // OrchestratorState::check_and_queue_next_slot()
  //
  // The slot-first hand-over, once per scheduling pass: false while
  // `stopping` is set. When slots are parked and the queue is empty, no
  // worker is busy and no delayed retry is pending, queues the first
  // parked slot's jobs in order and returns true; once no slot is parked,
  // the parked shared teardown jobs likewise. False otherwise. Handed-over
  // jobs were counted when parked and are not counted again.
  bool check_and_queue_next_slot();

 private:
  // Indexes a slotted job in `job_slots` and `slot_jobs`.
  void index_slot(const job::Job& job);
  // Skip result, JobInfo, completion and count of one cancelled job.
  void cancel_one(const job::Job& job);
};

}  // namespace zr::execution::state
