/*
 * Checks the tracker's arithmetic on hand-made records, then its life cycle on real child
 * processes. The accumulator tests pass tables through sample_tree() or build samples directly, so
 * their expected figures are exact. The ResourceTracker tests start a shell or a sleep and vary
 * when it is reaped relative to start_tracking() and collect_metrics(), since that order decides
 * whether a record exists. Figures that depend on machine load are checked only against bounds.
 */
#include "execution/monitoring/resource_tracker.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/log_capture.h"
#include "execution/monitoring/testdata/monitoring_test_support.h"

namespace zr::execution::monitoring {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kMiB = 1024 * 1024;

using fixtures::spawn;
using fixtures::spawn_sh;
using fixtures::spawn_sleep;

// The record is left with ended false and zero processor time, so its memory counts towards both
// peak and mean.
ProcessRecord rec(uint32_t pid, std::optional<uint32_t> parent, uint64_t memory, float cpu = 0) {
  return ProcessRecord{.pid = pid, .parent = parent, .cpu_usage = cpu, .memory_bytes = memory};
}

TEST(UsageAccumulator, OneSampleInMebibytes) {
  struct Case {
    std::vector<ProcessRecord> table;
    double memory_mb;
    uint32_t count;
  };
  // In the second case 1.5 + 0.25 + 0.25 MiB gives 2.0 over three processes. Process 102 counts as
  // a grandchild through 101, while 200 hangs off process 1 and its 7 MiB stay out.
  const Case cases[] = {
      {{rec(100, 1, 3 * kMiB)}, 3.0, 1},
      {{rec(100, 1, 3 * kMiB / 2), rec(101, 100, kMiB / 4), rec(102, 101, kMiB / 4), rec(200, 1, 7 * kMiB)},
       2.0, 3},
  };
  for (const Case& c : cases) {
    std::optional<TreeSample> s = sample_tree(ProcessTable::from_records(c.table), 100);
    ASSERT_TRUE(s);
    UsageAccumulator acc;
    acc.add(*s);
    job::ResourceMetrics m = acc.metrics(1.0);
    EXPECT_EQ(m.memory_peak_mb, c.memory_mb);
    EXPECT_EQ(m.memory_avg_mb, c.memory_mb);
    EXPECT_EQ(m.process_count, c.count);
  }
  // The table holds only process 5, so asking for 100 yields no sample rather than a zero one.
  EXPECT_FALSE(sample_tree(ProcessTable::from_records({rec(5, 1, 0)}), 100));
}

TEST(UsageAccumulator, FoldsSamplesOverTheRun) {
  auto tree = [](uint64_t memory, double cpu, bool ended, std::vector<uint32_t> pids) {
    TreeSample s;
    s.memory_bytes = memory;
    s.cpu_seconds = cpu;
    s.root_ended = ended;
    s.pids = std::move(pids);
    return s;
  };
  UsageAccumulator acc;
  acc.add(tree(2 * kMiB, 0.0, false, {10}));
  acc.add(tree(6 * kMiB, 0.5, false, {10, 11, 12}));
  acc.add(tree(4 * kMiB, 0.4, false, {10, 13}));  // 11 and 12 left, taking their share along
  acc.add(tree(0, 1.0, true, {10}));              // the zombie: final CPU times, no memory
  // Processor time is the largest sum, 1.0 s, and over 2 s that is 50 percent. The mean is (2 + 6
  // + 4) / 3 = 4 MiB because the ended sample is left out; ids 10 to 13 make four processes.
  job::ResourceMetrics m = acc.metrics(2.0);
  EXPECT_EQ(m.cpu_time_seconds, 1.0);
  EXPECT_FLOAT_EQ(m.cpu_usage_percent, 50.0f);
  EXPECT_EQ(m.memory_peak_mb, 6.0);
  EXPECT_EQ(m.memory_avg_mb, 4.0);
  EXPECT_EQ(m.process_count, 4u);
}

TEST(ResourceTracker, TimeOnly) {
  // Never started: all zeros.
  EXPECT_EQ(ResourceTracker::create().collect_metrics(), job::ResourceMetrics{});

  // The sink has to exist before start_tracking(), whose message is checked below.
  log::CaptureSink logs;
  ResourceTracker t = ResourceTracker::create();
  t.start_tracking(std::nullopt);
  std::this_thread::sleep_for(50ms);
  std::optional<job::ResourceMetrics> m = t.collect_metrics();
  ASSERT_TRUE(m);
  EXPECT_GE(m->cpu_time_seconds, 0.05);
  EXPECT_LT(m->cpu_time_seconds, 5.0);
  EXPECT_EQ(m->cpu_usage_percent, 0.0f);
  EXPECT_EQ(m->memory_peak_mb, 0.0);
  EXPECT_EQ(m->memory_avg_mb, 0.0);
  EXPECT_EQ(m->process_count, 0u);
  const auto debug = logs.messages(log::Level::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Started resource tracking (time only, no PID available)"),
            debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(), "No PID available for resource tracking - returning minimal metrics"),
            debug.end());
}

TEST(ResourceTracker, ProcessGoneBeforeTrackingGivesNone) {
  process::Child child = spawn_sh("exit 0");
  const uint32_t pid = static_cast<uint32_t>(child.pid());
  // Reaping here removes the process from /proc, so start_tracking() stores no record and the
  // later sample fails.
  ASSERT_TRUE(child.wait());
  log::CaptureSink logs;
  ResourceTracker t = ResourceTracker::create();
  t.start_tracking(pid);
  EXPECT_EQ(t.collect_metrics(), std::nullopt);
  const auto warnings = logs.messages(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], fmt::format("Process with PID {} not found in system - it may have already terminated", pid));
}

TEST(ResourceTracker, ProcessEndingAfterTheStartKeepsItsFigures) {
  process::Child child = spawn_sleep();
  const uint32_t pid = static_cast<uint32_t>(child.pid());
  ResourceTracker t = ResourceTracker::create();
  t.start_tracking(pid);
  ASSERT_TRUE(child.kill_group(SIGKILL));
  // The process is reaped before collecting, so only the sample from start_tracking() has live
  // memory. The last sample is marked ended and skipped for memory, which makes mean and peak
  // equal.
  ASSERT_TRUE(child.wait());
  std::optional<job::ResourceMetrics> m = t.collect_metrics();
  ASSERT_TRUE(m);
  EXPECT_GT(m->memory_peak_mb, 0.0);
  EXPECT_EQ(m->memory_avg_mb, m->memory_peak_mb);
  EXPECT_EQ(m->process_count, 1u);
}

TEST(ResourceTracker, SamplesABusyTree) {
  // sh and a busy child of its own, for about 300 ms.
  process::Child child = spawn_sh("sh -c 'while :; do :; done' & sleep 0.3; kill $!; wait");
  const uint32_t pid = static_cast<uint32_t>(child.pid());
  ResourceTracker t = ResourceTracker::create();
  t.start_tracking(pid);
  // Five samples span about 500 ms, past the script's 300 ms. The early ones see the children
  // alive; the later ones find the shell unreaped, with the time of the children it waited for.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(100ms);
    t.sample();
  }
  ASSERT_TRUE(child.wait());
  std::optional<job::ResourceMetrics> m = t.collect_metrics();
  ASSERT_TRUE(m);
  // How much processor time the busy child got depends on the machine's
  // load; that it is counted at all is what matters.
  EXPECT_GT(m->cpu_time_seconds, 0.0);
  EXPECT_GT(m->cpu_usage_percent, 0.0f);
  EXPECT_GT(m->memory_peak_mb, 0.0);
  EXPECT_GT(m->memory_avg_mb, 0.0);
  EXPECT_LE(m->memory_avg_mb, m->memory_peak_mb);
  EXPECT_GE(m->process_count, 3u);  // sh, the busy sh, sleep
}

}  // namespace
}  // namespace zr::execution::monitoring
