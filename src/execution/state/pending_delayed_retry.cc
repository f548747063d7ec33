/*
 * Starts the thread that waits out a retry's delay and shares a completion flag with it, so
 * finished() can be polled without joining.
 */
#include "execution/state/pending_delayed_retry.h"

#include <utility>

namespace zr::execution::state {

PendingDelayedRetry::~PendingDelayedRetry() {
  // A thread cannot join itself, so this case must be caught before the member's own destructor
  // runs.
  if (task.joinable() && task.is_current()) task.detach();
}

PendingDelayedRetry PendingDelayedRetry::spawn(const job::Job& retry_attempt, zr::runtime::Thread::Body body) {
  PendingDelayedRetry entry;
  entry.phase_key = retry_attempt.phase_key;
  entry.phase_name = retry_attempt.phase_name;
  entry.slot_id = retry_attempt.slot_id;
  entry.job_id = retry_attempt.id;
  entry.root_job_id = retry_attempt.root_job_id;
  entry.retry_count = retry_attempt.retry_count;
  entry.info = JobInfo::from_job(retry_attempt);
  // The task holds its own reference to the flag, which therefore survives the entry being moved
  // or destroyed.
  entry.task = zr::runtime::Thread("retry-delay", [done = entry.done, body = std::move(body)](std::stop_token stop) mutable {
    body(stop);
    // Pairs with the acquire load in finished(): a reader that sees true also sees what `body`
    // wrote.
    done->store(true, std::memory_order_release);
  });
  return entry;
}

}  // namespace zr::execution::state
