// File: execution/state/pending_delayed_retry.h
//
// PendingDelayedRetry is one retry attempt waiting out its delay: the
// thread that sleeps and then queues the attempt, and what the run state
// needs to know of the attempt. The completion handling starts it with
// spawn() and appends it to OrchestratorState::pending_delayed_retries;
// the run loop drops the entries whose task has finished; a stop or kill
// stops the tasks.
//
// Ownership: the run state owns the entry, the entry owns its thread.
// Destroying an entry requests a stop and joins the thread.
//
// Trap: the task takes the run state's write lock after its sleep, so an
// unfinished entry must never be destroyed while that lock is held (the
// join would wait for the lock). Move such entries out under the lock and
// destroy them after releasing it; entries with finished() true join at
// once.
//
// Example:
//   auto entry = PendingDelayedRetry::spawn(retry, [=](std::stop_token stop) { ... sleep, lock, enqueue ... });
//   state.pending_delayed_retries.push_back(std::move(entry));
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/uuid.h"
#include "execution/state/job_info.h"
#include "execution/job/job.h"
#include "runtime/thread.h"

namespace zr::execution::state {

struct PendingDelayedRetry {
  PendingDelayedRetry() = default;
  PendingDelayedRetry(PendingDelayedRetry&&) = default;
  PendingDelayedRetry& operator=(PendingDelayedRetry&&) = default;
  // Stops and joins the task, unless the task itself destroys its entry
  // (it held the last reference to the run state): then it is detached,
  // as it is returning anyway.
  ~PendingDelayedRetry();

  // The delay task.
  zr::runtime::Thread task;
  std::string phase_key;
  std::string phase_name;
  std::optional<std::string> slot_id;
  // `id` of the retry attempt the task will queue.
  Uuid job_id;
  Uuid root_job_id;
  uint64_t retry_count = 0;
  // JobInfo::from_job of the retry attempt (for closing it unrun).
  JobInfo info;
  // Set by the task as the last thing it does.
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);

  // PendingDelayedRetry::spawn()
  //
  // Starts `body` on a thread of its own ("retry-delay") and records the
  // attempt's phase, slot and ids. `finished()` turns true when `body` has
  // returned.
  static PendingDelayedRetry spawn(const job::Job& retry_attempt, zr::runtime::Thread::Body body);

  // PendingDelayedRetry::finished()
  //
  // True once the task's body has returned (also for an entry without a
  // task).
  bool finished() const { return !task.joinable() || done->load(std::memory_order_acquire); }
};

}  // namespace zr::execution::state
