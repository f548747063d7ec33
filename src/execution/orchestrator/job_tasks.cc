/*
 * Runs job tasks either on a thread each or one after another on a lane's thread, and keeps a
 * record of both until they end. One mutex guards the lists, and threads are joined only after it
 * is released, because a lane task takes it when it ends.
 */
#include "execution/orchestrator/job_tasks.h"

#include <algorithm>
#include <utility>

namespace zr::execution::orchestrator {

// The stop must come first: a task that waits for its token would otherwise keep the join waiting
// forever.
JobTasks::~JobTasks() {
  stop_all();
  join_all();
}

std::list<JobTasks::Entry> JobTasks::take_finished() {
  std::list<Entry> finished;
  std::lock_guard lock(mutex_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // Taken before the splice, after which `it` would walk the other list.
    auto next = std::next(it);
    // Pairs with the release store in spawn(). The flag is set as the thread's last step, so
    // joining such an entry hardly waits.
    if (it->done->load(std::memory_order_acquire)) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  return finished;
}

void JobTasks::spawn(std::string name, runtime::Thread::Body body) {
  std::list<Entry> finished = take_finished();
  for (Entry& e : finished) e.thread.join();
  auto done = std::make_shared<std::atomic<bool>>(false);
  Entry entry{done, runtime::Thread(std::move(name), [done, body = std::move(body)](std::stop_token stop) mutable {
                body(std::move(stop));
                done->store(true, std::memory_order_release);
              })};
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(entry));
}

void JobTasks::spawn_on(uint64_t lane, std::string name, runtime::Thread::Body body) {
  auto stop = std::make_shared<std::stop_source>();
  std::lock_guard lock(mutex_);
  // Listed before the task is queued, so stop_all() can reach it while it still waits behind
  // others.
  lane_tasks_.push_back(stop);
  Lane& l = lanes_[lane];
  if (!l.queue) {
    l.queue = std::make_shared<runtime::Channel<LaneTask>>();
    // The lane runs its tasks until the channel is closed and drained; each
    // task gets its own token, so the lane's own stop ends only the wait.
    l.thread = runtime::Thread(std::move(name), [this, queue = l.queue](std::stop_token) {
      while (std::optional<LaneTask> task = queue->recv()) {
        task->body(task->stop->get_token());
        lane_task_ended(task->stop);
      }
    });
  }
  (void)l.queue->send(LaneTask{std::move(body), std::move(stop)});
}

void JobTasks::lane_task_ended(const std::shared_ptr<std::stop_source>& stop) {
  std::lock_guard lock(mutex_);
  auto it = std::find(lane_tasks_.begin(), lane_tasks_.end(), stop);
  if (it != lane_tasks_.end()) lane_tasks_.erase(it);
}

size_t JobTasks::reap_finished() {
  std::list<Entry> finished = take_finished();
  for (Entry& e : finished) e.thread.join();
  return size();
}

void JobTasks::stop_all() {
  std::lock_guard lock(mutex_);
  for (Entry& e : tasks_) e.thread.request_stop();
  for (const std::shared_ptr<std::stop_source>& stop : lane_tasks_) stop->request_stop();
}

void JobTasks::join_all() {
  std::list<Entry> all;
  std::map<uint64_t, Lane> lanes;
  {
    std::lock_guard lock(mutex_);
    // Swapping leaves both containers empty, so a lane used later gets a new queue and thread.
    all.swap(tasks_);
    lanes.swap(lanes_);
  }
  for (Entry& e : all) e.thread.join();
  // A lane ends once the tasks given to it have run.
  for (auto& [id, lane] : lanes) lane.queue->close();
  // All queues are closed before the first join, so the lanes drain side by side.
  for (auto& [id, lane] : lanes) lane.thread.join();
}

size_t JobTasks::size() const {
  std::lock_guard lock(mutex_);
  // An idle lane thread counts for nothing; only its unfinished tasks do.
  return tasks_.size() + lane_tasks_.size();
}

}  // namespace zr::execution::orchestrator
