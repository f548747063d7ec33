/*
 * Turns a deadline into the forms that waits need, and builds an interruptible sleep from a
 * condition variable that nobody notifies.
 */
#include "runtime/deadline.h"

#include <condition_variable>
#include <limits>
#include <mutex>

namespace zr::runtime {

Clock::duration Deadline::remaining() const {
  if (never_) return Clock::duration::max();
  // One clock reading serves both the test and the subtraction, so the result can't be negative.
  const Clock::time_point now = Clock::now();
  return now >= when_ ? Clock::duration::zero() : when_ - now;
}

int Deadline::poll_timeout_ms() const {
  if (never_) return -1;
  const Clock::duration left = remaining();
  if (left <= Clock::duration::zero()) return 0;
  // 1500us becomes 2 ms; the next line caps what an int can't hold.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(ms);
}

Deadline Deadline::earliest(Deadline a, Deadline b) {
  // A never deadline keeps a default when_, so it must be sorted out before the time points are
  // compared.
  if (a.never_) return b;
  if (b.never_) return a;
  return a.when_ <= b.when_ ? a : b;
}

SleepResult sleep_until(Deadline deadline, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is never true: only the stop or the time ends the wait.
  if (deadline.is_never()) {
    cv.wait(lock, stop, [] { return false; });
  } else {
    cv.wait_until(lock, stop, deadline.when(), [] { return false; });
  }
  // The token decides, so a stop that arrives just as the time runs out reports Stopped.
  return stop.stop_requested() ? SleepResult::Stopped : SleepResult::Elapsed;
}

SleepResult sleep_for(Clock::duration d, std::stop_token stop) {
  return sleep_until(Deadline::after(d), std::move(stop));
}

}  // namespace zr::runtime
