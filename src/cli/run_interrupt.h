// File: cli/run_interrupt.h
//
// RunInterrupt carries Ctrl-C (SIGINT) and SIGTERM from the signal watcher
// to the command-line run. The run tells it which stage it is in; the
// watcher's interrupt() then takes that stage's kill path at once:
//   - no orchestrator yet (loading): nothing to kill; the run stops before
//     it starts anything;
//   - initializing (uv sync, worker starts): kill_starting_workers();
//   - started (workers up, until the run has shut down): the kill path of
//     Orchestrator::force_kill_immediate(), after which the run loop ends
//     and the run's shutdown takes its force path.
// A stage entered after the interrupt takes its kill path on entry, so an
// interrupt that falls between two stages is never lost.
//
// Thread: interrupt() on the watcher's thread, the stage calls on the run's
// thread. The lock is held across a kill, so detach() waits for a kill in
// progress and the orchestrator never goes away under it. The kill paths
// take none of the run's locks that the run's thread holds while it
// changes stage.
//
// Example:
//   RunInterrupt::Attached attached(interrupt, o);   // initializing
//   Status<> init = o.initialize();
//   attached.started();
//   if (interrupt.signal()) ...
#pragma once

#include <mutex>
#include <optional>

#include "execution/orchestrator/orchestrator.h"

namespace zr::cli {

class RunInterrupt {
 public:
  // RunInterrupt::interrupt()
  //
  // Records `signal` (the first one counts) and takes the current stage's
  // kill path. Returns how many interrupts there have been, this one
  // included.
  int interrupt(int signal);

  // The first interrupting signal, if any.
  std::optional<int> signal() const;

  // Attached
  //
  // The run's orchestrator while it exists: initializing from construction,
  // started after started(), detached on destruction (declare it after the
  // orchestrator so it goes first).
  class Attached {
   public:
    Attached(RunInterrupt& owner, execution::orchestrator::Orchestrator& o);
    ~Attached();
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    void started();

   private:
    RunInterrupt& owner_;
  };

 private:
  enum class Stage : uint8_t { Idle, Initializing, Started };
  // Takes the kill path of `stage_`. REQUIRES: mutex_ held, a signal recorded.
  void kill_locked();

  mutable std::mutex mutex_;
  Stage stage_ = Stage::Idle;
  execution::orchestrator::Orchestrator* orchestrator_ = nullptr;  // guarded by mutex_
  std::optional<int> signal_;                                      // guarded by mutex_
  int count_ = 0;                                                  // guarded by mutex_
};

}  // namespace zr::cli
