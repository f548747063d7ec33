#include "execution/monitoring/resource_tracker.h"

#include <algorithm>
#include <chrono>

#include "core/log.h"

namespace zr::execution::monitoring {
namespace {

constexpr const char* kTarget = "zintrover_studio_lib::execution::monitoring::resource_tracker";
constexpr double kMiB = 1024.0 * 1024.0;

using Clock = ::zr::runtime::Clock;

}  // namespace

std::optional<TreeSample> sample_tree(const ProcessTable& table, uint32_t pid) {
  const ProcessRecord* root = table.find(pid);
  if (!root) return std::nullopt;
  TreeSample s;
  s.cpu_usage = root->cpu_usage;
  s.memory_bytes = root->memory_bytes;
  s.process_count = 1;
  s.cpu_seconds = root->cpu_seconds + root->reaped_children_cpu_seconds;
  s.root_ended = root->ended;
  s.pids.push_back(pid);

  std::vector<uint32_t> below;
  get_all_descendants(table, pid, below);
  for (uint32_t id : below) {
    const ProcessRecord* r = table.find(id);
    if (!r) continue;
    s.process_count += 1;
    s.memory_bytes += r->memory_bytes;
    s.cpu_usage += r->cpu_usage;
    s.cpu_seconds += r->cpu_seconds + r->reaped_children_cpu_seconds;
    s.pids.push_back(id);
  }
  return s;
}

void UsageAccumulator::add(const TreeSample& sample) {
  ++samples_;
  // A process that has ended holds no memory any more; its samples would
  // only pull the mean down.
  if (!sample.root_ended) {
    ++memory_samples_;
    memory_sum_ += static_cast<double>(sample.memory_bytes);
    memory_peak_ = std::max(memory_peak_, sample.memory_bytes);
  }
  // The tree's processor time only grows while its processes stay in it;
  // one that leaves (reparented elsewhere) takes its share along, so the
  // largest sum any sample saw is the best figure.
  cpu_seconds_ = std::max(cpu_seconds_, sample.cpu_seconds);
  seen_.insert(sample.pids.begin(), sample.pids.end());
}

job::ResourceMetrics UsageAccumulator::metrics(double elapsed_seconds) const {
  job::ResourceMetrics m;
  m.cpu_time_seconds = cpu_seconds_;
  m.cpu_usage_percent = elapsed_seconds > 0 ? static_cast<float>(cpu_seconds_ / elapsed_seconds * 100.0) : 0.0f;
  if (memory_samples_ > 0) {
    m.memory_peak_mb = static_cast<double>(memory_peak_) / kMiB;
    m.memory_avg_mb = memory_sum_ / static_cast<double>(memory_samples_) / kMiB;
  }
  m.process_count = static_cast<uint32_t>(seen_.size());
  return m;
}

ResourceTracker ResourceTracker::create() {
  // No snapshot of the whole system: every sample finds the tree's
  // processes itself, so one would only cost time (about a millisecond per
  // few hundred processes) before every shell phase.
  return ResourceTracker(std::make_shared<System>());
}

void ResourceTracker::start_tracking(std::optional<uint32_t> pid) {
  pid_ = pid;
  start_time_ = Clock::now();
  if (!pid) {
    ZR_LOG(Debug, kTarget, "Started resource tracking (time only, no PID available)");
    return;
  }
  std::lock_guard lock(system_->mu);
  if (system_->table.refresh_pid(*pid, MissingProcess::Remove)) sample_locked(*pid);
  ZR_LOG(Debug, kTarget, "Started resource tracking for PID: {} (converted to {})", *pid, *pid);
}

bool ResourceTracker::sample_locked(uint32_t pid) {
  ProcessTable& table = system_->table;
  if (!table.find(pid)) return false;
  table.refresh_tree(pid);
  std::optional<TreeSample> s = sample_tree(table, pid);
  if (!s) return false;
  system_->usage.add(*s);
  return true;
}

void ResourceTracker::sample() {
  if (!pid_) return;
  std::lock_guard lock(system_->mu);
  sample_locked(*pid_);
}

std::optional<job::ResourceMetrics> ResourceTracker::collect_metrics() {
  const double elapsed = start_time_ ? std::chrono::duration<double>(Clock::now() - *start_time_).count() : 0.0;
  if (!pid_) {
    ZR_LOG(Debug, kTarget, "No PID available for resource tracking - returning minimal metrics");
    job::ResourceMetrics m;
    m.cpu_time_seconds = elapsed;
    return m;
  }
  ZR_LOG(Debug, kTarget, "Collecting resource metrics for PID: {} (converted to {})", *pid_, *pid_);
  std::lock_guard lock(system_->mu);
  if (!sample_locked(*pid_)) {
    ZR_LOG(Warn, kTarget, "Process with PID {} not found in system - it may have already terminated", *pid_);
    return std::nullopt;
  }
  job::ResourceMetrics m = system_->usage.metrics(elapsed);
  ZR_LOG(Debug, kTarget, "Collected metrics - CPU: {:.1f}%, Memory: {:.1f}MB, Processes: {}", m.cpu_usage_percent,
         m.memory_peak_mb, m.process_count);
  return m;
}

}  // namespace zr::execution::monitoring
