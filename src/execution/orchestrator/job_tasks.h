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
// Lanes: spawn_on() runs a task on the long-lived thread of its lane (one
// per worker slot), fed by a channel, instead of a thread of its own; the
// tasks of one lane run one after another in the order given. A lane's
// thread is started by its first task and ends with join_all() (after the
// tasks given to it) or the destruction.
//
// Stopping: stop_all() fires every task's stop token (a job task hands it
// to its worker call, which then ends at once, leaving no child behind);
// join_all() waits for every task. Neither may be called while holding a
// lock that a task needs (the run state, the worker list, the resource
// manager): a task could be waiting for it.
//
// Example:
//   tasks->spawn_on(worker_id, "job-task", [=](std::stop_token stop) { run_job(stop); });
//   ...
//   tasks->stop_all();
//   tasks->join_all();
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "runtime/channel.h"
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

  // JobTasks::spawn_on()
  //
  // Queues `body` on lane `lane`, starting the lane's thread (named `name`)
  // when it has none. The body gets a stop token of its own, which
  // stop_all() fires while it is queued or running.
  void spawn_on(uint64_t lane, std::string name, runtime::Thread::Body body);

  // Joins the tasks whose body has returned; returns how many still run.
  size_t reap_finished();
  // Fires every task's stop token. Does not wait.
  void stop_all();
  // Waits for every task (and forgets them).
  void join_all();
  // Tasks not joined yet (running or finished) and lane tasks not ended.
  size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<std::atomic<bool>> done;
    runtime::Thread thread;
  };
  struct LaneTask {
    runtime::Thread::Body body;
    std::shared_ptr<std::stop_source> stop;
  };
  struct Lane {
    std::shared_ptr<runtime::Channel<LaneTask>> queue;
    runtime::Thread thread;
  };
  // Takes the finished entries out under the lock; the caller joins them.
  std::list<Entry> take_finished();
  // One lane task ended: forgets its stop source.
  void lane_task_ended(const std::shared_ptr<std::stop_source>& stop);

  mutable std::mutex mutex_;
  std::list<Entry> tasks_;  // guarded by `mutex_`
  std::map<uint64_t, Lane> lanes_;  // guarded by `mutex_`
  // The stop sources of the lane tasks queued or running.
  std::list<std::shared_ptr<std::stop_source>> lane_tasks_;  // guarded by `mutex_`
};

}  // namespace zr::execution::orchestrator
