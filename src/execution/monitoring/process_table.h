// File: execution/monitoring/process_table.h
//
// ProcessTable is the back end's table of the system's processes, read from
// /proc: one ProcessRecord per process id with its parent, its CPU use since
// the previous refresh of that record, its resident memory and its run time.
// The resource tracker (execution/monitoring/resource_tracker.h) keeps one
// per job and refreshes the records of the process tree it watches.
//
// Refreshing: refresh_all() reads every process and drops the records of
// those that have ended; refresh_pid() reads one process and, when it has
// ended, keeps or drops its record as asked (a kept record holds the figures
// of its last refresh, marked ended); refresh_tree() refreshes a process and
// everything below it, finding new descendants as they appear.
//
// Ownership: a plain value, not thread-safe; the tracker guards its table
// with a mutex. Reading /proc never fails as a whole: a process that ends
// while it is read counts as ended.
//
// Example:
//   ProcessTable t;
//   t.refresh_tree(pid);
//   std::vector<uint32_t> below;
//   get_all_descendants(t, pid, below);
//
// Traps: a zombie (ended, not yet reaped) still has a record, with the CPU
// times it ended with and no resident memory; `ended` is true for it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "runtime/deadline.h"

namespace zr::execution::monitoring {

// ProcessRecord
//
// One process as the last refresh of its record saw it.
struct ProcessRecord {
  uint32_t pid = 0;
  // None for a process without a parent in this namespace (pid 1, kernel
  // threads).
  std::optional<uint32_t> parent = std::nullopt;
  // Percent of one processor between the last two refreshes of this record;
  // 0 at the refresh that first sees the process. Can exceed 100.
  float cpu_usage = 0;
  // Resident memory in bytes (0 for a zombie).
  uint64_t memory_bytes = 0;
  // Whole seconds since the process started.
  uint64_t run_time_seconds = 0;
  // Processor time the process itself has used (user + system), seconds.
  double cpu_seconds = 0;
  // Processor time of the children it has reaped (and theirs), seconds.
  double reaped_children_cpu_seconds = 0;
  // The process has ended: a zombie, or gone and the record kept.
  bool ended = false;

  // Bookkeeping of the refreshes: when the CPU figures were read (for the
  // next refresh's usage) and the start time in clock ticks after boot
  // (a different one means the id was reused by a new process).
  ::zr::runtime::Clock::time_point sampled_at{};
  uint64_t start_ticks = 0;

  bool operator==(const ProcessRecord&) const = default;
};

// MissingProcess
//
// What refresh_pid() does with the record of a process that no longer
// exists.
enum class MissingProcess : uint8_t { Keep, Remove };

class ProcessTable {
 public:
  ProcessTable() = default;
  // ProcessTable::from_records()
  //
  // A table holding exactly `records` (later entries win on equal ids), for
  // computations over a known table.
  static ProcessTable from_records(std::vector<ProcessRecord> records);

  // ProcessTable::refresh_all()
  //
  // Reads every process of the system; records of processes that no longer
  // exist are removed.
  void refresh_all();

  // ProcessTable::refresh_pid()
  //
  // Reads one process. Returns whether it still exists (a zombie exists).
  // With Keep, a record whose id now names a different process (the id
  // was reused) counts as ended and keeps its figures.
  bool refresh_pid(uint32_t pid, MissingProcess when_missing);

  // ProcessTable::refresh_tree()
  //
  // Refreshes `root` (keeping its record once it has ended) and every
  // process below it: descendants are found through the kernel's per-thread
  // children lists, or by refreshing the whole table where the kernel keeps
  // none. Records that were below `root` and are no longer found are
  // refreshed too (and dropped when gone), so the parent links of the table
  // describe the tree as it is now.
  void refresh_tree(uint32_t root);

  const ProcessRecord* find(uint32_t pid) const;
  // Ascending process id: the table's iteration order.
  const std::map<uint32_t, ProcessRecord>& records() const { return records_; }

 private:
  // /proc/<pid>/stat as a record (its CPU usage against the known record of
  // the same process); nullopt when the process is gone.
  std::optional<ProcessRecord> read_record(uint32_t pid) const;

  std::map<uint32_t, ProcessRecord> records_;
};

// get_all_descendants()
//
// Appends to `out` every process below `pid` by the table's parent links:
// for each record in table order whose parent is `pid`, its id and then,
// before the next record, its own descendants (depth first). A process met
// again (a loop of stale links) is not followed a second time.
void get_all_descendants(const ProcessTable& table, uint32_t pid, std::vector<uint32_t>& out);

}  // namespace zr::execution::monitoring
