/*
 * Sends a signal to the kill path that fits the run's current stage. The watcher's thread records
 * the signal and acts on the stage, while the run's thread moves the stage through an Attached
 * object. Both work under one mutex, so whichever comes second sees the other's change and does
 * the kill.
 */
#include "cli/run_interrupt.h"

namespace zr::cli {

using execution::orchestrator::Orchestrator;

int RunInterrupt::interrupt(int signal) {
  std::lock_guard lock(mutex_);
  if (!signal_) signal_ = signal;
  ++count_;
  kill_locked();
  return count_;
}

std::optional<int> RunInterrupt::signal() const {
  std::lock_guard lock(mutex_);
  return signal_;
}

void RunInterrupt::kill_locked() {
  switch (stage_) {
    case Stage::Idle: return;
    case Stage::Initializing: orchestrator_->kill_starting_workers(); return;
    case Stage::Started:
      Orchestrator::force_kill_immediate(orchestrator_->state, orchestrator_->workers, orchestrator_->resource_manager,
                                         nullptr);
      return;
  }
}

RunInterrupt::Attached::Attached(RunInterrupt& owner, Orchestrator& o) : owner_(owner) {
  std::lock_guard lock(owner_.mutex_);
  owner_.orchestrator_ = &o;
  owner_.stage_ = Stage::Initializing;
  if (owner_.signal_) owner_.kill_locked();
}

void RunInterrupt::Attached::started() {
  std::lock_guard lock(owner_.mutex_);
  owner_.stage_ = Stage::Started;
  // Runs even if the initializing stage has already killed, since the two stages have different
  // kill paths.
  if (owner_.signal_) owner_.kill_locked();
}

RunInterrupt::Attached::~Attached() {
  std::lock_guard lock(owner_.mutex_);
  owner_.stage_ = Stage::Idle;
  owner_.orchestrator_ = nullptr;
}

}  // namespace zr::cli
