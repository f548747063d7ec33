// File: runtime/pool.h
//
// Pool is a fixed set of threads for short work that never blocks: parsing,
// formatting, a quick computation, handing a result on. Jobs run in the order
// posted, several at a time. Anything that may wait (a child process, a pipe,
// a socket, a sleep) belongs on a Thread of its own, or eight blocked jobs on
// a two-core machine would starve everything else.
//
// Ownership: one owner (the application) creates it and destroys it last.
// Destruction refuses new jobs, runs the jobs already queued, then joins the
// threads. post() and submit() are thread-safe.
//
// Example:
//   Pool pool;  // one thread per core
//   OneShotReceiver<int> r = pool.submit([] { return 6 * 7; });
//   Received<int> answer = r.recv();
//
// Traps: a job that posts to the pool during its destruction is refused
// (post() returns false); a submit() refused so gives a receiver that reports
// Closed.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/channel.h"
#include "runtime/oneshot.h"
#include "runtime/thread.h"

namespace zr::runtime {

class Pool {
 public:
  using Job = std::move_only_function<void()>;

  // The number of cores (at least 1).
  static size_t default_size();

  explicit Pool(size_t threads = default_size());
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  size_t size() const { return threads_.size(); }

  // Pool::post()
  //
  // Queues `job`. False when the pool is shutting down (the job is dropped).
  bool post(Job job) { return jobs_.send(std::move(job)); }

  // Pool::submit()
  //
  // Queues `f` and returns the receiver of its result. REQUIRES: `f`
  // returns a value (post() serves jobs without one).
  template <class F>
    requires(!std::is_void_v<std::invoke_result_t<F&>>)
  OneShotReceiver<std::invoke_result_t<F&>> submit(F f) {
    using R = std::invoke_result_t<F&>;
    auto [tx, rx] = make_oneshot<R>();
    (void)post([f = std::move(f), tx = std::move(tx)]() mutable { (void)tx.send(f()); });
    return std::move(rx);
  }

 private:
  Channel<Job> jobs_;
  std::vector<Thread> threads_;
};

}  // namespace zr::runtime
