/*
 * Turns a ResourceMetrics into JSON, either as a node tree or straight into a writer, and
 * describes it for the front-end contract. All three paths walk one field table, so a name or
 * number form changed there changes everywhere. The processor share alone goes through its own
 * policy, which calls widen_shortest before the value reaches the writer.
 */
#include "execution/job/resource_metrics.h"

#include <charconv>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "contract/describe.h"
#include "serde/fields.h"

namespace zr::execution::job {
namespace {

// The processor share: a float written with its shortest digits.
struct PercentPolicy {
  using value_type = float;
  template <class W>
  static void write(W& w, float v) { w.f64(widen_shortest(v)); }
  static contract::Datatype describe(contract::TypeCollection&) { return contract::f32(); }
};

constexpr auto kResourceMetricsFields = std::tuple{
    serde::field("cpu_usage_percent", &ResourceMetrics::cpu_usage_percent, PercentPolicy{}).required(),
    serde::field("cpu_time_seconds", &ResourceMetrics::cpu_time_seconds, serde::f64).required(),
    serde::field("memory_peak_mb", &ResourceMetrics::memory_peak_mb, serde::f64).required(),
    serde::field("memory_avg_mb", &ResourceMetrics::memory_avg_mb, serde::f64).required(),
    serde::field("process_count", &ResourceMetrics::process_count, serde::u32).required(),
};

}  // namespace

double widen_shortest(float v) {
  // Infinity and NaN have no shortest digits to recover, so they pass through as they are.
  if (!std::isfinite(v)) return v;
  std::string text = fmt::format("{}", v);  // shortest digits of the float
  // Starts as the plain cast, which stays if the parse fails; otherwise the text "12.3" replaces
  // it with the double 12.3.
  double out = v;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

doc::Node ResourceMetrics::to_json() const {
  return serde::to_tree(*this, kResourceMetricsFields, doc::Format::Json);
}

void ResourceMetrics::write_json(doc::JsonWriter& w) const { serde::write_fields(w, *this, kResourceMetricsFields); }

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(ResourceMetrics, "execution::job", "ResourceMetrics", ZR_NODOC,
            return record(serde::describe_fields(c, kResourceMetricsFields));)

}  // namespace zr::execution::job
