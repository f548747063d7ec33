// File: cli/signal_watcher.h
//
// SignalWatcher turns SIGINT and SIGTERM into calls on a thread of its own,
// so that nothing runs inside a signal handler: the signals are blocked and
// read from a signalfd. The command-line run uses it for Ctrl-C and for a
// termination request.
//
// Owner: cli::run, for the whole command-line run. Destruction stops and
// joins the thread; the signals stay blocked (a late one stays pending and
// never ends the process behind the run's back).
//
// Traps: start() blocks the signals for the calling thread only; threads
// started before it keep receiving them. Call it before the run starts any
// other thread (threads inherit the mask; children get an empty mask from
// the process layer).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/result.h"
#include "process/fd.h"
#include "runtime/thread.h"

namespace zr::cli {

class SignalWatcher {
 public:
  using OnSignal = std::move_only_function<void(int signal)>;

  // SignalWatcher::start()
  //
  // Blocks `signals`, opens their signalfd and starts the thread that calls
  // `on_signal` once per delivered signal, in arrival order. Errors name
  // the failed step: "pthread_sigmask: {}", "signalfd: {}", "eventfd: {}", "thread: {}".
  [[nodiscard]] static Result<std::unique_ptr<SignalWatcher>> start(std::vector<int> signals, OnSignal on_signal);

  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  SignalWatcher() = default;
  process::Fd signal_fd_;
  process::Fd wake_fd_;
  runtime::Thread thread_;
};

}  // namespace zr::cli
