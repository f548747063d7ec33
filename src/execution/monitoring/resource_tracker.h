// File: execution/monitoring/resource_tracker.h
//
// ResourceTracker measures the CPU and memory one job attempt uses: the
// process tree of a shell command, or (without a process) only the time an
// operator-only phase takes. The job flow creates one per attempt, starts
// it on the child's id right after the spawn, calls sample() while the
// command runs (every 100 ms or so) and once more when it has ended but is
// not yet reaped, and finally collect_metrics().
//
// Every sample refreshes the tree as it is at that moment (the process and
// its descendants, found anew each time), so the figures are those of the
// whole run, not of the instant after the spawn:
//   cpu_time_seconds   processor time used by the tree, reaped children
//                      included (the most any sample saw)
//   cpu_usage_percent  that time over the seconds since start_tracking, in
//                      percent of one processor
//   memory_peak_mb     the largest resident memory of the tree in one
//                      sample, in MiB (bytes / 1024 / 1024)
//   memory_avg_mb      the mean of those sums over the samples in which
//                      the process still ran
//   process_count      the distinct processes seen in the tree
// Time-only tracking gives the seconds since start_tracking as
// cpu_time_seconds and zeros elsewhere.
//
// Thread: the table sits behind the tracker's mutex; sample() and
// collect_metrics() may run on different threads, the rest on the owner's.
// They block while they read /proc. Move-only.
//
// Example:
//   ResourceTracker t = ResourceTracker::create();
//   t.start_tracking(child.pid());
//   ... t.sample() while it runs ...
//   std::optional<ResourceMetrics> m = t.collect_metrics();
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "execution/job/resource_metrics.h"
#include "execution/monitoring/process_table.h"
#include "runtime/deadline.h"

namespace zr::execution::monitoring {

// TreeSample
//
// One look at a process and its descendants in a table.
struct TreeSample {
  float cpu_usage = 0;        // summed percent since the previous refresh
  uint64_t memory_bytes = 0;  // summed resident memory
  uint32_t process_count = 0; // the process plus its descendants found
  double cpu_seconds = 0;     // processor time of the tree, reaped children included
  bool root_ended = false;    // the process itself has ended
  std::vector<uint32_t> pids; // the process, then its descendants in search order
};

// sample_tree()
//
// Sums the records of `pid` and of every descendant get_all_descendants()
// finds (32-bit float sums for the CPU usage, in search order). Nullopt
// when the table has no record of `pid`.
std::optional<TreeSample> sample_tree(const ProcessTable& table, uint32_t pid);

// UsageAccumulator
//
// The samples of one run folded into the figures of ResourceMetrics (see the
// file comment). Plain value.
class UsageAccumulator {
 public:
  void add(const TreeSample& sample);
  // The figures after `elapsed_seconds` of tracking.
  job::ResourceMetrics metrics(double elapsed_seconds) const;
  size_t sample_count() const { return samples_; }

 private:
  size_t samples_ = 0;
  size_t memory_samples_ = 0;
  double memory_sum_ = 0;
  uint64_t memory_peak_ = 0;
  double cpu_seconds_ = 0;
  std::set<uint32_t> seen_;
};

class ResourceTracker {
 public:
  // ResourceTracker::create()
  //
  // A tracker with an empty table (samples fill it with the tracked tree);
  // no process tracked yet. Cheap: reads nothing.
  static ResourceTracker create();

  ResourceTracker(ResourceTracker&&) noexcept = default;
  ResourceTracker& operator=(ResourceTracker&&) noexcept = default;

  // ResourceTracker::start_tracking()
  //
  // Starts the clock and, with an id, takes the first sample of that
  // process's tree. A process that no longer exists leaves no record, so
  // collect_metrics() then gives none.
  void start_tracking(std::optional<uint32_t> pid);

  // ResourceTracker::sample()
  //
  // Refreshes the tracked tree and adds one sample. Does nothing without a
  // tracked process or once its record is gone.
  void sample();

  // ResourceTracker::collect_metrics()
  //
  // Takes a last sample (keeping the record of a process that has ended
  // since) and returns the figures; none, with a warning, when the table
  // has no record of the tracked process. Without a process: the time-only
  // figures (all zeros when tracking never started). May be called again.
  std::optional<job::ResourceMetrics> collect_metrics();

  std::optional<uint32_t> pid() const { return pid_; }

 private:
  struct System {
    std::mutex mu;
    ProcessTable table;
    UsageAccumulator usage;
  };
  explicit ResourceTracker(std::shared_ptr<System> s) : system_(std::move(s)) {}
  // REQUIRES: system_->mu held. Refreshes the tree and adds a sample;
  // false when the table has no record of the process.
  bool sample_locked(uint32_t pid);

  std::optional<uint32_t> pid_;
  std::optional<::zr::runtime::Clock::time_point> start_time_;
  std::shared_ptr<System> system_;
};

}  // namespace zr::execution::monitoring
