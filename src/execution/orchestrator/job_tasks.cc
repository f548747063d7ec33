#include "execution/orchestrator/job_tasks.h"

#include <utility>

namespace zr::execution::orchestrator {

JobTasks::~JobTasks() {
  stop_all();
  join_all();
}

std::list<JobTasks::Entry> JobTasks::take_finished() {
  std::list<Entry> finished;
  std::lock_guard lock(mutex_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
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

size_t JobTasks::reap_finished() {
  std::list<Entry> finished = take_finished();
  for (Entry& e : finished) e.thread.join();
  return size();
}

void JobTasks::stop_all() {
  std::lock_guard lock(mutex_);
  for (Entry& e : tasks_) e.thread.request_stop();
}

void JobTasks::join_all() {
  std::list<Entry> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(tasks_);
  }
  for (Entry& e : all) e.thread.join();
}

size_t JobTasks::size() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace zr::execution::orchestrator
