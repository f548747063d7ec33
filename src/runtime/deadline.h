// File: runtime/deadline.h
//
// Deadline is a point on the steady clock by which a wait must end, or
// "never". Timed waits across the code base take one, so a time limit set
// high up passes unchanged through every blocking call below it.
// sleep_for()/sleep_until() sleep but wake at once when a stop is requested.
//
// Example:
//   Deadline d = Deadline::after(500ms);
//   while (!d.expired()) { ... channel.recv_until(d, stop) ... }
//
// Traps: a Deadline is a value on the steady clock; it does not move when the
// wall clock is changed. Safe to copy between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace zr::runtime {

using Clock = std::chrono::steady_clock;

class Deadline {
 public:
  // Deadline::never()
  //
  // A deadline that never passes (also what a default Deadline is).
  static Deadline never() { return Deadline(); }
  static Deadline at(Clock::time_point when) { return Deadline(when); }
  // Deadline::after()
  //
  // `d` from now; a negative or zero `d` has already passed.
  static Deadline after(Clock::duration d) { return Deadline(Clock::now() + d); }

  Deadline() = default;

  bool is_never() const { return never_; }
  bool expired() const { return !never_ && Clock::now() >= when_; }
  // The time point. REQUIRES: !is_never().
  Clock::time_point when() const { return when_; }
  // Time left: zero once expired, Clock::duration::max() for never.
  Clock::duration remaining() const;
  // Time left as a poll(2) time-out in whole milliseconds, rounded up so a
  // wait never ends early: -1 for never, 0 once expired.
  int poll_timeout_ms() const;

  // The earlier of two deadlines.
  static Deadline earliest(Deadline a, Deadline b);

 private:
  explicit Deadline(Clock::time_point when) : never_(false), when_(when) {}
  bool never_ = true;
  Clock::time_point when_{};
};

// SleepResult: how a sleep ended. A stop that is already requested when the
// sleep starts gives Stopped at once.
enum class SleepResult : uint8_t { Elapsed, Stopped };

// sleep_until() / sleep_for()
//
// Sleeps until the deadline passes or a stop is requested on `stop`,
// whichever comes first. A Deadline::never() sleep ends only by the stop.
SleepResult sleep_until(Deadline deadline, std::stop_token stop);
SleepResult sleep_for(Clock::duration d, std::stop_token stop);

}  // namespace zr::runtime
