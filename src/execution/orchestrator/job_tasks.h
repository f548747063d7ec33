// File: execution/orchestrator/job_tasks.h
//
// JobTasks owns the threads a run starts for its job tasks (and their
// watchdogs). A task runs detached from the code that started it (nobody
// awaits its answer: it reports on the completion channel), but it is
// still owned here, so nothing of the run outlives the orchestrator.
//
// Ownership and threads: one per run, shared by the orchestrator and its
// launch code; every member is thread-safe. A task must not hold the
// JobTasks itself (the owner joins it). Finished tasks are joined by
// reap_finished() (the run loop calls it on every check) and by spawn().
//
// Stopping: stop_all() fires every task's stop token (a job task hands it
// to its worker call, which then ends at once, leaving no child behind);
// join_all() waits for every task. Neither may be called while holding a
// lock that a task needs (the run state, the worker list, the resource
// manager): a task could be waiting for it.
//
// Example:
//   tasks->spawn("job-task", [=](std::stop_token stop) { run_job(stop); });
//   ...
//   tasks->stop_all();
//   tasks->join_all();
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "runtime/thread.h"

namespace zr::execution::orchestrator {

class JobTasks {
 public:
  JobTasks() = default;
  JobTasks(const JobTasks&) = delete;
  JobTasks& operator=(const JobTasks&) = delete;
  // Stops and joins every task.
  ~JobTasks();

  // JobTasks::spawn()
  //
  // Starts `body` on a thread named `name` and keeps it; joins the tasks
  // that have finished first. stop_all() reaches only the tasks started
  // before it.
  void spawn(std::string name, runtime::Thread::Body body);

  // Joins the tasks whose body has returned; returns how many still run.
  size_t reap_finished();
  // Fires every task's stop token. Does not wait.
  void stop_all();
  // Waits for every task (and forgets them).
  void join_all();
  // Tasks not joined yet (running or finished).
  size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<std::atomic<bool>> done;
    runtime::Thread thread;
  };
  // Takes the finished entries out under the lock; the caller joins them.
  std::list<Entry> take_finished();

  mutable std::mutex mutex_;
  std::list<Entry> tasks_;  // guarded by `mutex_`
};

}  // namespace zr::execution::orchestrator
