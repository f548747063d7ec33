// File: execution/job/resource_metrics.h
//
// ResourceMetrics is the CPU and memory use of one job attempt, filled by
// the worker's resource tracker for shell-command and operator-only phases
// (absent for Python phases) and carried in the job result and the
// job-complete event. JSON: an object with the five fields in declaration
// order; the 32-bit `cpu_usage_percent` is written with the shortest
// digits of its own precision (12.3, not 12.300000190734863); a non-finite
// figure as null. Written only, never read. Plain value.
#pragma once

#include <cstdint>

#include "contract/described.h"
#include "doc/json.h"
#include "doc/node.h"

namespace zr::execution::job {

// ResourceMetrics
//
// One attempt's resource use; see the file comment.
struct ResourceMetrics {
  float cpu_usage_percent = 0;    // percent of one processor
  double cpu_time_seconds = 0;
  double memory_peak_mb = 0;      // MiB
  double memory_avg_mb = 0;       // MiB
  uint32_t process_count = 0;     // processes measured

  doc::Node to_json() const;
  void write_json(doc::JsonWriter& w) const;

  bool operator==(const ResourceMetrics&) const = default;
};

// widen_shortest()
//
// The double nearest to the shortest decimal text that reads back as `v`
// in single precision, so a 32-bit figure is written with its own digits.
double widen_shortest(float v);

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const ResourceMetrics*);

}  // namespace zr::execution::job
