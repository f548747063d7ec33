// JobTasks' lanes: one long-lived thread per lane, its tasks in the order
// given; a stop reaches queued and running lane tasks; join_all() runs what
// was queued and ends the lanes, and a later task starts a lane anew.
#include "execution/orchestrator/job_tasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "eventually.h"
#include "runtime/oneshot.h"

namespace zr::execution::orchestrator {
namespace {

TEST(JobTaskLanes, OneThreadPerLaneInOrderStopsReachQueuedTasks) {
  JobTasks tasks;
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  auto record = [&](int n) {
    std::lock_guard lock(mu);
    order.push_back(n);
    threads.push_back(std::this_thread::get_id());
  };
  // Lane 1 is held by a task that waits for its stop; the task queued
  // behind it and a task of lane 2 meanwhile.
  auto [started_tx, started_rx] = runtime::make_oneshot<bool>();
  tasks.spawn_on(1, "lane", [&, tx = std::move(started_tx)](std::stop_token stop) mutable {
    record(1);
    (void)tx.send(true);
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  bool queued_saw_stop = false;
  tasks.spawn_on(1, "lane", [&](std::stop_token stop) {
    queued_saw_stop = stop.stop_requested();
    record(2);
  });
  ASSERT_EQ(started_rx.recv().status, runtime::RecvStatus::Value);
  auto [other_tx, other_rx] = runtime::make_oneshot<bool>();
  tasks.spawn_on(2, "lane", [&, tx = std::move(other_tx)](std::stop_token) mutable {
    record(3);
    (void)tx.send(true);
  });
  ASSERT_EQ(other_rx.recv().status, runtime::RecvStatus::Value) << "another lane is not held up";
  // Lane 2's task has answered but may not have returned yet; once it has,
  // only lane 1's two tasks are listed.
  (void)::zr::test::eventually([&] { return tasks.size() == 2u; }, std::chrono::milliseconds(1));
  EXPECT_EQ(tasks.size(), 2u);

  tasks.stop_all();
  tasks.join_all();
  EXPECT_TRUE(queued_saw_stop);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(threads[0], threads[2]) << "lane 1's tasks on one thread";
  EXPECT_NE(threads[0], threads[1]);
  EXPECT_EQ(tasks.size(), 0u);

  // A lane after join_all() is a new thread; a task given after a stop
  // gets a fresh token.
  bool fresh = false;
  tasks.spawn_on(1, "lane", [&](std::stop_token stop) { fresh = !stop.stop_requested(); });
  tasks.join_all();
  EXPECT_TRUE(fresh);
}

}  // namespace
}  // namespace zr::execution::orchestrator
