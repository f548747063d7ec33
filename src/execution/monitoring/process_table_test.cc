#include "execution/monitoring/process_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "eventually.h"
#include "execution/monitoring/testdata/monitoring_test_support.h"
#include "proc_probe.h"

namespace zr::execution::monitoring {
namespace {

using namespace std::chrono_literals;

using fixtures::spawn;
using fixtures::spawn_sh;
using fixtures::spawn_sleep;

// Refreshes the tree below `pid` until it holds exactly `count` processes
// (or the wait limit has passed) and returns it.
std::vector<uint32_t> wait_for_descendants(ProcessTable& t, uint32_t pid, size_t count) {
  std::vector<uint32_t> below;
  (void)::zr::test::eventually([&] {
    t.refresh_tree(pid);
    below.clear();
    get_all_descendants(t, pid, below);
    return below.size() == count;
  }, 10ms);
  return below;
}

TEST(ProcessTable, RefreshPidReadsALiveProcess) {
  process::Child child = spawn_sleep();
  const uint32_t pid = static_cast<uint32_t>(child.pid());
  ProcessTable t;
  ASSERT_TRUE(t.refresh_pid(pid, MissingProcess::Remove));
  const ProcessRecord* r = t.find(pid);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->parent, static_cast<uint32_t>(::getpid()));
  EXPECT_GT(r->memory_bytes, 0u);
  EXPECT_EQ(r->cpu_usage, 0.0f);  // first seen
  EXPECT_LT(r->run_time_seconds, 5u);
  EXPECT_FALSE(r->ended);
}

TEST(ProcessTable, EndedProcessKeptOrDropped) {
  process::Child child = spawn_sleep();
  const uint32_t pid = static_cast<uint32_t>(child.pid());
  ProcessTable t;
  ASSERT_TRUE(t.refresh_pid(pid, MissingProcess::Remove));
  const uint64_t memory = t.find(pid)->memory_bytes;

  // Unreaped, the ended process is a zombie: it still exists, marked ended.
  ASSERT_TRUE(child.kill_group(SIGKILL));
  (void)::zr::test::eventually([&] { return test::is_dead(static_cast<pid_t>(pid)); });
  ASSERT_TRUE(t.refresh_pid(pid, MissingProcess::Keep));
  EXPECT_TRUE(t.find(pid)->ended);
  EXPECT_EQ(t.find(pid)->memory_bytes, 0u);

  ASSERT_TRUE(child.wait());
  ProcessTable kept = ProcessTable::from_records({ProcessRecord{.pid = pid, .memory_bytes = memory}});
  EXPECT_FALSE(kept.refresh_pid(pid, MissingProcess::Keep));
  ASSERT_NE(kept.find(pid), nullptr);
  EXPECT_TRUE(kept.find(pid)->ended);
  EXPECT_EQ(kept.find(pid)->memory_bytes, memory);  // the figures of its last refresh

  EXPECT_FALSE(kept.refresh_pid(pid, MissingProcess::Remove));
  EXPECT_EQ(kept.find(pid), nullptr);
}

TEST(ProcessTable, CpuUsageSinceThePreviousRefresh) {
  process::Child busy = spawn_sh("while :; do :; done");
  const uint32_t pid = static_cast<uint32_t>(busy.pid());
  ProcessTable t;
  ASSERT_TRUE(t.refresh_pid(pid, MissingProcess::Remove));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(t.refresh_pid(pid, MissingProcess::Remove));
  // One processor kept busy: up to 100 percent; how much it got depends on
  // the machine's load, so only that it ran is asserted.
  EXPECT_GT(t.find(pid)->cpu_usage, 0.0f);
  EXPECT_LT(t.find(pid)->cpu_usage, 150.0f);
  EXPECT_GT(t.find(pid)->cpu_seconds, 0.0);
}

TEST(ProcessTable, RefreshTreeFindsNewDescendantsAndForgetsGoneOnes) {
  // sh -> two sleeps; the first ends after a moment.
  process::Child child = spawn_sh("sleep 0.3 & sleep 30 & wait");
  const uint32_t pid = static_cast<uint32_t>(child.pid());
  ProcessTable t;
  std::vector<uint32_t> below = wait_for_descendants(t, pid, 2);
  ASSERT_EQ(below.size(), 2u);
  for (uint32_t kid : below) EXPECT_EQ(t.find(kid)->parent, pid);

  // The short sleep ends (reaped by sh): its record leaves the tree.
  below = wait_for_descendants(t, pid, 1);
  EXPECT_EQ(below.size(), 1u);
}

TEST(ProcessTable, FullRefreshSeesThisProcess) {
  ProcessTable t;
  t.refresh_all();
  EXPECT_NE(t.find(static_cast<uint32_t>(::getpid())), nullptr);
  EXPECT_GT(t.records().size(), 1u);
}

TEST(GetAllDescendants, DepthFirstInTableOrderAndLoopSafe) {
  auto rec = [](uint32_t pid, std::optional<uint32_t> parent) { return ProcessRecord{.pid = pid, .parent = parent}; };
  // 10 -> {20, 30}; 20 -> {40}; 30 -> {25}; 50 unrelated.
  ProcessTable t = ProcessTable::from_records(
      {rec(10, 1), rec(20, 10), rec(25, 30), rec(30, 10), rec(40, 20), rec(50, 1)});
  std::vector<uint32_t> out;
  get_all_descendants(t, 10, out);
  EXPECT_EQ(out, (std::vector<uint32_t>{20, 40, 30, 25}));

  // Stale links forming a loop: each process is followed once.
  ProcessTable loop = ProcessTable::from_records({rec(1, 3), rec(2, 1), rec(3, 2)});
  out.clear();
  get_all_descendants(loop, 1, out);
  EXPECT_EQ(out, (std::vector<uint32_t>{2, 3}));
}

}  // namespace
}  // namespace zr::execution::monitoring
